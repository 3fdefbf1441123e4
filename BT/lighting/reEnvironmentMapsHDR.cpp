// The HDR cubemap tools of the environment maps: capture, filtering and
// export of the authors' environment cubes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reResourceViews.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/lighting/btDeferred.h"
#include "BT/lighting/reEnvironmentMaps.h"
#include "BT/resources/reTexture.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "MOR/core/crSystem.h"
#include "MOR/fs/fsPath.h"
#include "MOR/images/crImageDDS.h"
#include "MOR/images/crImageSave.h"
#include "MOR/images/crPixelConvert.h"
#include "MOR/net/crBase64.h"
#include "VEX/script/luaCallback.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace BT {

// -1 means that no operation is requested; any other value is consumed by the next
// RunHDRCubemapOp, whether or not it names an operation.
VEX::LuaInt HDRCubemapProcess("bt.HDRCubemapProcess", -1);
VEX::LuaStr HDRCubemapSave("bt.HDRCubemapSave", "");
VEX::LuaStr HDRPanoPath("bt.HDRPanoPath", "");

namespace {

constexpr char kHDRDDSFailed[] = "[HDRCubemap] Unable to write hdr dds '%s' for writing: %s";
constexpr char kThumbnailNoTarget[] = "[Cubemap Thumbnail Export] Unable to create render target.";
constexpr char kThumbnailNoMap[] = "[Cubemap Thumbnail Export] Unable to map 2D image.";
constexpr char kThumbnailWriteFailed[] = "[Cubemap Thumbnail Export] Unable to wrie file '%s'";
constexpr char kHDRPathRefused[] = "[HDRCubemap] Refused output path '%s': %s";
constexpr char kPanoMissing[] = "[HDRCubemap] Panorama '%s' is not a loaded texture";

// Faces 3, 4, 5 above faces 0, 1, 2, at level 3: 64-texel cells.
constexpr int kThumbnailLayout[6][2] = {{0, 1}, {1, 1}, {2, 1}, {0, 0}, {1, 0}, {2, 0}};
constexpr int kThumbnailLevel = 3;
constexpr uint32_t kHDRCaptureFlags = 0x17, kHDRFilteredFlags = 0x04;
constexpr uint32_t kMaxHDRLevelEntries = 90;

// RunHDRCubemapOp makes both cubes together and ReleaseEnvironmentMaps drops them through
// GetHDRCubemaps.
HDRCubemaps s_hdrCubemaps;

bool HDRDebug() { return MOR::LogDebug.m_enabled; }

// The variant goes into the low flag word, which the rows of the shared define table are matched
// against. Without a shader cache the result is null, and HDRPass hands that on to the pass
// unchanged.
ProgramHandle* CubemapFilterProgram(uint64_t variant)
{
	ShaderCache* cache = Deferred::ProgramCache();
	if (!cache)
		return nullptr;
	ProgramKey key;
	key.flags[0] = variant;
	key.defines = EnvironmentMapDefines();
	key.name = MOR::StrID(kCubemapFilterShader);
	return cache->GetProgram(key, NeutralRenderStateKey());
}

// Uses the device's render target format when it has one and packed floats otherwise. Code that
// reads the cubes back must therefore take the format from the resource, as both SaveHDRDDS and
// CalculateSHCoefficient do.
MOR::RCPtr<GFXResource> CreateHDRCube(RenderDevice& device, uint32_t flags)
{
	GFXResourceDesc desc;
	desc.Init(kResourceCube);
	desc.m_flags = flags;
	desc.m_format = device.m_renderTargetFormat != MOR::fmt_invalid ? device.m_renderTargetFormat
																	 : EDataFormat(MOR::fmt_float_r11g11b10);
	desc.m_extent[0] = kHDRCubeSize;
	desc.m_extent[2] = kHDRCubeLevels;
	return device.CreateResource(desc);
}

// A graphics pass of the tools: layout 0, the source at root 3, the program.
MOR::RCPtr<TGraphicsPass> HDRPass(TSubmissionQueue& queue, const MOR::RCPtr<GFXResource>& source, uint64_t variant)
{
	// May be null when the graph makes no pass; every caller tests for that before binding a
	// target.
	MOR::RCPtr<TGraphicsPass> pass(static_cast<TGraphicsPass*>(queue.m_graph->CreateGraphicsPass()));
	if (!pass)
		return pass;
	pass->SetRootSignature(SlotsLayoutMiscGraphics);
	const TTextureViewDesc input(source);
	pass->SetTable(TableShaderResources, 3, pass->AddShaderResourceViews(&input, 1));
	pass->SetProgram(CubemapFilterProgram(variant));
	return pass;
}

// Can be called repeatedly on one pass: Prefilter and ConvertPanorama switch the target between
// draws. For a cube the slice is the face number.
void HDRTarget(TGraphicsPass& pass, const MOR::RCPtr<GFXResource>& resource, uint32_t level, uint32_t slice)
{
	TRenderTargetBinding target;
	target.m_resource = resource;
	target.m_mip = uint16_t(level);
	target.m_slice = uint16_t(slice);
	pass.SetTargets(0, pass.AddRenderTargets(&target, 1));
}

// Each call uploads a fresh buffer, so draws of the same pass can have different constants. The
// block is bound at root 1, and also at root 0 when vertexToo is set, as it is for the thumbnail
// sheet.
void HDRConstants(TSubmissionQueue& queue, TGraphicsPass& pass, const void* bytes, uint32_t size, bool vertexToo)
{
	const MOR::RCPtr<GFXResource> buffer = queue.UploadBuffer(bytes, size, kQueueGraphics);
	pass.SetRootConstantBuffer(1, TSubresourceBinding(buffer, 0, 0));
	if (vertexToo)
		pass.SetRootConstantBuffer(0, TSubresourceBinding(buffer, 0, 0));
}

// {the frame parameter buffer, the main scene's constants} at root 9.
void HDRFrameConstants(TGraphicsPass& pass)
{
	// Without an engine, main view or scene the entries are null buffers, but the table keeps its
	// two entries so that the order of the bindings does not shift.
	const RenderEngine* engine = g_RenderEngine.load();
	const TMainView* view = engine ? engine->m_mainView.get() : nullptr;
	const TSubresourceBinding buffers[2] = {
		TSubresourceBinding(view ? view->viewConstantBuffer : MOR::RCPtr<GFXResource>(), 0, 0),
		TSubresourceBinding(view && view->scene ? view->scene->constantBuffer : MOR::RCPtr<GFXResource>(), 0, 0),
	};
	pass.SetTable(TableConstantBuffers, 9, pass.AddConstantBuffers(buffers, 2));
}

// A script-given output path must stay inside the mounts.
bool HDROutputAllowed(const char* path)
{
	// The check yields null for an accepted path and an error text otherwise. The debug switch
	// decides only whether the refusal is logged, not whether it applies.
	const char* error = FS::CheckContainedPath(path);
	if (error && HDRDebug())
		MOR::LogDebug.Print(kHDRPathRefused, path, error);
	return !error;
}

// Draws the current screen image, or the back buffer when there is no screen texture, into level 0
// of one face. The lower levels are not touched and stay out of date until GenerateMips runs.
void CaptureInFace(TSubmissionQueue& queue, const MOR::RCPtr<GFXResource>& cube, uint32_t face)
{
	const RenderEngine* engine = g_RenderEngine.load();
	const MOR::RCPtr<GFXResource> source = engine ? (engine->m_screen ? engine->m_screen : engine->m_backBuffer)
												  : MOR::RCPtr<GFXResource>();
	if (!source)
		return;
	MOR::RCPtr<TGraphicsPass> pass = HDRPass(queue, source, CubemapFilterSSAA);
	if (!pass)
		return;
	HDRTarget(*pass, cube, 0, face);
	// Source texels per cube texel, taken from the widths: a screen 2048 wide gives 2048 / 512 =
	// 4. Resource kinds above the cube have no width to use here and get 1.
	const float scale = source->m_desc.m_kind > kResourceCube ? 1.0f
															 : float(source->m_desc.m_extent[0]) / float(kHDRCubeSize);
	HDRConstants(queue, *pass, &scale, sizeof scale, false);
	HDRFrameConstants(*pass);
	Deferred::DrawHelperMesh(pass.get(), 0, 1);
	// The queue gets an RCPtr of its own next to the local one. Both are made from the same raw
	// pointer, so the reference count has to live in the pass itself.
	queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
}

// ExportEnvLD and ExportEnvDFG: the filtered cube's levels from the capture
// cube; returns the size and level count to save.
void Prefilter(TSubmissionQueue& queue, const HDRCubemaps& cubes, bool dfg, int& size, int& count)
{
	// LD fills all 10 levels of the 6 faces, which makes 60 draws. DFG draws a single image into
	// level 2 of face 0, because that level is 512 >> 2 = 128 texels wide, the size it reports.
	const uint64_t variant = dfg ? CubemapFilterSpecularDFG : CubemapFilterSpecularLD;
	const int first = dfg ? 2 : 0, faces = dfg ? 1 : 6;
	// Both results are set before the pass is created, so the caller has valid numbers even when
	// the function returns early.
	count = dfg ? 1 : 10;
	size = dfg ? 128 : 512;
	MOR::RCPtr<TGraphicsPass> pass = HDRPass(queue, cubes.m_capture, variant);
	if (!pass)
		return;
	for (int i = first; i < first + count; ++i)
		for (int j = 0; j < faces; ++j) {
			HDRTarget(*pass, cubes.m_filtered, uint32_t(i), uint32_t(j));
			// The level is passed relative to the first one drawn: DFG draws into level 2 but
			// hands the shader level 0 of 1.
			const int32_t constants[4] = {i - first, j, count, size};
			HDRConstants(queue, *pass, constants, sizeof constants, false);
			Deferred::DrawHelperMesh(pass.get(), 0, 1);
		}
	queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
}

// Texture width and level count as SaveHDRDDS sees them.
void HDRTextureShape(const GFXResourceDesc& desc, uint32_t& width, uint32_t& levels)
{
	// A buffer counts as one level as wide as its first extent. Kinds above the cube become a
	// single texel, so the caller's level arithmetic still works on non-zero numbers.
	if (desc.m_kind == kResourceBuffer) {
		width = uint32_t(desc.m_extent[0]);
		levels = 1;
	} else if (desc.m_kind > kResourceCube) {
		width = levels = 1;
	} else {
		width = desc.m_extent[0];
		levels = ResourceMipCount(desc);
	}
}

// Writes the DDS file once the read-back is complete. SaveHDRDDS allocates it and hands it to the
// pass; it deletes itself at the end of OnPassDone, so it must be attached to one pass only and
// not be used after that.
class THDRDDSListener : public TDownloadPass::IListener {
public:
	THDRDDSListener(std::string path, const MOR::TImageHeader& header) : m_path(std::move(path)), m_header(header) {}

	void OnPassDone(TDownloadPass* pass, TDownloadRegion* const* regions, uint32_t count) override
	{
		// Regions beyond the limit are ignored. SaveHDRDDS refuses requests above the same limit,
		// so its own passes are not cut short.
		const uint32_t entries = std::min(count, kMaxHDRLevelEntries);
		std::vector<MOR::TImageLevel> levels(entries, MOR::TImageLevel{nullptr, 0});
		// The file needs every level of every face: a full cube expects 6 x 10 = 60 regions, and
		// one missing or unmapped region cancels the whole file.
		bool whole = entries == m_header.m_depth * uint32_t(m_header.m_levels);
		for (uint32_t i = 0; i < entries; ++i) {
			uint32_t rowPitch = 0, slicePitch = 0;
			const void* data = nullptr;
			if (regions[i]->m_readback && pass->MapRegion(regions[i], &rowPitch, &slicePitch, &data) == S_OK && data)
				levels[i] = {static_cast<uint8_t*>(const_cast<void*>(data)), rowPitch};
			else
				whole = false;
		}
		// A level that did not come back is not written as garbage.
		if (whole) {
			// The level table points straight into mapped memory, so the file has to be written
			// before the unmapping below.
			const char* error = MOR::SaveImageDDS(m_path.c_str(), m_header, levels.data());
			if (error && HDRDebug())
				MOR::LogDebug.Print(kHDRDDSFailed, m_path.c_str(), error);
		} else if (HDRDebug()) {
			MOR::LogDebug.Print(kHDRDDSFailed, m_path.c_str(), "read-back failed");
		}
		// A non-null pixel pointer marks the regions that were mapped, which also covers the case
		// where only some of them succeeded.
		for (uint32_t i = 0; i < entries; ++i)
			if (levels[i].m_pixels)
				pass->UnmapRegion(regions[i]);
		delete this;
	}

private:
	std::string m_path;
	MOR::TImageHeader m_header;
};

// Integrates the six faces read back by CalculateSHCoefficient and passes the result to the
// script. It owns itself and ends with OnPassDone. If any face is unusable the script callback is
// not called at all.
class TSHListener : public TDownloadPass::IListener {
public:
	explicit TSHListener(uint32_t format) : m_format(format) {}

	void OnPassDone(TDownloadPass* pass, TDownloadRegion* const* regions, uint32_t count) override
	{
		const uint64_t t0 = MOR::GetPreciseTicks(1000000);
		HDRFacePixels faces[6];
		const uint32_t k = std::min<uint32_t>(count, 6);
		// The first region sets the size that every face must have in both directions.
		uint32_t n = k ? regions[0]->m_width : 0;
		bool mapped[6] = {};
		for (uint32_t f = 0; f < k; ++f) {
			uint32_t rowPitch = 0, slicePitch = 0;
			const void* data = nullptr;
			mapped[f] = regions[f]->m_readback && regions[f]->m_width == n && regions[f]->m_height == n &&
						pass->MapRegion(regions[f], &rowPitch, &slicePitch, &data) == S_OK && data;
			if (!mapped[f]) {
				// Zero marks the whole result as failed. Later regions no longer match this size
				// and so are not mapped, while those already mapped are still released below.
				n = 0;
				continue;
			}
			faces[f] = {static_cast<const uint8_t*>(data), rowPitch};
		}
		float sh[27] = {};
		if (n)
			IntegrateSH9(faces, k, n, m_format, sh);
		// Unmapped only now, because the integration reads directly from the mapped rows.
		for (uint32_t f = 0; f < k; ++f)
			if (mapped[f])
				pass->UnmapRegion(regions[f]);
		if (n) {
			if (HDRDebug()) {
				MOR::LogDebug.Print("Spherical Harmonics Coefficients:\nRED        GREEN     BLUE");
				for (int i = 0; i < 9; ++i)
					MOR::LogDebug.Print("%9.6f %9.6f %9.6f", sh[i * 3], sh[i * 3 + 1], sh[i * 3 + 2]);
				MOR::LogDebug.Print("Calculated SH coefficients in: %3.6fs",
									double(MOR::GetPreciseTicks(1000000) - t0) / 1000000);
			}
			const std::string text = EncodeSH9(sh);
			VEX::LuaCallWriter("ExportEnvSH9Callback").String(text.data(), text.size());
		}
		delete this;
	}

private:
	uint32_t m_format;
};

// Saves the thumbnail sheet as a JPEG. It listens to a region and not to the pass, and deletes
// itself in OnRegionDone, so each region needs a listener of its own.
class TThumbnailListener : public TDownloadPass::IListener {
public:
	TThumbnailListener(std::string path, uint32_t format) : m_path(std::move(path)), m_format(format) {}

	void OnRegionDone(TDownloadPass* pass, TDownloadRegion* region) override
	{
		uint32_t rowPitch = 0, slicePitch = 0;
		const void* data = nullptr;
		if (region->m_readback && pass->MapRegion(region, &rowPitch, &slicePitch, &data) == S_OK && data) {
			// The mapped row pitch is passed on because rows read back from the GPU can be padded
			// beyond width x 4 bytes.
			const char* error = MOR::SaveImageJPG(m_path.c_str(), data, int32_t(region->m_width),
												  int32_t(region->m_height), int32_t(rowPitch), m_format,
												  MOR::fmt_unorm8_c3, 75);
			if (error && HDRDebug())
				MOR::LogDebug.Print(kThumbnailWriteFailed, m_path.c_str());
			pass->UnmapRegion(region);
		} else if (HDRDebug()) {
			MOR::LogDebug.Print(kThumbnailNoMap);
		}
		delete this;
	}

private:
	std::string m_path;
	uint32_t m_format;
};

// The solid angle of a texel: E at its four corners.
double SHCornerArea(double x, double y) { return std::atan2(x * y, std::sqrt(x * x + y * y + 1)); }
// Combines the corner values like a summed-area table: the two mixed corners are subtracted. (u,
// v) is the texel centre on a face spanning -1 to 1 and h is half a texel. With n = 1 the centre
// is 0 and h is 1, and each corner contributes pi / 6, giving 2 pi / 3, exactly a sixth of the
// sphere.
double SHTexelSolidAngle(double u, double v, double h)
{
	return SHCornerArea(u - h, v - h) - SHCornerArea(u - h, v + h) - SHCornerArea(u + h, v - h) +
		   SHCornerArea(u + h, v + h);
}

// Faces 0 to 5 look along +x, -x, +y, -y, +z and -z, with u growing along a row and v from row to
// row. One component is always 1 or -1, so the length is at least 1 and the division cannot fail.
// The centre of face 0 gives (1, 0, 0).
void SHFaceDirection(uint32_t face, float u, float v, float (&d)[3])
{
	float x, y, z;
	switch (face) {
	case 0: x = 1, y = -v, z = -u; break;
	case 1: x = -1, y = -v, z = u; break;
	case 2: x = u, y = 1, z = v; break;
	case 3: x = u, y = -1, z = -v; break;
	case 4: x = u, y = -v, z = 1; break;
	default: x = -u, y = -v, z = -1; break;
	}
	const float length = std::sqrt(x * x + y * y + z * z);
	d[0] = x / length, d[1] = y / length, d[2] = z / length;
}

// Adds colour x Y_k(d) x w to the 27 sums.
inline void SHAccumulate(double (&sums)[27], const float (&d)[3], const float* colour, double w)
{
	const double x = d[0], y = d[1], z = d[2];
	// The order and signs are those ConvertSHToIrradiance expects. Changing one entry here without
	// its counterpart there would mirror or swap parts of the lighting.
	const double basis[9] = {0.282095,           -0.488603 * y,     0.488603 * z,
							 -0.488603 * x,      1.092548 * x * y,  -1.092548 * y * z,
							 0.315392 * (3 * z * z - 1), -1.092548 * x * z, 0.546274 * (x * x - y * y)};
	for (int k = 0; k < 9; ++k) {
		const double b = basis[k] * w;
		sums[k * 3] += colour[0] * b;
		sums[k * 3 + 1] += colour[1] * b;
		sums[k * 3 + 2] += colour[2] * b;
	}
}

// Applies the cosine lobe per band, divided by pi: 1 for coefficient 0, 2/3 for 1 to 3 and 1/4 for
// 4 to 8. A uniform white cube sums to 0.282095 x 4 pi = 3.5449 in coefficient 0, and
// ConvertSHToIrradiance multiplies that by 0.282095 again, which gives an irradiance term of 1.
void SHFinish(const double (&sums)[27], float (&out)[27])
{
	for (int k = 0; k < 9; ++k) {
		const double band = k == 0 ? 1.0 : k <= 3 ? 2.0 / 3.0 : 0.25;
		for (int c = 0; c < 3; ++c)
			out[k * 3 + c] = float(sums[k * 3 + c] * band);
	}
}

// The capture cube's packed floats decoded through tables of every 11- and
// 10-bit code, filled by the general converter so that the values are its own.
struct R11G11B10Table {
	float m_eleven[2048], m_ten[1024];
	R11G11B10Table()
	{
		const MOR::TDataFormatInfo& packed = MOR::GetDataFormatInfo(MOR::fmt_float_r11g11b10);
		const MOR::TDataFormatInfo& rgba = MOR::GetDataFormatInfo(MOR::fmt_float32_c4);
		for (uint32_t code = 0; code < 2048; ++code) {
			// One texel tests two channels: the code sits in the low 11 bits for red and, if it
			// fits in 10 bits, also in the top 10 for blue. Code 5 becomes 5 | 5 << 22. Green has
			// the same 11-bit layout as red and shares its table.
			const uint32_t texel = code | (code < 1024 ? code << 22 : 0);
			float decoded[4];
			MOR::ConvertImageRows(1, rgba, decoded, packed, &texel);
			m_eleven[code] = decoded[0];
			if (code < 1024)
				m_ten[code] = decoded[2];
		}
	}
	// Writes four floats per texel, with alpha 1, so out needs room for 4 x count values.
	void DecodeRow(const uint8_t* texels, uint32_t count, float* out) const
	{
		for (uint32_t i = 0; i < count; ++i) {
			uint32_t texel;
			// Copied bytewise because the row pointer has no guaranteed alignment for a 32-bit
			// read.
			std::memcpy(&texel, texels + size_t(i) * 4, 4);
			out[i * 4] = m_eleven[texel & 0x7FF];
			out[i * 4 + 1] = m_eleven[(texel >> 11) & 0x7FF];
			out[i * 4 + 2] = m_ten[texel >> 22];
			out[i * 4 + 3] = 1;
		}
	}
};

// Built on the first call and kept. The language guarantees that concurrent first calls construct
// it once.
const R11G11B10Table& GetR11G11B10Table()
{
	static const R11G11B10Table table;
	return table;
}

} // namespace

HDRCubemaps& GetHDRCubemaps() { return s_hdrCubemaps; }

// Halves the width until it fits the wanted size. Width 512 with 10 levels, size 128 and count 1
// gives first 2, count 1. Size 0 ends as well, since the width reaches 0 after 10 halvings;
// nothing is then left of 10 levels and the count is 0.
HDRSavedLevels SaveHDRDDSLevels(uint32_t width, uint32_t levels, uint32_t size, uint32_t count)
{
	uint32_t n = 0;
	while (width > size) {
		width /= 2;
		++n;
	}
	HDRSavedLevels out;
	out.m_first = n;
	const uint32_t available = levels > n ? levels - n : 0;
	out.m_count = count ? std::min(count, available) : available;
	return out;
}

// Records a read-back of the chosen levels; the file appears only when THDRDDSListener is called
// later. The texture is taken to be square, and size should be the width of one of its levels
// because it goes into the header as it is. The calls here use 512 and 128.
void SaveHDRDDS(TSubmissionQueue* queue, MOR::RCPtr<GFXResource> texture, const char* path, int size, int count)
{
	if (!queue || !queue->m_graph || !texture || !path)
		return;
	uint32_t width = 0, levels = 0;
	HDRTextureShape(texture->m_desc, width, levels);
	const HDRSavedLevels saved = SaveHDRDDSLevels(width, levels, uint32_t(std::max(size, 0)), uint32_t(std::max(count, 0)));
	const bool cube = texture->m_desc.m_kind == kResourceCube;
	MOR::TImageHeader header;
	header.m_width = header.m_height = uint32_t(std::max(size, 0));
	header.m_depth = cube ? 6 : 1;
	header.m_levels = int8_t(std::min<uint32_t>(saved.m_count, MOR::kMaxDDSLevels));
	header.m_format = uint32_t(texture->m_desc.m_format);
	header.m_flags = cube ? MOR::kImageCube : 0;
	// No level to save, or more than the listener can hold, ends the export before anything is
	// recorded.
	if (!header.m_levels || header.m_depth * uint32_t(header.m_levels) > kMaxHDRLevelEntries)
		return;
	MOR::RCPtr<TDownloadPass> pass(static_cast<TDownloadPass*>(queue->m_graph->CreateDownloadPass(kQueueGraphics)));
	if (!pass)
		return;
	// Face by face, and within a face from the largest level down. The listener hands the regions
	// to the DDS writer in this same order, so the loops must not be exchanged.
	for (uint32_t f = 0; f < header.m_depth; ++f)
		for (uint32_t j = saved.m_first; j < saved.m_first + uint32_t(header.m_levels); ++j) {
			TDownloadRegion region;
			region.m_resource = texture;
			region.m_mip = j;
			region.m_z = f;
			region.m_depth = 1;
			pass->AddRegion(region);
		}
	// Created after the last early return, because only the finished pass leads to its deletion.
	// It copies the path, whose buffer belongs to the caller and may be gone when the data
	// arrives.
	pass->m_listener = new THDRDDSListener(path, header);
	queue->AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
}

// Returns at once; the coefficients arrive later through TSHListener. A negative level is read as
// 0.
void CalculateSHCoefficient(TSubmissionQueue* queue, int level, GFXResource* cube)
{
	if (!cube || !queue || !queue->m_graph)
		return;
	MOR::RCPtr<TDownloadPass> pass(static_cast<TDownloadPass*>(queue->m_graph->CreateDownloadPass(kQueueGraphics)));
	if (!pass)
		return;
	// The regions must be added in face order, since the integration derives a texel's direction
	// from the position of its region.
	for (uint32_t f = 0; f < 6; ++f) {
		TDownloadRegion region;
		region.m_resource = MOR::RCPtr<GFXResource>(cube);
		region.m_mip = uint32_t(std::max(level, 0));
		region.m_z = f;
		region.m_depth = 1;
		pass->AddRegion(region);
	}
	pass->m_listener = new TSHListener(uint32_t(cube->m_desc.m_format));
	queue->AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
}

// A face with a negative column or row is left out and the remaining cells are packed without
// gaps. The sheet reaches to the highest column and row in use: kThumbnailLayout gives 6 cells on
// 3 columns and 2 rows.
HDRThumbnailCells LayoutThumbnail(const int (&layout)[6][2])
{
	HDRThumbnailCells out;
	for (int32_t face = 0; face < 6; ++face) {
		const int column = layout[face][0], row = layout[face][1];
		if (column < 0 || row < 0)
			continue;
		int32_t* cell = out.m_cells[out.m_count++];
		cell[0] = column, cell[1] = row, cell[2] = face;
		out.m_columns = std::max(out.m_columns, column + 1);
		out.m_rows = std::max(out.m_rows, row + 1);
	}
	return out;
}

void ExportThumbnail(TSubmissionQueue* queue, MOR::RCPtr<GFXResource> cube, const char* path, const int (&layout)[6][2],
					 int level)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!queue || !queue->m_graph || !cube || !path)
		return;
	const HDRThumbnailCells cells = LayoutThumbnail(layout);
	// Level 3 of a 512 cube gives 64-texel cells, hence a 192 x 128 sheet for the default layout.
	// The clamp keeps the shift count in its defined range.
	const uint32_t cell = cube->m_desc.m_extent[0] >> uint32_t(std::clamp(level, 0, 31));
	GFXResourceDesc desc;
	desc.Init(kResourceTexture2D);
	desc.m_format = MOR::fmt_unorm8_bgra;
	desc.m_flags = kHDRFilteredFlags;
	desc.m_extent[0] = uint32_t(cells.m_columns) * cell;
	desc.m_extent[1] = uint32_t(cells.m_rows) * cell;
	// A layout without placed faces or a cell size of 0 makes an extent 0, and no sheet is
	// created.
	MOR::RCPtr<GFXResource> sheet =
		device && desc.m_extent[0] && desc.m_extent[1] ? device->CreateResource(desc) : MOR::RCPtr<GFXResource>();
	if (!sheet) {
		if (HDRDebug())
			MOR::LogDebug.Print(kThumbnailNoTarget);
		return;
	}
	// Cleared first because a layout need not cover every cell. The queue must then hold the
	// clear, the drawing and the read-back in this order.
	queue->AddPass(MOR::RCPtr<TRenderPass>(queue->m_graph->CreateClearPass(sheet, kQueueGraphics)));
	MOR::RCPtr<TGraphicsPass> pass = HDRPass(*queue, cube, CubemapFilterThumbnail);
	if (!pass)
		return;
	HDRTarget(*pass, sheet, 0, 0);
	struct {
		int32_t level, cell, columns, rows;
		int32_t entries[6][4];
	} constants{};
	// Four ints followed by six entries of four: 16 + 96 bytes. Each cell fills three ints of its
	// entry and the fourth stays 0 from the initialisation.
	static_assert(sizeof constants == 112);
	constants.level = level, constants.cell = int32_t(cell);
	constants.columns = cells.m_columns, constants.rows = cells.m_rows;
	for (int32_t i = 0; i < cells.m_count; ++i)
		std::copy(cells.m_cells[i], cells.m_cells[i] + 3, constants.entries[i]);
	HDRConstants(*queue, *pass, &constants, sizeof constants, true);
	HDRFrameConstants(*pass);
	Deferred::DrawHelperMesh(pass.get(), 0, cells.m_count);
	queue->AddPass(MOR::RCPtr<TRenderPass>(pass.get()));

	MOR::RCPtr<TDownloadPass> download(
		static_cast<TDownloadPass*>(queue->m_graph->CreateDownloadPass(kQueueGraphics)));
	if (!download)
		return;
	TDownloadRegion region;
	region.m_resource = sheet;
	// The format given here must be the one the sheet was created with, as the listener interprets
	// the bytes by it.
	region.m_listener = new TThumbnailListener(path, MOR::fmt_unorm8_bgra);
	download->AddRegion(region);
	queue->AddPass(MOR::RCPtr<TRenderPass>(download.get()));
}

void ConvertPanorama(TSubmissionQueue* queue, GFXResource* cube)
{
	if (!queue || !queue->m_graph || !cube)
		return;
	const std::string path = HDRPanoPath.m_value;
	// An empty path is not looked up; it takes the same way out as a texture that is not loaded,
	// with a debug message.
	const MOR::HResourceID id = path.empty() ? 0 : MOR::GetResourceManager().GetResourceID(path.c_str(), true);
	MOR::TResourceReference<> reference;
	if (id)
		MOR::TResourceReference<>::FromId(id, reference);
	// Only a texture already on the GPU is drawn; its size is then known.
	const auto* texture = dynamic_cast<const TTexture*>(reference.Get());
	const MOR::RCPtr<GFXResource> source = texture ? texture->GetGPUTexture() : MOR::RCPtr<GFXResource>();
	if (!source) {
		if (HDRDebug())
			MOR::LogDebug.Print(kPanoMissing, path.c_str());
		return;
	}
	MOR::RCPtr<TGraphicsPass> pass = HDRPass(*queue, source, CubemapFilterConvertPano);
	if (!pass)
		return;
	// One pass draws all six faces, giving each its own target and constants. Only level 0 is
	// written, so the other levels need GenerateMips afterwards.
	for (int32_t i = 0; i < 6; ++i) {
		HDRTarget(*pass, MOR::RCPtr<GFXResource>(cube), 0, uint32_t(i));
		const int32_t constants[2] = {int32_t(source->m_desc.m_extent[0]), i};
		HDRConstants(*queue, *pass, constants, sizeof constants, false);
		Deferred::DrawHelperMesh(pass.get(), 0, 1);
	}
	queue->AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
}

// Runs at most one operation per call. The request is cleared at the end even when the operation
// could not be recorded, so a failure is not repeated every frame and the script has to ask again.
void RunHDRCubemapOp(TSubmissionQueue& queue)
{
	const int64_t op = HDRCubemapProcess.m_value;
	if (op == -1)
		return;
	HDRCubemaps& cubes = s_hdrCubemaps;
	// If either cube is missing both are made anew, which also discards the contents of the
	// surviving one.
	if (!cubes.m_capture || !cubes.m_filtered)
		if (RenderDevice* device = g_RenderDevice.load()) {
			cubes.m_capture = CreateHDRCube(*device, kHDRCaptureFlags);
			cubes.m_filtered = CreateHDRCube(*device, kHDRFilteredFlags);
		}
	// A copy, taken before the setting is cleared below.
	const std::string save = HDRCubemapSave.m_value;
	if (cubes.m_capture && cubes.m_filtered && queue.m_graph) {
		switch (op) {
		case 0: case 1: case 2: case 3: case 4: case 5:
			CaptureInFace(queue, cubes.m_capture, uint32_t(op));
			break;
		// Captures and the panorama write level 0 only, so a script has to request this before
		// exporting the cubemap, which saves all levels, or the thumbnail, which uses level 3.
		case HDRGenerateMips:
			queue.AddPass(MOR::RCPtr<TRenderPass>(queue.m_graph->CreateMipGenPass(cubes.m_capture, kQueueGraphics)));
			break;
		case HDRExportCubemap:
			if (!save.empty() && HDROutputAllowed(save.c_str()))
				SaveHDRDDS(&queue, cubes.m_capture, save.c_str(), int(kHDRCubeSize), int(kHDRCubeLevels));
			break;
		case HDRExportThumbnail:
			if (!save.empty() && HDROutputAllowed(save.c_str()))
				ExportThumbnail(&queue, cubes.m_capture, save.c_str(), kThumbnailLayout, kThumbnailLevel);
			break;
		case HDRConvertPano:
			ConvertPanorama(&queue, cubes.m_capture.get());
			if (!HDRPanoPath.m_value.empty())
				HDRPanoPath.Set("");
			break;
		// Integrates the full-size level 0, so it does not depend on GenerateMips.
		case HDRExportEnvSH9: CalculateSHCoefficient(&queue, 0, cubes.m_capture.get()); break;
		case HDRExportEnvLD:
		case HDRExportEnvDFG: {
			int size = 0, count = 0;
			// Must be queued before the save, which reads back the levels this draws and needs the
			// size and count it returns.
			Prefilter(queue, cubes, op == HDRExportEnvDFG, size, count);
			if (HDROutputAllowed(save.c_str()))
				SaveHDRDDS(&queue, cubes.m_filtered, save.c_str(), size, count);
			break;
		}
		default: break;
		}
	}
	HDRCubemapProcess.Set(-1);
	if (!HDRCubemapSave.m_value.empty())
		HDRCubemapSave.Set("");
}

// Sums colour x basis x solid angle over all texels, one converted row at a time. n must not be 0,
// and faces must be in cube order because the index selects the direction. Sums are kept in
// double, as a 512 cube adds more than 1.5 million texels.
void IntegrateSH9(const HDRFacePixels* faces, uint32_t faceCount, uint32_t n, uint32_t format, float (&out)[27])
{
	const MOR::TDataFormatInfo& source = MOR::GetDataFormatInfo(format);
	const MOR::TDataFormatInfo& rgba = MOR::GetDataFormatInfo(MOR::fmt_float32_c4);
	// The texel grid is the same on every face: one table of solid angles
	// and of the (u, v) each texel reads.
	const double h = 1.0 / n;
	// For n = 4 the centres lie at -0.75, -0.25, 0.25 and 0.75 and h is 0.25. A table of n x n
	// angles replaces six times as many evaluations of four arc tangents.
	std::vector<double> angles(size_t(n) * n);
	std::vector<float> coords(n);
	for (uint32_t i = 0; i < n; ++i)
		coords[i] = float(2 * (i + 0.5) / n - 1);
	for (uint32_t r = 0; r < n; ++r) {
		const double v = 2 * (r + 0.5) / n - 1;
		for (uint32_t c = 0; c < n; ++c)
			angles[size_t(r) * n + c] = SHTexelSolidAngle(2 * (c + 0.5) / n - 1, v, h);
	}
	std::vector<float> row(size_t(n) * 4);
	const bool packed = format == MOR::fmt_float_r11g11b10;
	// Packed floats take the lookup path. Its entries come from the general converter, so both
	// paths yield the same colours.
	const R11G11B10Table* table = packed ? &GetR11G11B10Table() : nullptr;
	double sums[27] = {};
	for (uint32_t f = 0; f < faceCount; ++f)
		for (uint32_t r = 0; r < n; ++r) {
			const uint8_t* texels = faces[f].m_data + size_t(r) * faces[f].m_pitch;
			if (table)
				table->DecodeRow(texels, n, row.data());
			else
				MOR::ConvertImageRows(int32_t(n), rgba, row.data(), source, texels);
			for (uint32_t c = 0; c < n; ++c) {
				float d[3];
				SHFaceDirection(f, coords[c], coords[r], d);
				SHAccumulate(sums, d, &row[size_t(c) * 4], angles[size_t(r) * n + c]);
			}
		}
	SHFinish(sums, out);
}

void IntegrateSH9Literal(const HDRFacePixels* faces, uint32_t faceCount, uint32_t n, uint32_t format,
						 float (&out)[27])
{
	const MOR::TDataFormatInfo& source = MOR::GetDataFormatInfo(format);
	const MOR::TDataFormatInfo& rgba = MOR::GetDataFormatInfo(MOR::fmt_float32_c4);
	// Bytes per texel, needed to step along a row. It assumes formats that store each texel
	// separately in whole bytes.
	const uint32_t bytes = uint32_t(std::max(source.m_bits, 8) / 8);
	double sums[27] = {};
	for (uint32_t f = 0; f < faceCount; ++f)
		for (uint32_t r = 0; r < n; ++r)
			for (uint32_t c = 0; c < n; ++c) {
				const double u = 2 * (c + 0.5) / n - 1, v = 2 * (r + 0.5) / n - 1, h = 1.0 / n;
				const double w = SHTexelSolidAngle(u, v, h);
				float d[3];
				SHFaceDirection(f, float(u), float(v), d);
				float colour[4];
				MOR::ConvertImageRows(1, rgba, colour, source,
									  faces[f].m_data + size_t(r) * faces[f].m_pitch + size_t(c) * bytes);
				// Texels are added in the same order as in IntegrateSH9, so the rounding of the
				// sums does not differ between the two.
				SHAccumulate(sums, d, colour, w);
			}
	SHFinish(sums, out);
}

// The 27 floats are encoded as they lie in memory, so a reader must use the same byte order. 108
// bytes divide evenly by 3 and give 144 characters without padding.
std::string EncodeSH9(const float (&sh)[27])
{
	static_assert(sizeof sh == 108);
	return MOR::Base64EncodeToString(sh, sizeof sh);
}

// The numbers repeat EHDRCubemapOp and the cases of RunHDRCubemapOp; an operation added there
// needs an entry here before scripts can name it.
void RegisterHDRCubemapOps(lua_State* L)
{
	static constexpr std::pair<const char*, int> kOps[] = {
		{"CaptureInFace0", 0}, {"CaptureInFace1", 1},  {"CaptureInFace2", 2},   {"CaptureInFace3", 3},
		{"CaptureInFace4", 4}, {"CaptureInFace5", 5},  {"GenerateMips", 6},     {"ExportCubemap", 7},
		{"ExportThumbnail", 8}, {"ConvertPano", 9},    {"ExportEnvSH9", 10},    {"ExportEnvLD", 11},
		{"ExportEnvDFG", 12},
	};
	VEX::LuaGetGlobalTable(L, "HDRCubemapOps");
	for (const auto& [name, value] : kOps) {
		// The value is pushed above the table, which is why the table is at -2; setting the field
		// removes the value again. The final pop takes the table itself off and leaves the stack
		// as it was.
		lua_pushinteger(L, value);
		lua_setfield(L, -2, name);
	}
	lua_pop(L, 1);
}

namespace {

VEX::LuaModuleRegistration s_hdrCubemapLuaModule("reEnvironmentMaps", RegisterHDRCubemapOps);

// Constructed during static initialisation, this connects the tools to the frame, which calls
// RunHDRCubemapOp through the function pointer.
struct HDRFeatureHooks {
	HDRFeatureHooks()
	{
		g_FrameFeatures.m_recordEnvironmentMapPost = [](TSubmissionQueue& queue) { RunHDRCubemapOp(queue); };
	}
} const s_hdrFeatureHooks;

} // namespace

} // namespace BT
