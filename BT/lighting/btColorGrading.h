// Colour grading: the one 3D look-up table the post-process graph reads
// through "#ColorGradingLUT". It holds the identity until the scene names a
// LUT texture, then cross-fades from the LUT graded with before to the new one
// over the requested time, rewriting the table only on frames whose blend
// changes. All LUT work is done by compute variants of "ColorGrading.fx", in
// the colour space and transfer function the renderer started with.
#pragma once
#include <atomic>
#include <cstdint>

#include "BT/device/reGFXResource.h"
#include "BT/resources/crResource.h"

struct lua_State;

namespace BT {

struct ShaderDefine;
class ProgramHandle;
class TSubmissionQueue;

inline constexpr char kColorGradingShader[] = "ColorGrading.fx";

enum EColorSpace : int32_t {
	ColorSpaceRec709 = 0,
	ColorSpaceRec2020,
	ColorSpaceDCIP3,
	ColorSpaceAdobeRGB,
	ColorSpaceCount,
};

enum EColorGamma : int32_t {
	ColorGammaLinear = 0,
	ColorGammaPQ,
	ColorGammaHLG,
	ColorGammaFLog,
	ColorGammaSLog3,
	ColorGammaCount,
};

// The program modes, the low bits of the variant word.
enum EColorGradingMode : uint32_t {
	ColorGradingUpdate = 0,
	ColorGradingProcess = 1,
	ColorGradingGenerateIdentity = 2,
	ColorGradingExportToneMapping = 3,
};

// Null outside the tables.
const char* ColorSpaceName(int64_t index);
const char* ColorGammaName(int64_t index);

const ShaderDefine* ColorGradingDefines();
// mode | space << 32 | gamma << 64, as the two words of a program key.
void ColorGradingVariant(uint32_t mode, int64_t space, int64_t gamma, uint64_t (&flags)[2]);

// What the frame asks of the grading: the LUT texture's resource id (0 for
// none), a serial that changes with every request, and the transition's
// start and length on the clock of now (length 0: at once).
struct ColorGradingRequest {
	MOR::HResourceID id = 0;
	int32_t serial = 0;
	int32_t start = 0;
	int32_t duration = 0;
	int32_t now = 0;
};

class ColorGrading {
public:
	// Finds the four programs, makes the LUT texture, records the identity
	// into it and binds it to "#ColorGradingLUT".
	void Init(TSubmissionQueue& queue);
	// Follows the request and rewrites the LUT when the blend changes.
	void Update(TSubmissionQueue& queue, const ColorGradingRequest& request);

	void RecordIdentity(TSubmissionQueue& queue, const MOR::RCPtr<GFXResource>& target);
	void RecordProcess(TSubmissionQueue& queue, const MOR::RCPtr<GFXResource>& target,
					   const MOR::RCPtr<GFXResource>& source);
	void RecordExportToneMapping(TSubmissionQueue& queue, const MOR::RCPtr<GFXResource>& target);

	// A reloaded texture that either LUT holds forces the next rewrite.
	void OnResourceReloaded(MOR::ResourceEntry& entry);

	ProgramHandle* m_programs[4] = {};
	MOR::TResourceReference<> m_previousLUT;
	MOR::TResourceReference<> m_currentLUT;
	MOR::RCPtr<GFXResource> m_lut;
	int32_t m_serial = 0;
	// The blend last written; -1 forces a rewrite. Resource reloads set it
	// from the loading threads.
	std::atomic<float> m_blend{0.0f};
};

// ImportColorGradingLUT(size, outputPath, sourcePath) and
// ExportToneMappingLUT(size, outputPath): each writes an N^3 LUT file on a
// later frame (the import once its source has loaded).
int l_ImportColorGradingLUT(lua_State* L);
int l_ExportToneMappingLUT(lua_State* L);

// The four script functions, and the
// colour-space and gamma constants in "const".
void RegisterColorGradingLua(lua_State* L);

// The renderer's one object, made with the post-process state objects and
// released with them; null before and after.
void CreateColorGrading(TSubmissionQueue& queue);
ColorGrading* GetColorGrading();
void DestroyColorGrading();

} // namespace BT
