// Fixtures of the terrain and realm tests: a scratch folder reached through
// the native file system at the empty mount path (codecs registered), the
// object pool the grids need, and the console lines printed meanwhile.
#pragma once
#include "MOR/memory/crObjectPool.h"
#include "MOR/streams/crPageCompress.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/script/appConsole.h"

#include <string>
#include <vector>

namespace test {

class MapFolderTest : public MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
		FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", MOR::RCPtr<FS::CWinFS>(new FS::CWinFS()));
		MOR::CreateObjectPool();
		VEX::ConsoleSetViewSetExists(true);
		m_luaConsole = VEX::LuaConsole.m_value;
		VEX::LuaConsole.m_value = true;
		// Lines other tests queued are not this test's.
		VEX::ConsoleFlushQueue();
		VEX::ConsoleTakePendingLines();
	}
	void TearDown() override
	{
		VEX::LuaConsole.m_value = m_luaConsole;
		VEX::ConsoleSetViewSetExists(false);
		VEX::ConsoleTakePendingLines();
		MountTableTest::TearDown();
	}

	// The console lines printed since the last call.
	static std::vector<std::string> Console()
	{
		std::vector<std::string> lines;
		for (const VEX::ConsoleLine& line : VEX::ConsoleTakePendingLines())
			lines.push_back(line.text);
		return lines;
	}
	// Raw little-endian cells as file bytes.
	template <class T>
	static std::string Bytes(const std::vector<T>& cells)
	{
		return std::string(reinterpret_cast<const char*>(cells.data()), cells.size() * sizeof(T));
	}

	TempFolder m_dir;
	bool m_luaConsole = false;
};

} // namespace test
