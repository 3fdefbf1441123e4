/*
 * Queues a GPU read-back of a texture and later encodes the bytes it brings back into a file.
 * WriteTexture puts a heap-allocated listener, which carries the path and format, on a download
 * pass; when the region arrives, OnRegionDone picks an encoder by extension, maps the region,
 * writes, unmaps and logs an error if there was one. The mapped bytes are usable only between
 * MapRegion and UnmapRegion, so each encoder runs to its end inside that span.
 */
#include "BT/frame/btWriteTexture.h"

#include <strings.h>

#include <vector>

#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "MOR/core/crDebug.h"
#include "MOR/fs/fsPath.h"
#include "MOR/images/crCubeLUT.h"
#include "MOR/images/crImageDDS.h"
#include "MOR/images/crImageSave.h"
#include "MOR/images/reReadbackDesc.h"
#include "MOR/tasks/crTask.h"

namespace BT {

namespace {

bool WriteTextureExtensionIs(const char* extension, const char* name) { return strcasecmp(extension, name) == 0; }

// A file written through the mounts by a writer that takes an open file.
template <class Write>
const char* WriteTextureThroughMounts(const std::string& path, Write write)
{
	FS::SavingFile file;
	if (const char* error = file.Open(path.c_str(), FS::ofWrites))
		return error;
	// The writer's result goes through Finish, so the error returned covers both the encoding and
	// the closing of the file.
	return file.Finish(write(file.File()));
}

} // namespace

const char* WrittenFileExtension(const std::string& path)
{
	// The search runs backwards and stops at the first separator: "a.b/c.PNG" gives "PNG", while
	// "a.b/c" gives null. The result points into path's own buffer, so it must not outlive the
	// string or a change to it.
	for (size_t i = path.size(); i-- > 0;) {
		if (path[i] == '/' || path[i] == '\\')
			return nullptr;
		if (path[i] == '.')
			return path.c_str() + i + 1;
	}
	return nullptr;
}

void WriteTexture(TSubmissionQueue* queue, const MOR::RCPtr<GFXResource>& texture, const std::string& path,
				  EDataFormat format)
{
	if (!queue || !queue->m_graph)
		return;
	auto* listener = new TWriteTextureListener(path, format);
	MOR::RCPtr<TDownloadPass> pass(static_cast<TDownloadPass*>(queue->m_graph->CreateDownloadPass(kQueueGraphics)));
	// Without a pass no callback will come, and the callback is what normally deletes the
	// listener, so it is deleted here.
	if (!pass) {
		delete listener;
		return;
	}
	pass->m_listenerQueue = &MOR::IOTasks;
	TDownloadRegion region;
	region.m_resource = texture;
	region.m_listener = listener;
	pass->AddRegion(region);
	queue->AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
}

void TWriteTextureListener::OnRegionDone(TDownloadPass* pass, TDownloadRegion* region)
{
	// The mapped bytes belong to the read-back resource, so its format describes them; the source
	// texture is only the fallback.
	const GFXResource* source = region->m_readback ? region->m_readback.get() : region->m_resource.get();
	const uint32_t sourceFormat = source ? uint32_t(source->m_desc.m_format) : 0;
	const int32_t width = int32_t(region->m_width), height = int32_t(region->m_height);
	const uint32_t slices = std::max<uint32_t>(region->m_depth, 1);

	const char* extension = WrittenFileExtension(m_path);
	// Script-given paths are kept inside the mounts.
	const char* error = extension ? FS::CheckContainedPath(m_path.c_str()) : nullptr;
	uint32_t rowPitch = 0, slicePitch = 0;
	const void* data = nullptr;
	const bool mapped = extension && !error && region->m_readback &&
						pass->MapRegion(region, &rowPitch, &slicePitch, &data) == S_OK && data;
	if (mapped) {
		const auto* bytes = static_cast<const uint8_t*>(data);
		if (WriteTextureExtensionIs(extension, "dds")) {
			BT::TReadbackDesc desc;
			desc.m_width = width;
			desc.m_height = height;
			desc.m_depth = int32_t(slices);
			desc.m_format = int32_t(sourceFormat);
			// Slices lie slicePitch bytes apart: with a pitch of 4096, slice 2 starts at byte
			// 8192.
			for (uint32_t j = 0; j < slices; ++j)
				desc.m_entries.push_back({int32_t(rowPitch), bytes + size_t(j) * slicePitch});
			error = MOR::SaveTextureDDS(m_path.c_str(), desc);
		} else if (WriteTextureExtensionIs(extension, "cube")) {
			MOR::TImageHeader header;
			header.m_width = uint32_t(width);
			header.m_height = uint32_t(height);
			header.m_depth = slices;
			header.m_format = sourceFormat;
			header.m_levels = 1;
			std::vector<MOR::TImageLevel> levels(slices);
			for (uint32_t j = 0; j < slices; ++j)
				levels[j] = {const_cast<uint8_t*>(bytes) + size_t(j) * slicePitch, rowPitch};
			error = WriteTextureThroughMounts(
				m_path, [&](MOR::IBlock* file) { return MOR::SaveCubeLUT(file, header, levels.data()); });
		} else if (WriteTextureExtensionIs(extension, "exr")) {
			error = WriteTextureThroughMounts(m_path, [&](MOR::IBlock* file) {
				return MOR::SaveImageEXR(file, bytes, width, height, int32_t(rowPitch), sourceFormat,
										 uint32_t(m_format));
			});
		} else if (WriteTextureExtensionIs(extension, "png") || WriteTextureExtensionIs(extension, "jpg") ||
				   WriteTextureExtensionIs(extension, "jpeg") || WriteTextureExtensionIs(extension, "tga")) {
			error = MOR::SaveImage(m_path.c_str(), bytes, width, height, int32_t(rowPitch), sourceFormat,
								   uint32_t(m_format));
		}
		pass->UnmapRegion(region);
	}
	if (error && MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print(kWriteTextureFailed, m_path.c_str(), error);
	// This must stay last, since the log line above still reads m_path.
	delete this;
}

} // namespace BT
