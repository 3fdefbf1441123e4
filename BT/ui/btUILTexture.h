// A UI image: a counted handle that names a texture resource or owns a GPU
// texture made at run time. The image cache hands them out; UI records hold
// them by counted raw pointer (records are plain bytes, see btUIL.h).
#pragma once
#include <cstdint>

#include "BT/device/reGFXResource.h"
#include "BT/resources/crResource.h"
#include "MOR/memory/crRefCounted.h"

namespace BT {
class TRasterizeTextureTask;
class TTexture;
} // namespace BT

namespace BT::UIL {

// Sampling flag of an image request: the texels are data (a mask, a field)
// and are read as stored, where a picture's 8-bit colour is read through
// its sRGB view.
constexpr uint32_t kUILSampleAsData = 0x80;

class UILTexture : public MOR::RefCounted {
public:
	UILTexture() = default;

	// Drawable: the resource has loaded, or the texture has a GPU texture of
	// its own. The render side takes a stream only when all its images are.
	bool IsReady() const { return m_ownTexture.get() != nullptr || m_resource.Get() != nullptr; }

	// Takes the size and the byte size of the task's output, lets the task
	// hold this texture until it hands over its GPU texture (which becomes
	// the own texture), and queues it on "Render Task". The task owns itself.
	void AttachRasterTask(TRasterizeTextureTask* task, int32_t width, int32_t height);
	// The own texture; else the loaded texture resource's; else empty.
	MOR::RCPtr<GFXResource> GetGPUTexture() const;
	// The texture resource behind the reference once loaded; null otherwise.
	TTexture* GetTextureResource() const;

	int32_t m_lastUseMark = -1; // compared with the atlas mark to evict
	MOR::TResourceReference<> m_resource;
	MOR::RCPtr<GFXResource> m_ownTexture;
	int32_t m_width = 0, m_height = 0;
	int32_t m_byteSize = 0;
	uint32_t m_samplingFlags = 0; // how the UI binds it (kUILSampleAsData)
};

// Bits per texel of the format x width x height / 8, saturated to int32.
int32_t ImageByteSize(uint32_t format, int32_t width, int32_t height);
// The mip levels a texture holds (a full chain when its description asks for one).
int32_t TextureLevelCount(const GFXResource& texture);

} // namespace BT::UIL
