#include "BT/lighting/reSinglePassDownsample.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace BT {

namespace {
std::atomic<SinglePassDownsample::MipCheck> s_check{nullptr};
std::mutex s_callsLock;
std::vector<SinglePassDownsample::RecordCall> s_calls;

constexpr SinglePassDownsample::EReduceMode kReduceModes[3] = {
	SinglePassDownsample::ReduceModeAverage, SinglePassDownsample::ReduceModeMin, SinglePassDownsample::ReduceModeMax};
} // namespace

bool SinglePassDownsample::CanGenerateMips(const GFXResourceDesc& desc)
{
	const MipCheck check = s_check.load();
	return check && check(desc);
}

void SinglePassDownsample::SetMipCheck(MipCheck check) { s_check.store(check); }

void SinglePassDownsample::Record(TSubmissionQueue* queue, uint8_t queueByte, const MOR::RCPtr<GFXResource>& texture,
								  uint32_t x, uint32_t y, uint32_t firstSlice, uint32_t width, uint32_t height,
								  uint32_t sliceCount, uint32_t firstMip, uint32_t levelCount, uint32_t reduce)
{
	const EReduceMode mode = kReduceModes[reduce < 3 ? reduce : 0];
	std::lock_guard guard(s_callsLock);
	s_calls.push_back(
		{queue, queueByte, texture, x, y, firstSlice, width, height, sliceCount, firstMip, levelCount, mode});
}

std::vector<SinglePassDownsample::RecordCall> SinglePassDownsample::TakeRecordCalls()
{
	std::lock_guard guard(s_callsLock);
	return std::exchange(s_calls, {});
}

} // namespace BT
