// Font fixtures: a folder mounted as "Fonts/" that holds exactly the files a
// test puts there (the six fonts of Debian's fonts-dejavu-core, linked from
// the system, or fonts the test writes), and a registry started over it.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BT/ui/btFontFace.h"
#include "BT/ui/btFontRegistry.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/MOR/fs/fsTestSupport.h"

namespace test {

inline constexpr char kDejaVuFolder[] = "/usr/share/fonts/truetype/dejavu/";
inline const std::vector<std::string> kDejaVuCore = {"DejaVuSans-Bold.ttf",     "DejaVuSans.ttf",
													 "DejaVuSansMono-Bold.ttf", "DejaVuSansMono.ttf",
													 "DejaVuSerif-Bold.ttf",    "DejaVuSerif.ttf"};

class FontTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		FS::UnmountAll();
		BT::ReleaseFontsForTests();
		m_maxIds = BT::FontMaxIds.m_value;
		m_systemFont = BT::SystemFont.m_value;
		ASSERT_EQ(FS::Mount("Fonts/", 0, "fonts", new FS::CWinFS(m_root.Path().c_str())), nullptr);
	}
	void TearDown() override
	{
		BT::ReleaseFontsForTests();
		FS::UnmountAll();
		BT::FontMaxIds.m_value = m_maxIds;
		BT::SystemFont.m_value = m_systemFont;
	}

	// Links the system's files of these names into the folder.
	void LinkDejaVu(const std::vector<std::string>& names = kDejaVuCore)
	{
		for (const std::string& name : names) {
			std::error_code error;
			std::filesystem::create_symlink(kDejaVuFolder + name, m_root / name, error);
			ASSERT_FALSE(error) << name;
		}
	}
	void Put(const std::string& name, const std::string& bytes) { m_root.Put(name, bytes); }

	// The start-up's font task over the folder.
	void Start() { BT::RunFontStartup(); }

	static const BT::TFontFaceName& FaceName(int32_t font)
	{
		return BT::GetFontFaceRecord(static_cast<BT::CStbFontFace*>(BT::GetFontFace(font))->GetSlot())->m_name;
	}

	TempFolder m_root;
	int64_t m_maxIds = 0;
	std::string m_systemFont;
};

} // namespace test
