/*
 * Holds one atomic check; a query loads it once, so a concurrent reset cannot turn it into a null
 * call.
 */
#include "BT/reSinglePassDownsample.h"

#include <atomic>

namespace BT {

namespace {
std::atomic<SinglePassDownsample::MipCheck> s_check{nullptr};
}

bool SinglePassDownsample::CanGenerateMips(const GFXResourceDesc& desc)
{
	const MipCheck check = s_check.load();
	return check && check(desc);
}

void SinglePassDownsample::SetMipCheck(MipCheck check) { s_check.store(check); }

} // namespace BT
