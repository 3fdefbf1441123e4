#include "MOR/tasks/crRWLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using MOR::CReentrantRWLock;
using namespace std::chrono_literals;

namespace {

// True when the task finished within the time.
bool FinishesWithin(std::future<void>& done, std::chrono::milliseconds limit)
{
	return done.wait_for(limit) == std::future_status::ready;
}

TEST(ReentrantRWLock, AHolderTakesItAgainInEveryCombination)
{
	CReentrantRWLock lock(2000);
	lock.LockShared();
	lock.LockShared();
	lock.LockExclusive(); // the only reader may write
	lock.LockExclusive();
	lock.LockShared(); // the writer may read
	lock.UnlockShared();
	lock.UnlockExclusive();
	lock.UnlockExclusive();
	lock.UnlockShared();
	lock.UnlockShared();

	// Free again: another thread writes at once.
	auto other = std::async(std::launch::async, [&] {
		lock.LockExclusive();
		lock.UnlockExclusive();
	});
	EXPECT_TRUE(FinishesWithin(other, 5s));
}

TEST(ReentrantRWLock, AWaitingWriterHoldsOffNewReadersButNotRereads)
{
	CReentrantRWLock lock;
	lock.LockShared();
	std::atomic<bool> written{false};
	auto writer = std::async(std::launch::async, [&] {
		lock.LockExclusive();
		written = true;
		lock.UnlockExclusive();
	});
	std::this_thread::sleep_for(200ms); // the writer now waits for this reader

	std::atomic<bool> newReaderIn{false};
	auto reader = std::async(std::launch::async, [&] {
		lock.LockShared();
		newReaderIn = true;
		lock.UnlockShared();
	});
	std::this_thread::sleep_for(100ms);
	EXPECT_FALSE(newReaderIn);
	EXPECT_FALSE(written);

	lock.LockShared(); // reading again while the writer waits must not deadlock
	lock.UnlockShared();
	lock.UnlockShared();
	ASSERT_TRUE(FinishesWithin(writer, 5s));
	ASSERT_TRUE(FinishesWithin(reader, 5s));
	EXPECT_TRUE(written);
	EXPECT_TRUE(newReaderIn);
}

// A reader that asks to write waits for the other readers only; it must wake
// when the last of them leaves, although its own entry keeps the list
// non-empty.
TEST(ReentrantRWLock, AReaderThatWritesProceedsWhenTheOthersLeave)
{
	CReentrantRWLock lock;
	std::promise<void> otherIn, otherMayLeave;
	auto other = std::async(std::launch::async, [&] {
		lock.LockShared();
		otherIn.set_value();
		otherMayLeave.get_future().wait();
		lock.UnlockShared();
	});
	otherIn.get_future().wait();

	auto upgrader = std::async(std::launch::async, [&] {
		lock.LockShared();
		lock.LockExclusive();
		lock.UnlockExclusive();
		lock.UnlockShared();
	});
	EXPECT_FALSE(FinishesWithin(upgrader, 50ms));
	otherMayLeave.set_value();
	EXPECT_TRUE(FinishesWithin(upgrader, 5s));
	EXPECT_TRUE(FinishesWithin(other, 5s));
}

TEST(ReentrantRWLock, WritersExcludeEachOtherAndReaders)
{
	CReentrantRWLock lock;
	int counter = 0; // guarded by the lock alone
	std::atomic<bool> writing{false};
	std::atomic<int> overlaps{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&, t] {
			for (int i = 0; i < 2000; ++i) {
				if ((i + t) % 4 == 0) {
					lock.LockExclusive();
					overlaps += writing.exchange(true);
					const int seen = counter;
					std::this_thread::yield();
					counter = seen + 1;
					writing = false;
					lock.UnlockExclusive();
				} else {
					lock.LockShared();
					overlaps += writing.load();
					lock.UnlockShared();
				}
			}
		});
	for (auto& thread : threads)
		thread.join();
	EXPECT_EQ(counter, 2000);
	EXPECT_EQ(overlaps, 0);
}


// Each acquisition is released on its own: a writer gets in only once the
// last read and the last nested write of every thread are gone.
TEST(ReentrantRWLock, EveryAcquisitionIsReleasedOnItsOwn)
{
	auto writer = [](CReentrantRWLock& lock) {
		return std::async(std::launch::async, [&] {
			lock.LockExclusive();
			lock.UnlockExclusive();
		});
	};
	{
		// Readers [A, A, B]: A's first release leaves A and B reading.
		CReentrantRWLock lock;
		lock.LockShared();
		lock.LockShared();
		std::promise<void> bIn, bMayLeave;
		auto b = std::async(std::launch::async, [&] {
			lock.LockShared();
			bIn.set_value();
			bMayLeave.get_future().wait();
			lock.UnlockShared();
		});
		bIn.get_future().wait();
		lock.UnlockShared();
		auto w = writer(lock);
		bMayLeave.set_value();
		ASSERT_TRUE(FinishesWithin(b, 5s));
		EXPECT_FALSE(FinishesWithin(w, 50ms)) << "A still reads";
		lock.UnlockShared();
		EXPECT_TRUE(FinishesWithin(w, 5s));
	}
	{
		// Three nested writes need three releases.
		CReentrantRWLock lock;
		for (int i = 0; i < 3; ++i)
			lock.LockExclusive();
		auto reader = std::async(std::launch::async, [&] {
			lock.LockShared();
			lock.UnlockShared();
		});
		lock.UnlockExclusive();
		lock.UnlockExclusive();
		EXPECT_FALSE(FinishesWithin(reader, 50ms));
		lock.UnlockExclusive();
		EXPECT_TRUE(FinishesWithin(reader, 5s));
	}
	{
		// A writer's read outlives its last write.
		CReentrantRWLock lock;
		lock.LockExclusive();
		lock.LockShared();
		lock.UnlockExclusive();
		auto w = writer(lock);
		EXPECT_FALSE(FinishesWithin(w, 50ms));
		lock.UnlockShared();
		EXPECT_TRUE(FinishesWithin(w, 5s));
	}
}

// A thread that reads more locks at once than it keeps count of on its own
// holds the rest as firmly: rereads, its own write and waiting writers.
TEST(ReentrantRWLock, ManyLocksReadAtOnceHoldEach)
{
	std::vector<std::unique_ptr<CReentrantRWLock>> locks;
	for (int i = 0; i < 12; ++i)
		locks.push_back(std::make_unique<CReentrantRWLock>());
	for (auto& lock : locks) {
		lock->LockShared();
		lock->LockShared();
	}
	for (auto& lock : locks) {
		lock->LockExclusive(); // the only reader may write
		lock->UnlockExclusive();
		lock->UnlockShared();
		auto writer = std::async(std::launch::async, [&] {
			lock->LockExclusive();
			lock->UnlockExclusive();
		});
		EXPECT_FALSE(FinishesWithin(writer, 20ms)) << "one read is left";
		lock->LockShared(); // reading again while the writer waits
		lock->UnlockShared();
		lock->UnlockShared();
		EXPECT_TRUE(FinishesWithin(writer, 5s));
	}
}

// A read held beyond the thread's own table stays the thread's one read of
// that lock when the thread reads it again after its table has room, so the
// thread may still write.
TEST(ReentrantRWLock, ARereadOfAReadHeldBeyondTheTableStaysOneRead)
{
	// Shared with the reader, which is detached: a thread stuck in
	// LockExclusive must not hang the test's end or outlive its locks.
	auto locks = std::make_shared<std::vector<std::unique_ptr<CReentrantRWLock>>>();
	for (int i = 0; i < 12; ++i)
		locks->push_back(std::make_unique<CReentrantRWLock>());
	CReentrantRWLock& last = *locks->back();
	std::promise<void> wrote;
	std::future<void> done = wrote.get_future();
	std::thread([locks, wrote = std::move(wrote)]() mutable {
		CReentrantRWLock& last = *locks->back();
		for (auto& lock : *locks)
			lock->LockShared();
		for (size_t i = 0; i + 1 < locks->size(); ++i)
			(*locks)[i]->UnlockShared();
		last.LockShared();
		last.LockExclusive();
		last.UnlockExclusive();
		last.UnlockShared();
		last.UnlockShared();
		wrote.set_value();
	}).detach();
	ASSERT_TRUE(FinishesWithin(done, 5s));
	auto writer = std::async(std::launch::async, [&] {
		last.LockExclusive();
		last.UnlockExclusive();
	});
	EXPECT_TRUE(FinishesWithin(writer, 5s)) << "a read is left";
}

} // namespace
