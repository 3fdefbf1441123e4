// A UI image: a counted handle that names a texture resource or owns a GPU
// texture made at run time. The image cache hands them out; UI records hold
// them by counted raw pointer (records are plain bytes, see btUIL.h).
#pragma once
#include <cstdint>

#include "BT/device/reGFXResource.h"
#include "BT/resources/crResource.h"
#include "MOR/memory/crRefCounted.h"

namespace BT::UIL {

class UILTexture : public MOR::RefCounted {
public:
	UILTexture() = default;

	// Drawable: the resource has loaded, or the texture has a GPU texture of
	// its own. The render side takes a stream only when all its images are.
	bool IsReady() const { return m_ownTexture.get() != nullptr || m_resource.Get() != nullptr; }

	int32_t m_lastUseMark = -1; // compared with the atlas mark to evict
	MOR::TResourceReference<> m_resource;
	MOR::RCPtr<GFXResource> m_ownTexture;
	int32_t m_width = 0, m_height = 0;
	int32_t m_byteSize = 0;
};

} // namespace BT::UIL
