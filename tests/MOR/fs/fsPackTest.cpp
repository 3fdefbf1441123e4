/*
 * Tests the pack file system directly over a block pool, mostly one held in memory, without the
 * packer or the unpacker. Changes go through the file system object, which keeps folders in a
 * cache; a flush writes them to the pool as blocks of packed entries. Tests therefore flush before
 * they read stored blocks, and build a new file system object when cached folders must not hide
 * what is stored. The cases cover the exact image, error texts, sharing, entry order, damaged
 * folders and use from several threads.
 */
#include "MOR/fs/fsPack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MOR/fs/fsFileOps.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/MOR/fs/fsTestSupport.h"

using FS::CPackFS;
using FS::IPool;
using MOR::CMemBlock;
using MOR::IBlock;
using MOR::RCPtr;

namespace {

// Gives success, a null pointer, a text of its own, so that results compare as strings and a
// mismatch prints the error.
std::string E(const char* error) { return error ? error : "ok"; }

// One folder entry decoded from a stored block. The defaulted comparison lets a whole folder be
// checked against a list of handle, attributes and name.
struct Entry {
	uint32_t m_handle;
	uint32_t m_attributes;
	std::string m_name;
	bool operator==(const Entry&) const = default;
};

// A pack over a pool in memory.
struct Pack {
	// The members are destroyed in reverse order: the file system goes first, then the pool it
	// uses, then the memory below both. Keep this order when adding members.
	RCPtr<CMemBlock> m_file = new CMemBlock();
	RCPtr<IPool> m_pool;
	RCPtr<CPackFS> m_fs;

	// One span per block keeps each block in one piece, as the tests for the exact image and the
	// direct pointer need; the others take 8. EXPECT is used because an ASSERT cannot return from
	// a constructor.
	explicit Pack(uint32_t spans = 8)
	{
		EXPECT_EQ(E(FS::CreateBlockPool(m_pool, m_file, spans)), "ok");
		m_fs = new CPackFS(m_pool, "test.rpk");
	}

	// The default flags create the file or open an existing one for rewriting. The size is set
	// before the write, so shorter bytes leave no tail of the old ones. The file is released on
	// return, so no open handle is left to get in the way of later deletes or renames.
	std::string Put(const char* path, const std::string& bytes, uint32_t flags = 0xE)
	{
		RCPtr<IBlock> file;
		if (const char* error = m_fs->Open(file, path, flags))
			return error;
		if (const char* error = file->SetSize(bytes.size()))
			return error;
		return E(file->Write(0, bytes.data(), bytes.size()));
	}
	// Returns either the content or the error text, so a test must not store bytes that read like
	// the error it looks for.
	std::string Get(const char* path)
	{
		RCPtr<IBlock> file;
		if (const char* error = m_fs->Open(file, path, FS::ofRead))
			return error;
		return test::Content(file);
	}
	// A failure is added as a name, so a folder that cannot be listed gives, for example, {"Path
	// Not Found"}. An empty result means an empty folder.
	std::vector<std::string> List(const char* folder, std::vector<uint32_t>* attributes = nullptr)
	{
		std::vector<std::string> names;
		const char* error = m_fs->Enumerate(&names, folder, attributes, nullptr, nullptr, nullptr);
		if (error)
			names.push_back(error);
		return names;
	}
	// A stored folder blob as entries (after a flush).
	std::vector<Entry> Stored(uint32_t handle)
	{
		RCPtr<IBlock> block;
		EXPECT_EQ(E(m_pool->OpenBlock(block, handle)), "ok");
		const std::string blob = test::Content(block);
		std::vector<Entry> entries;
		// Each entry is a 10-byte head, made of handle, attributes and a two-byte name length,
		// followed by the name without a terminator. For "a.txt" that is 15 bytes, so the next
		// head starts at 15. Names have any length, so heads are not aligned and are copied out. A
		// tail under 10 bytes ends the loop.
		for (size_t at = 0; at + 10 <= blob.size();) {
			FS::PackEntryHead head;
			memcpy(&head, blob.data() + at, 10);
			entries.push_back({head.m_handle, head.m_attributes, blob.substr(at + 10, head.m_nameLength)});
			at += 10 + head.m_nameLength;
		}
		return entries;
	}
	void Reopen()
	{
		// The flush must come first, since folders changed only in the cache would be lost. The
		// file system is dropped before the pool, and the pool is then opened from the bytes in
		// m_file alone. The new object starts with the default cache size, so a test that uses
		// another has to set it again.
		ASSERT_EQ(E(m_fs->Flush(true)), "ok");
		m_fs.reset();
		m_pool.reset();
		ASSERT_EQ(E(FS::OpenBlockPool(m_pool, m_file)), "ok");
		m_fs = new CPackFS(m_pool, "test.rpk");
	}
};

TEST(PackFS, ANewPackMakesItsRootOnFirstUse)
{
	Pack pack;
	// Asking about a name is enough to create the root, whose handle, 1, is then kept in the
	// pool's user data.
	EXPECT_FALSE(pack.m_fs->Exists("a"));
	EXPECT_EQ(pack.m_pool->GetUserData(), 1u);
	EXPECT_EQ(pack.List(""), std::vector<std::string>{});
	std::string name;
	pack.m_fs->GetName(&name);
	EXPECT_EQ(name, "PackFS test.rpk");
}

// What the pack builder writes for one 5-byte file, step by step through
// the pack file system: the exact 72-byte image.
TEST(PackFS, APackOfOneFileInOneSpanPerBlockIsExactly72Bytes)
{
	Pack pack(1);
	// The file is first created empty and then opened again for writing only, so its entry exists
	// before it has any bytes.
	ASSERT_EQ(pack.Put("a.txt", ""), "ok");
	ASSERT_EQ(pack.Put("a.txt", "hello", FS::ofWrite), "ok");
	ASSERT_EQ(E(pack.m_fs->Flush(false)), "ok");
	const std::string image = test::Content(pack.m_file);
	// Nine words make 36 bytes, then come 5 bytes of content, 15 of folder entry and 16 for the
	// closing table: 36 + 5 + 15 + 16 = 72. The words 56 and 16 give the place and size of that
	// table.
	const uint32_t words[] = {0x4C555042, 36, 1, 0xFFFFFFFF, 0, 0, 1, 56, 16};
	std::string expected(reinterpret_cast<const char*>(words), sizeof words);
	expected += "hello";
	const char entry[] = {2, 0, 0, 0, 0, 0, 0, 0, 5, 0, 'a', '.', 't', 'x', 't'};
	expected.append(entry, sizeof entry);
	// Two pairs of place and size: handle 1, the root folder, has 15 bytes at 41, and handle 2,
	// the file, has 5 bytes at 36.
	const uint32_t fat[] = {41, 15, 36, 5};
	expected.append(reinterpret_cast<const char*>(fat), sizeof fat);
	EXPECT_EQ(image, expected);
}

TEST(PackFS, FoldersAreCreatedWithTheirParentsAndListedInOrder)
{
	Pack pack;
	ASSERT_EQ(E(pack.m_fs->CreateFolder("a/b/c")), "ok");
	std::vector<uint32_t> attributes;
	EXPECT_EQ(pack.List("a/", &attributes), std::vector<std::string>{"b"});
	EXPECT_EQ(attributes, std::vector<uint32_t>{FS::faDirectory});
	EXPECT_EQ(pack.List("a/b"), std::vector<std::string>{"c"});
	// Creating a folder that is already there succeeds and changes nothing.
	EXPECT_EQ(E(pack.m_fs->CreateFolder("a/b")), "ok");
	ASSERT_EQ(pack.Put("a/f", "x"), "ok");
	ASSERT_EQ(pack.Put("a/e", "yy"), "ok");
	// The order is that of creation and not of the names, so f stays before e.
	EXPECT_EQ(pack.List("a"), (std::vector<std::string>{"b", "f", "e"}));
	EXPECT_EQ(E(pack.m_fs->CreateFolder("a/f")), "Access Denied");
	EXPECT_EQ(E(pack.m_fs->CreateFolder("a/f/g")), "Access Denied");
	EXPECT_EQ(pack.List("a/f"), std::vector<std::string>{"Access Denied"});
	EXPECT_EQ(pack.List("x"), std::vector<std::string>{"Path Not Found"});

	uint64_t size = 0;
	EXPECT_EQ(E(pack.m_fs->GetSize("a/e", &size)), "ok");
	EXPECT_EQ(size, 2u);
	EXPECT_EQ(E(pack.m_fs->GetSize("a/none", &size)), "File Not Found");
	// GetSize answers a missing parent folder with "File Not Found", whereas GetAttributes below
	// tells the two cases apart. Callers that compare the texts depend on this difference.
	EXPECT_EQ(E(pack.m_fs->GetSize("x/none", &size)), "File Not Found");
	uint32_t value = 0;
	EXPECT_EQ(E(pack.m_fs->GetAttributes("x/none", &value)), "Path Not Found");
	EXPECT_EQ(E(pack.m_fs->GetAttributes("a/none", &value)), "File Not Found");
	EXPECT_EQ(E(pack.m_fs->GetModificationTime("a/e", &value)), "Not Implemented");
	std::string full;
	EXPECT_EQ(E(pack.m_fs->GetFullPath("a/e", &full)), "Not Implemented");
}

TEST(PackFS, OpeningChecksThePathAndTheFlags)
{
	Pack pack;
	ASSERT_EQ(E(pack.m_fs->CreateFolder("dir")), "ok");
	ASSERT_EQ(pack.Put("file", "bytes"), "ok");
	struct Case {
		const char* m_path;
		uint32_t m_flags;
		const char* m_result;
	};
	// One trailing '/' is dropped, so "dir//" becomes "dir/", which asks for an empty name inside
	// dir. The case with ofTruncate shows that truncating needs more than read access.
	const Case cases[] = {
		{"x/y.txt", 0xE, "Path Not Found"}, // Open never creates folders
		{"dir", FS::ofRead, "Access Denied"},
		{"dir", 0xE, "Access Denied"},
		{"missing", FS::ofRead, "File Not Found"},
		{"file", FS::ofRead | FS::ofTruncate, "Access Denied"},
		{"file/below", FS::ofRead, "Access Denied"},
		{"dir//", 0xE, "File System Error"}, // an empty name
	};
	for (const Case& c : cases) {
		RCPtr<IBlock> file;
		EXPECT_EQ(E(pack.m_fs->Open(file, c.m_path, c.m_flags)), c.m_result) << c.m_path;
		EXPECT_EQ(file.get(), nullptr);
	}
	// None of the refused opens, including the one with ofTruncate, may have changed the file.
	EXPECT_EQ(pack.Get("file"), "bytes");
	// Writing through a file opened for reading is not refused here.
	RCPtr<IBlock> file;
	ASSERT_EQ(E(pack.m_fs->Open(file, "file", FS::ofRead)), "ok");
	EXPECT_EQ(E(file->Write(0, "B", 1)), "ok");
	EXPECT_EQ(pack.Get("file"), "Bytes");
}

TEST(PackFS, OpensOfOneFileFollowTheSharingRules)
{
	struct Case {
		const char* m_first;
		const char* m_second;
		uint32_t m_firstFlags, m_secondFlags;
		const char* m_result; // "same" when the second open returns the first's object
	};
	const Case cases[] = {
		{"r", "r", 0x1, 0x1, "same"},
		{"r", "r+", 0x1, 0x13, "Sharing Violation"},
		{"w", "r", 0xE, 0x1, "Sharing Violation"},
		{"r", "w", 0x1, 0xE, "Sharing Violation"},
		{"read, deny read", "r", 0x11, 0x1, "Sharing Violation"},
		{"write, share", "write, share", 0x22, 0x23, "ok"},
		{"read, share", "write, share", 0x21, 0x22, "ok"},
	};
	// A new pack for each case keeps the files opened in one from counting in the next.
	for (const Case& c : cases) {
		Pack pack;
		ASSERT_EQ(pack.Put("f", "abc"), "ok");
		RCPtr<IBlock> first, second;
		ASSERT_EQ(E(pack.m_fs->Open(first, "f", c.m_firstFlags)), "ok");
		const std::string result = E(pack.m_fs->Open(second, "f", c.m_secondFlags));
		if (std::string(c.m_result) == "same") {
			// Two equal plain reads share one object. Opens that ask for sharing, as in the last
			// two cases, get separate objects for the same file.
			EXPECT_EQ(result, "ok");
			EXPECT_EQ(first.get(), second.get());
		} else {
			EXPECT_EQ(result, c.m_result) << c.m_first << " then " << c.m_second;
			if (second) {
				EXPECT_NE(first.get(), second.get());
			}
		}
	}
}

TEST(PackFS, RenamingMovesTheEntryAndKeepsOpenFilesWorking)
{
	Pack pack;
	ASSERT_EQ(pack.Put("a", "first"), "ok");
	ASSERT_EQ(pack.Put("c", "third"), "ok");
	ASSERT_EQ(E(pack.m_fs->CreateFolder("d/sub")), "ok");
	ASSERT_EQ(pack.Put("d/sub/f", "deep"), "ok");
	RCPtr<IBlock> open;
	// Held open over the rename below, to show that the object follows the file and not the path.
	ASSERT_EQ(E(pack.m_fs->Open(open, "a", 0x23)), "ok");

	EXPECT_EQ(E(pack.m_fs->Rename("a", "b")), "ok");
	// A rename takes the entry out and adds it at the end, so b comes after d and not in the place
	// of a.
	EXPECT_EQ(pack.List(""), (std::vector<std::string>{"c", "d", "b"}));
	ASSERT_EQ(E(open->Write(0, "F", 1)), "ok");
	// Renaming a file to its own name must succeed without deleting it as the target.
	EXPECT_EQ(E(pack.m_fs->Rename("b", "b")), "ok");
	EXPECT_EQ(E(pack.m_fs->Rename("c", "b")), "Access Denied"); // an open file is not replaced
	open.reset();
	EXPECT_EQ(pack.Get("b"), "First");

	struct Case {
		const char* m_from;
		const char* m_to;
		const char* m_result;
	};
	const Case refused[] = {
		{"none", "x", "File Not Found"},
		{"none/x", "x", "Path Not Found"},
		{"b", "none/x", "Path Not Found"},
		{"b", "d", "Access Denied"},         // a folder is never replaced
		{"d", "c", "Access Denied"},         // nor replaced by a folder
		{"d", "d/sub/d", "Access Denied"},   // a folder cannot move into itself
		{"b", "d/", "Access Denied"},
		{"b", "d//", "File System Error"},
	};
	for (const Case& c : refused)
		EXPECT_EQ(E(pack.m_fs->Rename(c.m_from, c.m_to)), c.m_result) << c.m_from << " to " << c.m_to;
	// The refused renames must not even have moved an entry to the end of the list.
	EXPECT_EQ(pack.List(""), (std::vector<std::string>{"c", "d", "b"}));

	// Saving writes a temporary file and renames it over the old one.
	ASSERT_EQ(pack.Put("c.saving", "new third"), "ok");
	// A closed file may be replaced. The old c goes away and the renamed entry is added at the
	// end, which gives d, b, c.
	EXPECT_EQ(E(pack.m_fs->Rename("c.saving", "c")), "ok");
	EXPECT_EQ(pack.Get("c"), "new third");
	EXPECT_EQ(pack.List(""), (std::vector<std::string>{"d", "b", "c"}));

	// A folder's cached subfolders follow it.
	EXPECT_EQ(pack.Get("d/sub/f"), "deep");
	EXPECT_EQ(E(pack.m_fs->Rename("d", "e")), "ok");
	EXPECT_EQ(pack.Get("e/sub/f"), "deep");
	// The old path must stop working too: a subfolder still cached under "d/sub" would wrongly be
	// found here.
	EXPECT_EQ(pack.Get("d/sub/f"), "Path Not Found");
	// Reading again after a reopen shows that the moves reached the stored folders and not just
	// the cache.
	pack.Reopen();
	EXPECT_EQ(pack.Get("e/sub/f"), "deep");
	EXPECT_EQ(pack.Get("c"), "new third");
	EXPECT_EQ(pack.Get("b"), "First");
}

TEST(PackFS, AttributesChangeInPlaceOnlyWhenTheyChange)
{
	Pack pack;
	for (const char* name : {"x", "y", "z"})
		ASSERT_EQ(pack.Put(name, name), "ok");
	ASSERT_EQ(E(pack.m_fs->CreateFolder("dir")), "ok");
	// The second argument holds the bits to set and the third those to clear. Clearing a bit that
	// is not set changes nothing, so x keeps its place.
	EXPECT_EQ(E(pack.m_fs->SetAttributes("x", 0, FS::faHidden)), "ok");
	EXPECT_EQ(pack.List(""), (std::vector<std::string>{"x", "y", "z", "dir"}));
	// A real change writes the entry anew at the end of the folder, so x moves behind dir.
	EXPECT_EQ(E(pack.m_fs->SetAttributes("x", FS::faReadOnly, 0)), "ok");
	std::vector<uint32_t> attributes;
	EXPECT_EQ(pack.List("", &attributes), (std::vector<std::string>{"y", "z", "dir", "x"}));
	EXPECT_EQ(attributes, (std::vector<uint32_t>{0, 0, FS::faDirectory, FS::faReadOnly}));
	// The folder bit can be neither cleared on a folder nor set on a file, since it decides how
	// the block is read.
	EXPECT_EQ(E(pack.m_fs->SetAttributes("dir", 0, FS::faDirectory)), "Access Denied");
	EXPECT_EQ(E(pack.m_fs->SetAttributes("y", FS::faDirectory, 0)), "Access Denied");
	EXPECT_EQ(E(pack.m_fs->SetAttributes("none", 1, 0)), "File Not Found");
	EXPECT_EQ(E(pack.m_fs->SetAttributes("none/x", 1, 0)), "Path Not Found");
}

TEST(PackFS, DeletingRefusesFullFoldersAndOpenFilesAndFreesTheHandle)
{
	// With a cache size of 0, folders have to be read back from the pool, and the rules must hold
	// the same way.
	for (int32_t cache : {512, 0}) {
		SCOPED_TRACE("cache " + std::to_string(cache));
		Pack pack;
		pack.m_fs->SetDirCacheSize(cache);
		ASSERT_EQ(pack.Put("full/f", "f"), "Path Not Found");
		ASSERT_EQ(E(pack.m_fs->CreateFolder("full/empty")), "ok");
		ASSERT_EQ(pack.Put("full/f", "f"), "ok");
		RCPtr<IBlock> open;
		ASSERT_EQ(E(pack.m_fs->Open(open, "full/f", FS::ofRead)), "ok");
		EXPECT_EQ(E(pack.m_fs->Delete("full")), "Access Denied");
		// Refused because the file is still open; the same call succeeds once the handle is
		// released.
		EXPECT_EQ(E(pack.m_fs->Delete("full/f")), "Access Denied");
		open.reset();
		EXPECT_EQ(E(pack.m_fs->Delete("full/f")), "ok");
		EXPECT_EQ(E(pack.m_fs->Delete("full/f")), "File Not Found");
		EXPECT_EQ(E(pack.m_fs->Delete("none/f")), "Path Not Found");

		ASSERT_EQ(E(pack.m_fs->Flush(false)), "ok");
		const uint32_t root = pack.m_pool->GetUserData();
		// Stored reads the pool and not the cache, hence the flush above. Since f is already
		// deleted, the first entry of "full" is the folder "empty".
		const uint32_t full = pack.Stored(root)[0].m_handle;
		const uint32_t empty = pack.Stored(full)[0].m_handle;
		EXPECT_EQ(E(pack.m_fs->Delete("full/empty")), "ok");
		ASSERT_EQ(pack.Put("full/new", "n"), "ok");
		ASSERT_EQ(E(pack.m_fs->Flush(false)), "ok");
		// The new file has the handle that the deleted folder had, which shows that deleting gave
		// the handle back for reuse.
		EXPECT_EQ(pack.Stored(full), (std::vector<Entry>{{empty, 0, "new"}}));
	}
}

TEST(PackFS, NamesRunFromOneTo65535Bytes)
{
	Pack pack;
	// The name length is stored in two bytes, so 65535 is the largest that fits. One byte more has
	// to be refused, because 65536 would be stored as 0.
	const std::string longest(65535, 'n');
	EXPECT_EQ(pack.Put(longest.c_str(), "long"), "ok");
	EXPECT_EQ(pack.List(""), std::vector<std::string>{longest});
	pack.Reopen();
	EXPECT_EQ(pack.Get(longest.c_str()), "long");
	EXPECT_EQ(pack.Put((longest + "n").c_str(), "x"), "File System Error");
	EXPECT_EQ(E(pack.m_fs->CreateFolder("a//")), "File System Error");
	EXPECT_EQ(pack.Put("trailing/", "t"), "ok"); // one trailing '/' is ignored
	EXPECT_EQ(pack.Get("trailing"), "t");
}

TEST(PackFS, AFileOfOneSpanInMemoryIsReachedInPlace)
{
	Pack pack(1);
	ASSERT_EQ(pack.Put("f", "in place"), "ok");
	const void* data = nullptr;
	uint64_t size = 0;
	// The pointer leads into the pool's own memory and not to a copy. That works only while the
	// file is one unbroken piece, which one span per block gives.
	ASSERT_EQ(E(pack.m_fs->GetFilePointer("f", &data, &size)), "ok");
	EXPECT_EQ(std::string(static_cast<const char*>(data), size), "in place");
	EXPECT_EQ(E(pack.m_fs->GetFilePointer("none", &data, &size)), "File Not Found");

	// A pool file without a memory pointer has none to give.
	struct NoPointer : CMemBlock {
		void* GetPtr() override { return nullptr; }
	};
	RCPtr<IPool> pool;
	ASSERT_EQ(E(FS::CreateBlockPool(pool, new NoPointer, 1)), "ok");
	RCPtr<CPackFS> fs = new CPackFS(pool);
	// This pool has no file "f", yet the answer is "Failed" and not "File Not Found": the missing
	// memory pointer is noticed before the name is looked up.
	EXPECT_EQ(E(fs->GetFilePointer("f", &data, &size)), "Failed");
	EXPECT_EQ(data, nullptr);
}

// Random changes against a model, with caches that hold every folder, a
// few, and none: the tree must list and read the same before and after
// reopening. One folder grows past the point where lookups use an index.
TEST(PackFS, ATreeOfRandomChangesReadsBackWhateverTheCacheSize)
{
	for (int32_t cache : {512, 2, 0}) {
		SCOPED_TRACE("cache " + std::to_string(cache));
		Pack pack;
		pack.m_fs->SetDirCacheSize(cache);
		std::map<std::string, std::string> files; // path -> bytes
		std::vector<std::string> folders = {"", "a", "a/b", "c", "many"};
		for (size_t i = 1; i < folders.size(); ++i)
			ASSERT_EQ(E(pack.m_fs->CreateFolder(folders[i].c_str())), "ok");
		// A fixed seed for each cache size makes a failing run repeat exactly.
		std::mt19937 random(uint32_t(cache) + 7);
		const auto path = [&](const std::string& folder, unsigned n) {
			return (folder.empty() ? "" : folder + "/") + "f" + std::to_string(n);
		};
		for (int step = 0; step < 800; ++step) {
			const unsigned op = random() % 10;
			const std::string& folder = folders[random() % folders.size()];
			// The small folders have only six names, so writes, deletes and renames often hit an
			// existing file. "many" has sixty, so that it can grow large.
			const std::string name = path(folder, random() % (folder == "many" ? 60 : 6));
			// Of the ten values, 0 to 4 write a file, 5 and 6 delete one, and 7 to 9 rename one.
			if (op < 5) {
				const std::string bytes(random() % 3000, char('a' + step % 26));
				ASSERT_EQ(pack.Put(name.c_str(), bytes), "ok");
				files[name] = bytes;
			} else if (op < 7) {
				// The model's erase returns 1 if the name was there and 0 if not, so one
				// expression updates the model and picks the expected answer.
				EXPECT_EQ(E(pack.m_fs->Delete(name.c_str())), files.erase(name) ? "ok" : "File Not Found");
			} else {
				const std::string& other = folders[random() % folders.size()];
				const std::string to = path(other, random() % 6);
				const char* expected = !files.count(name) ? "File Not Found" : "ok";
				EXPECT_EQ(E(pack.m_fs->Rename(name.c_str(), to.c_str())), expected) << name << " to " << to;
				// Renaming a file to itself has to be left out here: copying the bytes and then
				// erasing the name would drop the file from the model while the pack keeps it.
				if (files.count(name) && name != to) {
					files[to] = files[name];
					files.erase(name);
				}
			}
		}
		// The first round checks the live tree and the second the same tree after a reopen, read
		// from the stored bytes.
		for (int round = 0; round < 2; ++round) {
			for (const std::string& folder : folders) {
				std::vector<std::string> expected;
				// A file lies directly in a folder if its last '/' stands right after the folder's
				// path. For "a", the path "a/f1" has it at 1 and counts, while "a/b/f1" has it at
				// 3 and does not. The prefix comparison then rules out "c/f1", which also has it
				// at 1.
				for (const auto& [p, bytes] : files)
					if (p.rfind('/') == (folder.empty() ? std::string::npos : folder.size()) &&
						p.compare(0, folder.size(), folder) == 0)
						expected.push_back(p.substr(folder.empty() ? 0 : folder.size() + 1));
				std::vector<std::string> listed;
				// Listings also contain subfolders, such as "many" in the root. The model knows
				// only files, and their names all start with 'f'.
				for (const std::string& name : pack.List(folder.c_str()))
					if (name[0] == 'f')
						listed.push_back(name);
				// The pack lists in the order of changes and the model in byte order, so the
				// listing has to be sorted before the two compare.
				std::sort(listed.begin(), listed.end());
				EXPECT_EQ(listed, expected) << folder;
			}
			for (const auto& [p, bytes] : files)
				ASSERT_EQ(pack.Get(p.c_str()), bytes) << p;
			pack.Reopen();
			pack.m_fs->SetDirCacheSize(cache);
		}
	}
}

// Packs come from outside: a damaged folder blob gives "Invalid Format".
TEST(PackFS, DamagedFoldersAreRefused)
{
	struct Case {
		const char* m_what;
		size_t m_at;
		std::string m_bytes;
	};
	// The offsets fall in the only entry of "dir": handle at 0, attributes at 4, name length at 8
	// and the name "file" from 10. The bytes FF 00 claim 255 name bytes where 4 remain. The last
	// case has no bytes and stands for cutting the blob to 7, less than one head.
	const Case cases[] = {
		{"name past the blob", 8, std::string("\xFF\x00", 2)},
		{"empty name", 8, std::string("\x00\x00", 2)},
		{"handle 0", 0, std::string(4, '\0')},
		{"a zero byte in a name", 11, std::string(1, '\0')},
		{"a '/' in a name", 10, "/"},
		{"cut short", 0, ""},
	};
	for (const Case& c : cases) {
		Pack pack;
		ASSERT_EQ(E(pack.m_fs->CreateFolder("dir")), "ok");
		ASSERT_EQ(pack.Put("dir/file", "bytes"), "ok");
		pack.Reopen();
		const uint32_t dir = pack.Stored(pack.m_pool->GetUserData())[0].m_handle;
		{
			// The scope releases the block before a new file system reads it.
			RCPtr<IBlock> blob;
			ASSERT_EQ(E(pack.m_pool->OpenBlock(blob, dir)), "ok");
			if (c.m_bytes.empty())
				ASSERT_EQ(E(blob->SetSize(7)), "ok");
			else
				ASSERT_EQ(E(blob->Write(c.m_at, c.m_bytes.data(), c.m_bytes.size())), "ok");
		}
		pack.m_fs = new CPackFS(pack.m_pool); // nothing cached
		EXPECT_EQ(pack.List("dir"), std::vector<std::string>{"Invalid Format"}) << c.m_what;
		EXPECT_EQ(pack.Get("dir/file"), "Invalid Format") << c.m_what;
		EXPECT_FALSE(pack.m_fs->Exists("dir/file")) << c.m_what;
		// The damage stays within its folder: the root above it can still be listed.
		EXPECT_EQ(pack.List(""), std::vector<std::string>{"dir"}) << c.m_what;
	}
}

// A folder block belongs to one path. An entry that points back at a folder
// above it made every recursive walk go on until the stack overflowed; one
// that shares a sibling's folder makes a walk of the whole tree meet that
// folder twice. Both are refused.
using PackFolderLoops = test::MountTableTest;
TEST_F(PackFolderLoops, FoldersReachedBySecondPathsAreRefused)
{
	struct Case {
		const char* m_target; // what the folder entry "a/b" is made to point at
		bool m_loops;
	};
	for (const Case c : {Case{"the root", true}, Case{"its parent", true}, Case{"a sibling", false}}) {
		Pack pack;
		ASSERT_EQ(E(pack.m_fs->CreateFolder("a/b")), "ok");
		ASSERT_EQ(E(pack.m_fs->CreateFolder("c")), "ok");
		ASSERT_EQ(pack.Put("a/f", "kept"), "ok");
		ASSERT_EQ(pack.Put("c/x", "x"), "ok");
		// The flush in Reopen puts the folders into the pool, where the entries can then be found
		// and changed.
		pack.Reopen();
		std::map<std::string, uint32_t> handles{{"the root", pack.m_pool->GetUserData()}};
		test::FindPackEntry(pack.m_pool, handles["the root"], "a", &handles["its parent"]);
		test::FindPackEntry(pack.m_pool, handles["the root"], "c", &handles["a sibling"]);
		// Only the handle in the entry "b" of folder a changes, so two entries now lead to one
		// folder block.
		test::RepointPackEntry(pack.m_pool, handles["its parent"], "b", handles[c.m_target]);
		pack.m_fs = new CPackFS(pack.m_pool); // nothing cached
		ASSERT_EQ(E(FS::Mount("P/", FS::mfWrite, "", pack.m_fs)), "ok");

		std::vector<std::string> names;
		EXPECT_EQ(E(FS::ListFiles(&names, "P/", "*", true)), "Invalid Format") << c.m_target;
		// In the sibling case, "a/b" on its own leads to a folder met just once; only a walk over
		// the whole tree comes to it a second time. The calls here are therefore checked for the
		// loops alone.
		if (c.m_loops) {
			EXPECT_EQ(E(FS::DeleteFolderTree("P/a")), "Invalid Format") << c.m_target;
			EXPECT_EQ(pack.List("a/b"), std::vector<std::string>{"Invalid Format"}) << c.m_target;
		}
		// The refused DeleteFolderTree must not have removed this file on its way to the loop.
		EXPECT_EQ(pack.Get("a/f"), "kept") << c.m_target;
		// The next pass mounts another pack at the same path, so this one has to go first.
		FS::UnmountAll();
	}
}

// Readers of several files of a pack on disk read concurrently while a
// writer grows another file; every read sees whole, unchanged bytes.
TEST(PackFS, ReadersAndAWriterOfDifferentFilesRunTogether)
{
	// Declared first and so destroyed last, after the pool and the file in this folder have been
	// released.
	test::TempFolder dir;
	RCPtr<FS::CWinFS> native = new FS::CWinFS();
	RCPtr<IBlock> file;
	ASSERT_EQ(E(native->Open(file, (dir / "p.rpk").c_str(), 0xF)), "ok");
	RCPtr<IPool> pool;
	ASSERT_EQ(E(FS::CreateBlockPool(pool, file, 8)), "ok");
	RCPtr<CPackFS> fs = new CPackFS(pool);
	std::vector<std::string> contents;
	for (int i = 0; i < 4; ++i) {
		// The sizes run from 20000 to 23000 bytes, so content returned for the wrong file differs
		// at least in length.
		contents.push_back(test::Compressible(20000 + 1000 * i));
		RCPtr<IBlock> f;
		ASSERT_EQ(E(fs->Open(f, ("r" + std::to_string(i)).c_str(), 0xE)), "ok");
		ASSERT_EQ(E(f->SetSize(contents[i].size())), "ok");
		ASSERT_EQ(E(f->Write(0, contents[i].data(), contents[i].size())), "ok");
	}
	// The threads only count failures, and the check is made once they have ended.
	std::atomic<int> bad{0};
	std::vector<std::thread> threads;
	for (int i = 0; i < 4; ++i)
		threads.emplace_back([&, i] {
			for (int n = 0; n < 100; ++n) {
				RCPtr<IBlock> f;
				// An error ends the condition early, so the content is read only from a file that
				// was opened.
				if (fs->Open(f, ("r" + std::to_string(i)).c_str(), FS::ofRead) || test::Content(f) != contents[i])
					++bad;
			}
		});
	threads.emplace_back([&] {
		RCPtr<IBlock> f;
		if (fs->Open(f, "w", 0xE))
			return void(++bad);
		// The file grows by 700 bytes in each of 200 steps, so its space in the pool changes
		// repeatedly while the readers are at work.
		for (int n = 0; n < 200; ++n) {
			const uint64_t size = f->GetSize();
			if (f->SetSize(size + 700) || f->Write(size, contents[0].data(), 700))
				++bad;
		}
	});
	// After the joins, the writer has also released its file, and the count and the size can be
	// read without a race.
	for (std::thread& t : threads)
		t.join();
	EXPECT_EQ(bad.load(), 0);
	uint64_t size = 0;
	EXPECT_EQ(E(fs->GetSize("w", &size)), "ok");
	EXPECT_EQ(size, 200u * 700u);
}

} // namespace
