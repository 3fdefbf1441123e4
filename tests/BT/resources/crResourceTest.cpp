#include "BT/resources/crResource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using MOR::ResourceEntry;
using Ref = MOR::TResourceReference<>;

std::atomic<int> g_alive{0};

struct Counted : MOR::IResource {
	Counted() { ++g_alive; }
	~Counted() override { --g_alive; }
};

struct Loader : MOR::IResourceTypeLoader {
	MOR::StrID GetTypeId() const override { return MOR::StrID("TestResource"); }
	const char* Load(std::unique_ptr<MOR::IResource>& out, ResourceEntry&) override
	{
		++loads;
		if (fail)
			return "cannot read";
		out = std::make_unique<Counted>();
		return nullptr;
	}
	const std::vector<int32_t>& GetExtensions(uint32_t) const override { return extensions; }

	std::atomic<int> loads{0};
	bool fail = false;
	std::vector<int32_t> extensions;
};

// An entry of a fresh id that loads through loader.
MOR::HResourceID NewId(const char* name, Loader& loader)
{
	const MOR::HResourceID id = MOR::StrID(name).m_id;
	MOR::GetResourceManager().GetEntry(id, true)->m_typeLoader = &loader;
	return id;
}

TEST(ResourceReference, IdZeroIsTheEmptyReference)
{
	Ref ref = Ref::FromId(0);
	EXPECT_FALSE(ref);
	EXPECT_EQ(ref.Get(), nullptr);
	EXPECT_EQ(ref.Release(), 0u);
	EXPECT_EQ(MOR::GetResourceManager().GetEntry(0, false), nullptr);
}

TEST(ResourceReference, TheLastReleaseDestroysTheResourceAndKeepsTheEntry)
{
	Loader loader;
	const MOR::HResourceID id = NewId("crResourceTest/shared", loader);
	const int before = g_alive;
	Ref a = Ref::FromId(id);
	Ref b;
	Ref::FromId(id, b);
	ResourceEntry* entry = a.GetEntry();
	ASSERT_EQ(entry, b.GetEntry());
	EXPECT_EQ(entry->m_refCount, 2u);
	EXPECT_EQ(loader.loads, 1);
	ASSERT_NE(a.Get(), nullptr);
	EXPECT_EQ(a.Get(), b.Get());

	EXPECT_EQ(a.Release(), 1u);
	EXPECT_NE(b.Get(), nullptr);
	EXPECT_EQ(g_alive, before + 1);
	EXPECT_EQ(b.Release(), 0u);
	EXPECT_EQ(g_alive, before);
	EXPECT_EQ(entry->m_resource, nullptr);
	EXPECT_EQ(MOR::GetResourceManager().GetEntry(id, false), entry);

	// A new reference finds the entry and loads anew.
	Ref c = Ref::FromId(id);
	EXPECT_EQ(c.GetEntry(), entry);
	EXPECT_NE(c.Get(), nullptr);
	EXPECT_EQ(loader.loads, 2);
}

TEST(ResourceReference, CopiesMovesAndAssignmentsKeepTheCount)
{
	Loader loader;
	const MOR::HResourceID id = NewId("crResourceTest/copies", loader);
	const MOR::HResourceID other = NewId("crResourceTest/other", loader);
	Ref a = Ref::FromId(id);
	ResourceEntry* entry = a.GetEntry();
	{
		Ref copy = a;
		Ref moved = std::move(copy);
		EXPECT_FALSE(copy);
		EXPECT_EQ(entry->m_refCount, 2u);
		moved = a; // the same entry: nothing changes
		moved.Assign(moved);
		EXPECT_EQ(entry->m_refCount, 2u);
		Ref second = a;
		moved = std::move(second); // takes over second's count, drops its own
		EXPECT_EQ(entry->m_refCount, 2u);
		moved = Ref::FromId(other);
		EXPECT_EQ(entry->m_refCount, 1u);
		EXPECT_EQ(moved.GetEntry()->m_refCount, 1u);
	}
	EXPECT_EQ(entry->m_refCount, 1u);
	EXPECT_EQ(MOR::GetResourceManager().GetEntry(other, false)->m_refCount, 0u);
}

TEST(ResourceReference, AFailedLoadStillGivesAReference)
{
	Loader loader;
	loader.fail = true;
	const MOR::HResourceID id = NewId("crResourceTest/fails", loader);
	Ref ref = Ref::FromId(id);
	EXPECT_TRUE(ref);
	EXPECT_EQ(ref.Get(), nullptr);
	EXPECT_STREQ(MOR::GetResourceManager().LoadNow(*ref.GetEntry(), false), "cannot read");

	// An entry never resolved to a file has no loader to load it with.
	Ref unresolved = Ref::FromId(MOR::StrID("crResourceTest/unresolved").m_id);
	EXPECT_EQ(unresolved.Get(), nullptr);
	EXPECT_STREQ(MOR::GetResourceManager().LoadNow(*unresolved.GetEntry(), true), "Resource has no type loader");
}

TEST(ResourceReference, LoadNowReplacesOnlyWhenForced)
{
	Loader loader;
	const MOR::HResourceID id = NewId("crResourceTest/force", loader);
	Ref ref = Ref::FromId(id);
	MOR::IResource* first = ref.Get();
	const int alive = g_alive;
	EXPECT_EQ(MOR::GetResourceManager().LoadNow(*ref.GetEntry(), false), nullptr);
	EXPECT_EQ(ref.Get(), first);
	EXPECT_EQ(MOR::GetResourceManager().LoadNow(*ref.GetEntry(), true), nullptr);
	EXPECT_NE(ref.Get(), nullptr);
	EXPECT_EQ(g_alive, alive); // the replaced object is gone
	EXPECT_EQ(loader.loads, 2);
}

TEST(ResourceReference, TheLockHolderReadsWithoutBlocking)
{
	Loader loader;
	Ref ref = Ref::FromId(NewId("crResourceTest/reentrant", loader));
	auto done = std::async(std::launch::async, [&] {
		ResourceEntry* entry = ref.GetEntry();
		entry->Lock();
		MOR::IResource* resource = ref.Get();
		Ref copy = ref; // nested count changes under the held lock
		copy.Release();
		entry->Unlock();
		return resource != nullptr && entry->m_lockDepth == 0 && entry->m_lockOwner == 0;
	});
	ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
	EXPECT_TRUE(done.get());
}

TEST(ResourceReference, ThreadsCountOneEntryExactly)
{
	Loader loader;
	const MOR::HResourceID id = NewId("crResourceTest/threads", loader);
	Ref keep = Ref::FromId(id);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&] {
			for (int i = 0; i < 20000; ++i) {
				Ref copy = keep;
				if (!copy.Get())
					ADD_FAILURE();
			}
		});
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(keep.GetEntry()->m_refCount, 1u);
	EXPECT_EQ(loader.loads, 1);
}

} // namespace
