// mirt_pack: builds a pack from a folder with the engine's pack builder.
//
//     mirt_pack OUTPUT FOLDER [MASK [LEVEL]]
//
// Every file and folder below FOLDER goes into the pack OUTPUT (which must
// not exist yet); files whose path in the pack matches MASK (wildcards
// separated by ';') are stored Zstandard-compressed at LEVEL (default 3).
// The build runs it to make the script pack "Packs/Lua.rpk" from content/.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsPackBuilder.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/streams/crPageCompress.h"
#include "MOR/tasks/crTask.h"
#include "platform/sysinfo.h"

namespace {

// Reports what went wrong; progress lines stay quiet.
class ErrorPrinter : public FS::PrintContext {
public:
	void Print(const char* name, const char* text, const char* detail) override
	{
		if (!detail && strcmp(text, "Not found") != 0)
			return;
		std::lock_guard lock(m_lock);
		fprintf(stderr, "mirt_pack: %s: %s\n", name ? name : "", text);
	}

private:
	std::mutex m_lock;
};

} // namespace

int main(int argc, char** argv)
{
	if (argc < 3 || argc > 5) {
		fprintf(stderr, "usage: mirt_pack OUTPUT FOLDER [MASK [LEVEL]]\n");
		return 2;
	}
	const char* mask = argc > 3 ? argv[3] : "";
	const int level = argc > 4 ? atoi(argv[4]) : 3;

	MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
	MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
	MOR::RCPtr<FS::IFileSystem> native(new FS::CWinFS(""));
	FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", native.get());
	MOR::IOTasks.SetThreadCount(platform::UsableProcessorCount(), 0x80000);

	ErrorPrinter print;
	const char* error = FS::BuildPack(argv[1], argv[2], {}, 0x10000, level, mask, FS::CreateZstdCompressor, &print);
	MOR::IOTasks.SetThreadCount(0, 0x80000);
	FS::UnmountAll();
	if (error) {
		fprintf(stderr, "mirt_pack: %s: %s\n", argv[1], error);
		return 1;
	}
	return 0;
}
