// The UI on screen: once per frame the render stream becomes GPU work.
//
// The frame's start (StartUIFrame) takes a newly published stream, lets the
// atlas register and place its images, walks the stream into UI vertices and
// uploads them, and lets every drawn video upload its newest frame. The
// returned build task then turns the records into few render operations
// (consecutive records drawing from one texture share one, and equal
// neighbours merge) in the UI scene's render queue, in stream order, and
// records that queue. At the frame's end (AddUIPasses) the back-buffer
// capture of the blurred panels and the UI passes go to the submission
// queue, the capture first.
//
// Everything here runs on the render side, which the frame serialises.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>

#include "BT/device/reGFXResource.h"
#include "BT/frame/btRenderObjCache.h"
#include "BT/frame/btRenderQueue.h"
#include "BT/frame/btScene.h"
#include "BT/ui/btUIL.h"
#include "MOR/memory/crRefCounted.h"
#include "MOR/tasks/crTask.h"

namespace BT {

class ProgramHandle;
class TGraphicsPass;
class TSubmissionQueue;
struct ShaderDefine;

namespace UIL {

// The UI's program kinds (the low three bits of the render flags).
inline constexpr int32_t kKindPicture = 0, kKindVideo = 1, kKindLine = 4, kKindAALine = 5, kKindBlurCapture = 6,
						 kKindBlurComposite = 7;
// The define table of "UIL.fx", closed by an all-zero entry (25 rows).
extern const ShaderDefine UILDefineTable[];

// The shader flag of the mask modifier ("MASKED_FX"): its parameters A are
// the masked part of the picture in the picture's texture coordinates.
constexpr int32_t kUILMaskedShaderFlag = 0x200;
// Whether a program of these shader flags reads the modifier's data.
constexpr bool UsesShaderData(int32_t shaderFlags) { return (shaderFlags & (0x20 | 0x100 | 0x200 | 0x400)) != 0; }

class TUILScene : public TSceneDescr {
public:
	TUILScene();
	~TUILScene() override;
	// Records the queue: its preprocessing and recording, waited for.
	void Run() override;

	std::unique_ptr<TRenderQueue> queue;
};

class UILRenderOp : public IRenderOp {
public:
	// What makes two neighbouring operations one.
	bool Mergeable(const UILRenderOp& next, const uint8_t* streamData) const;

	void BeginDraw(ProgramHandle*, TGraphicsPass* pass) override { Record(*pass); }
	uint32_t WriteObjectParams(ProgramHandle*, const TSceneDescr*, uint8_t* destination) override
	{
		return WriteInstanceData(destination);
	}
	void GetGeometry(DrawGeometry& geometry) override { PrepareDraw(geometry); }
	uint32_t GetObjectParamsSize(ProgramHandle*) const override { return InstanceDataSize(); }
	uint32_t GetInstanceDataSize(ProgramHandle*) const override { return 0; }

	virtual void Record(TGraphicsPass& pass);
	void PrepareDraw(DrawGeometry& geometry) const;
	virtual uint32_t WriteInstanceData(uint8_t* destination) const;
	virtual uint32_t InstanceDataSize() const;

	ProgramHandle* program = nullptr;
	int16_t kind = 0; // 5 video, 20 blur, 0 otherwise
	int32_t record = 0;
	int32_t shaderFlags = 0;
	int32_t dataOffset = 0, dataSize = 0;
	float constants[4] = {}; // gamma, then 12 bytes
	uint8_t paramsA[16] = {}, paramsB[16] = {};
	MOR::RCPtr<GFXResource> textures[4];
	uint8_t dataViews = 0; // bit i: texture i is read as stored, not through its sRGB view
	uint64_t firstVertex = 0, endVertex = 0;
};

class UILBlurRenderOp final : public UILRenderOp {
public:
	static constexpr int32_t kMaxTaps = 128;

	void Record(TGraphicsPass& pass) override;
	uint32_t WriteInstanceData(uint8_t* destination) const override;
	// The whole block, so the program may declare it in full.
	uint32_t InstanceDataSize() const override { return sizeof block; }

	int32_t TapCount() const;
	MOR::RCPtr<GFXResource> texture;
	// Row 0: gamma, tap count; row 1: uv offset and scale; then the taps.
	alignas(16) float block[(kMaxTaps + 3) * 4] = {};
};

class BuildUILTask final : public MOR::Task {
public:
	void Run() override;
	TSubmissionQueue* m_context = nullptr;
};

// The render side's UI state between InitUIRenderer and ShutdownUIRenderer.
struct UIRenderer {
	std::unique_ptr<TUILScene> scene;
	MOR::RCPtr<GFXResource> uiConstantBuffer; // 1220 bytes
	alignas(16) uint8_t uiConstants[TMainView::kViewConstantBytes] = {};
	MOR::RCPtr<GFXResource> vertexBuffer;
	uint32_t vertexCapacity = 0;
	MOR::RCPtr<GFXResource> blurTexture;
	int32_t blurBackBufferSize[2] = {0, 0}; // at the last creation
	std::deque<UILRenderOp> ops;
	std::deque<UILBlurRenderOp> blurOps;
	// The global cache, where the render objects of UI objects go, while the
	// UI renderer runs: it evicts them and clears them at shutdown.
	RenderObjCache* objectCache = nullptr;
	// The build task ran in this frame: AddUIPasses adds its passes.
	bool built = false;
	bool initialised = false;
};
UIRenderer& GetUIRenderer();

// The UI light direction; (0, 0, -1) until SetSunDir sets it.
extern float UILightDir[3];

MOR::Task* StartUIFrame(TSubmissionQueue& context);
void BuildRenderOps(TSubmissionQueue& context);
void AddUIPasses(TSubmissionQueue& context);
void RecreateBlurTexture(bool force);
void SelectPrograms(DrawState& state);
void InitUIRenderer(TSubmissionQueue& context);
void ShutdownUIRenderer();

// The program of "UIL.fx" for the variant; null without a shader cache.
ProgramHandle* GetUILProgram(int32_t renderFlags, int32_t shaderFlags, int32_t variant0 = 0, int32_t variant1 = 0);
// The vertex upload of n vertices (StartUIFrame's step).
void UploadUIVertices(TSubmissionQueue& context);
// Fills the two constant blocks for a back buffer of width x height.
void FillUIConstants(int32_t width, int32_t height, uint8_t (&scene)[kSceneConstantBytes],
					 uint8_t (&ui)[TMainView::kViewConstantBytes]);
// The taps of a margin over a screen extent: min(margin, extent), rounded
// up to even, halved.
int32_t BlurTapCount(int32_t margin, int32_t extent);

} // namespace UIL
} // namespace BT
