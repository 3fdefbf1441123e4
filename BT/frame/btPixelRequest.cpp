#include "BT/frame/btPixelRequest.h"

namespace BT {

TPixelRequest s_PixelRequest;
TPixelWorldPosRequest s_PixelWorldPosRequest;

void TPixelRequestBase::Request(float u, float v)
{
	{
		std::lock_guard<std::mutex> guard(m_coordLock);
		m_u = u;
		m_v = v;
	}
	m_requested.store(true, std::memory_order_release);
}

void TPixelRequestBase::GetCoords(float& u, float& v) const
{
	std::lock_guard<std::mutex> guard(m_coordLock);
	u = m_u;
	v = m_v;
}

} // namespace BT
