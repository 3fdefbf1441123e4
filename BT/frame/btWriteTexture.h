// The renderer's texture dump: a read-back of a GPU texture whose listener,
// on an "IO Task" worker once the frame's GPU work is done, writes the file
// the path's extension chooses: DDS (every slice), a cube LUT, EXR, or a
// picture (PNG, JPEG, TGA). Screenshots share the extension rule.
#pragma once
#include <string>

#include "BT/device/reGFXResource.h"
#include "BT/device/reRenderPass.h"

namespace BT {

class TSubmissionQueue;

// Records the read-back on the queue; the file is written later and the
// caller hears nothing of it. format is the target pixel format of the
// picture and EXR writers.
void WriteTexture(TSubmissionQueue* queue, const MOR::RCPtr<GFXResource>& texture, const std::string& path,
				  EDataFormat format);

// The text after the last '.' of the path's last part; null when the last
// part has no '.'.
const char* WrittenFileExtension(const std::string& path);

inline constexpr char kWriteTextureFailed[] = "Failed writing %s: %s";

// The listener of one WriteTexture call; it deletes itself once the file is
// written.
class TWriteTextureListener : public TDownloadPass::IListener {
public:
	TWriteTextureListener(std::string path, EDataFormat format) : m_path(std::move(path)), m_format(format) {}
	void OnRegionDone(TDownloadPass* pass, TDownloadRegion* region) override;

	std::string m_path;
	EDataFormat m_format;
};

} // namespace BT
