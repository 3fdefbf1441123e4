#include "BT/ui/btUILTexture.h"

#include <algorithm>
#include <climits>

#include "BT/resources/reTexture.h"
#include "BT/ui/btTextRaster.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/tasks/crTask.h"

namespace BT::UIL {

void UILTexture::AttachRasterTask(TRasterizeTextureTask* task, int32_t width, int32_t height)
{
	m_width = width;
	m_height = height;
	m_byteSize = ImageByteSize(task->GetOutputFormat(), width, height);
	// The callback's reference keeps this texture alive until the GPU
	// texture arrives, also when the cache has let it go meanwhile; a task
	// that makes no picture drops it with the callback.
	task->m_onTextureReady = [self = MOR::RCPtr<UILTexture>(this)](MOR::RCPtr<GFXResource>&& texture) {
		self->m_ownTexture = std::move(texture);
	};
	MOR::RenderTasks.Submit(task);
}

TTexture* UILTexture::GetTextureResource() const { return dynamic_cast<TTexture*>(m_resource.Get()); }

MOR::RCPtr<GFXResource> UILTexture::GetGPUTexture() const
{
	if (m_ownTexture)
		return m_ownTexture;
	if (const TTexture* texture = GetTextureResource())
		return texture->GetGPUTexture();
	return {};
}

int32_t ImageByteSize(uint32_t format, int32_t width, int32_t height)
{
	const int64_t bits = format < MOR::kDataFormatCount ? MOR::GetDataFormatInfo(format).m_bits : 0;
	const int64_t bytes = bits * std::max(width, 0) * std::max(height, 0) / 8;
	return int32_t(std::min<int64_t>(bytes, INT32_MAX));
}

int32_t TextureLevelCount(const GFXResource& texture)
{
	GFXResourceDesc desc = texture.m_desc;
	const uint32_t* levels = desc.MipCount();
	if (!levels)
		return 1;
	return int32_t(std::min<uint32_t>(*levels != 0 ? *levels : FullMipCount(desc), 15));
}

} // namespace BT::UIL
