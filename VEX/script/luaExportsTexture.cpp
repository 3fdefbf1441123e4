// Texture tools for scripts that look at a texture's alpha: tight outlines
// around each frame of a particle sheet, with warnings about outlines that
// look wrong, and the box around a texture's visible texels.
#include "MOR/core/crDebug.h"
#include "MOR/fs/fsFileSystem.h"
#include "MOR/fs/fsMount.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/images/crImageLoad.h"
#include "MOR/images/crPixelConvert.h"
#include "MOR/images/crTextureAnalysis.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaExports.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace VEX {

namespace {

// Two script functions answer questions about a texture's alpha. The outline function opens a file
// under a fixed source folder, decodes it to BGRA, cuts it into a grid of frames and fits one
// outline to each frame, so reading, decoding and fitting must run in that order. It answers a
// table of outlines plus a warning or false. The box function hands its path and threshold
// straight to the image library and shares no state with the first.
constexpr char kTrimParticleTextureName[] = "VEX::l_TrimParticleTexture";
constexpr char kGetTextureBoundingBoxName[] = "VEX::l_GetTextureBoundingBox";
constexpr char kParticleSourceFolder[] = "svnAssets/Source/";
constexpr char kFailedToReadBlock[] = "Failed to read the block.";
constexpr char kSheetNeedsFrames[] = "columns and rows must be 1 or more";
constexpr char kTextureNotDecoded[] = "The texture could not be decoded";
constexpr char kAreaTooSmallWarning[] =
	"WARNING: Particle outline area too small (%.3f %%) for texture \"%s\" with alpha threshold %d.";
constexpr char kTransparentEdgeWarning[] =
	"WARNING: Particle diffuse texture (%s) contains %.1f %% of transparent edge areas (alpha lower than 4 %%) that "
	"can be removed by enabling alpha test or erasing them from the image's alpha channel.\n         It can improve "
	"the overall performance of drawing the particle system by providing a better fit of the particle texture.";
// Out of 255 this is about 3.9 %, which matches the 4 % named in the edge warning's text.
constexpr int32_t kEdgeThreshold = 10;
constexpr int32_t kTexCoordOne = 4096;

// A texture decoded to BGRA texels, alpha in the fourth byte.
struct AlphaTexels {
	std::vector<uint8_t> texels;
	int32_t width = 0, height = 0;

	// There is no range check, so x and y must lie on the texture. With a width of 4, texel (1, 2)
	// reads byte (2 * 4 + 1) * 4 + 3 = 39.
	uint8_t Alpha(int32_t x, int32_t y) const { return texels[(size_t(y) * size_t(width) + size_t(x)) * 4 + 3]; }
};

bool DecodeAlphaTexels(const std::vector<uint8_t>& file, AlphaTexels& out)
{
	MOR::TImageData decoded;
	MOR::DecodeImage(file.data(), file.size(), decoded);
	const void* src = decoded.level[0][0].pixels;
	// The sizes are tested before the casts to size_t below, where a negative one would turn into
	// a huge allocation.
	if (decoded.width <= 0 || decoded.height <= 0 || !src)
		return false;
	out.width = decoded.width;
	out.height = decoded.height;
	out.texels.resize(size_t(out.width) * size_t(out.height) * 4);
	// A null answer from the conversion means success. The output pitch is exactly width * 4, the
	// packing that Alpha() counts on.
	return MOR::ConvertPixels(out.width, out.height, uint32_t(decoded.format), decoded.level[0][0].pitch, src,
							  MOR::fmt_unorm8_bgra, out.width * 4, out.texels.data()) == nullptr;
}

} // namespace

int l_TrimParticleTexture(lua_State* L)
{
	const char* texture = nullptr;
	// Columns and rows start at 1, so a call that leaves them out treats the whole texture as one
	// frame.
	int32_t threshold = 0, columns = 1, rows = 1;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 4, 2, texture, threshold, columns, rows))
		return LuaFailWith(L, kTrimParticleTextureName, status, EFailResult::Nil);
	if (columns < 1 || rows < 1)
		return LuaFailWith(L, kTrimParticleTextureName, kSheetNeedsFrames, EFailResult::Nil);

	const std::string path = std::string(kParticleSourceFolder) + texture;
	MOR::RCPtr<MOR::IBlock> block;
	// A file that does not open gives the script no results, while a failed read below gives a
	// message as the only result.
	if (FS::OpenFile(block, path.c_str(), FS::ofRead) || !block)
		return 0;
	std::vector<uint8_t> file(size_t(block->GetSize()));
	if (block->Read(0, file.data(), file.size())) {
		lua_pushstring(L, kFailedToReadBlock);
		return 1;
	}
	AlphaTexels t;
	if (!DecodeAlphaTexels(file, t))
		return LuaFailWith(L, kTrimParticleTextureName, kTextureNotDecoded, EFailResult::Nil);

	// The comparison is strict: with threshold 0 every texel whose alpha is not zero counts as
	// visible.
	auto fit = [&](const MOR::TTexelRect& rect, int32_t alphaThreshold) {
		return MOR::FitTrimQuad([&](int32_t x, int32_t y) { return int32_t(t.Alpha(x, y)) > alphaThreshold; }, rect);
	};
	lua_createtable(L, columns * rows > 0 ? columns * rows : 0, 0);
	char warning[1024] = "";
	bool areaWarned = false, edgeWarned = false;
	lua_Integer k = 1;
	std::vector<MOR::Point> points;
	for (int32_t d = 0; d < rows; ++d)
		for (int32_t e = 0; e < columns; ++e) {
			// Both corners are inclusive, and each frame ends one texel before the next begins, so
			// uneven sizes leave no gaps. A width of 10 in 3 columns gives 0..2, 3..5 and 6..9.
			// The products are 64-bit so that they cannot overflow.
			const MOR::TTexelRect rect{int32_t(int64_t(e) * t.width / columns), int32_t(int64_t(d) * t.height / rows),
									   int32_t((int64_t(e) + 1) * t.width / columns) - 1,
									   int32_t((int64_t(d) + 1) * t.height / rows) - 1};
			const MOR::TTrimQuad quad = fit(rect, threshold);
			points.clear();
			// Outline points are relative to the whole sheet, not to their frame: x = 128 on a
			// texture 256 wide becomes 2048.
			for (const MOR::TTexel& p : quad.points)
				points.push_back({int32_t(int64_t(p.x) * kTexCoordOne / t.width),
								  int32_t(int64_t(p.y) * kTexCoordOne / t.height), MOR::nInvalidZ});
			LuaPushPoints(L, points);
			// Frames are numbered row by row from 1: with 4 columns, row 1 and column 2 (both from
			// 0) land at key 7.
			lua_rawseti(L, -2, k++);

			const double percent = double(quad.coverage) * 100.0;
			// A frame with no coverage is skipped here, so empty cells of a sheet do not warn. A
			// coverage of 0.0005 is 0.05 % and does.
			if (!areaWarned && quad.coverage > 0 && percent <= 0.1) {
				snprintf(warning, sizeof warning, kAreaTooSmallWarning, percent, texture, threshold);
				areaWarned = true;
			}
			// The second fit runs only for a threshold below 10 and stops after the first warning.
			// Coverage of 0.90 against 0.65 differs by 25 points, above the limit of 20.
			if (!edgeWarned && threshold < kEdgeThreshold) {
				const double edge = (double(quad.coverage) - double(fit(rect, kEdgeThreshold).coverage)) * 100.0;
				if (edge > 20.0) {
					snprintf(warning, sizeof warning, kTransparentEdgeWarning, texture, edge);
					edgeWarned = true;
				}
			}
		}
	// Both warnings share one buffer, so the script receives the one written last.
	if (areaWarned || edgeWarned)
		lua_pushstring(L, warning);
	else
		lua_pushboolean(L, 0);
	return 2;
}

int l_GetTextureBoundingBox(lua_State* L)
{
	const char* path = nullptr;
	int32_t threshold = 0;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 2, 1, path, threshold))
		return LuaFailWith(L, kGetTextureBoundingBoxName, status, EFailResult::Nil);
	LuaPushBox(L, MOR::GetTextureFileBoundingBox(path, threshold));
	return 1;
}

} // namespace VEX
