// Code-built render objects: the render side of game objects whose geometry
// scripts describe at run time (procedural meshes, text labels). Each is its
// own render operation, so a frame needs no operation objects for it.
//
// Scripts reach such an object only through its game object's custom-data
// slots. Every applied update clears the slots' dirty bits first and then
// reads them, so a write that lands meanwhile is applied next frame.
//
// Programs are chosen by a shader file and a two-word key. The low word holds
// fixed state bits, the high word one bit per procedural-mesh rule define;
// CodeRenderDefines turns a key into defines for every shader file the
// code-built objects use. The table lives in fixed storage (program keys hold
// its address) and grows only at its end, so rule defines registered while
// the renderer runs reach the shaders too.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "BT/frame/btRenderObj.h"
#include "BT/frame/btRenderQueue.h"
#include "BT/shaders/btProgramKey.h"
#include "MOR/core/crStrID.h"

namespace VEX {
class GameObject;
struct ComponentCustomData;
} // namespace VEX

namespace BT {

class ShaderRegistry;

enum ECodeRenderPassKind : uint8_t {
	crpNone = 0,
	crpDeferred = 1,
	crpPostLighting = 10,
};

// --- The define key's low word ---------------------------------------------------------
inline constexpr uint64_t kCodeKeyDepthTest = 0x1;
inline constexpr uint64_t kCodeKeyDepthWrite = 0x2;
inline constexpr uint64_t kCodeKeyMotionVectors = 0x10;
inline constexpr uint64_t kCodeKeyCullMask = 0x60;
inline constexpr uint64_t kCodeKeyTopologyMask = 0x380;
inline constexpr uint64_t kCodeKeyBlendMask = 0x3C00;
inline constexpr int kCodeKeyPassShift = 32;

// The fixed entries, 32 rule defines and the terminator fit.
inline constexpr int kCodeRenderDefinesCapacity = 64;
inline constexpr int kCodeRenderFixedDefines = 18;

// The define table shared by every code-built shader file.
const ShaderDefine* CodeRenderDefines();
// Appends an entry before the terminator; false when the table is full. The
// name must outlive the process's programs.
bool AppendCodeRenderDefine(const ShaderDefine& entry);
// The fixed state entries and the two built-in shader files; run once by
// the shader-set provider through CodeRenderableOptionCallbacks.
void RegisterCodeRenderDefines();
// Runs the pending option callbacks, then enters every queued shader file
// with the define table into the registry.
void CodeRenderShaderSetProvider(ShaderRegistry& registry);
// Shader files waiting for the provider. Guarded by CodeRenderShaderFilesLock.
extern std::vector<MOR::StrID> CodeRenderShaderFiles;
extern std::mutex CodeRenderShaderFilesLock;
void QueueCodeRenderShaderFile(MOR::StrID file);

// The custom-data slot bits of slot i in the component's flag word.
constexpr uint64_t CodeSlotDirty(int slot) { return uint64_t(1) << (1 + slot); }
constexpr uint64_t CodeSlotIsString(int slot) { return uint64_t(1) << (16 + slot); }
constexpr uint64_t CodeSlotIsPStr(int slot) { return uint64_t(1) << (31 + slot); }
inline constexpr uint64_t kCodeSlotDirtyMask = 0xFFFE; // bits 1-15
inline constexpr int kCodeChecksumSlot = 14;

class CodeRenderObj : public RenderObj, public IRenderOp {
public:
	// Render flag bits 0, 1 and 3 cleared, bit 2 set.
	explicit CodeRenderObj(VEX::GameObject* owner);
	~CodeRenderObj() override = default;

	// Applies dirty slots (and every slot on a full refresh), then runs the
	// render object's own update.
	int Update(int32_t time, int32_t flags) override;
	// Not drawn outside the main scene, while transparent, or while
	// "bt.RenderCodeRenderables" is 0.
	bool SkipInView(const TSceneDescr& view) override;
	void AddToRenderQueues(TSceneDescr& view, RenderItemBatch& batch) override;
	bool GetLocalBounds(MOR::Pointf& centre, float& radius) override;
	int GetRenderOpCount() override { return 1; }
	IRenderOp* GetRenderOp(int index) override
	{
		(void)index;
		return this;
	}
	// True when the bounds changed.
	virtual bool ApplyCustomData(const VEX::ComponentCustomData& component, int32_t time, uint64_t dirtyBits)
	{
		(void)component, (void)time, (void)dirtyBits;
		return false;
	}
	virtual bool IsDepthTested() const { return m_depthTested; }

	// The queue AddToRenderQueues puts the object in; -1 none.
	int32_t TargetQueue() const;

	ProgramHandle* m_program = nullptr;
	uint64_t m_programKey[2] = {};
	uint8_t m_passKind = crpNone;
	float m_boundingSphere[4] = {0, 0, 0, 1}; // object space, metres
	bool m_depthTested = false;
	bool m_sortByHeight = false;
};

// The render object of a game object whose class has cfCodeRenderable: a
// text label for "Text" classes (tested first), a procedural mesh for
// "Mesh" classes, else null.
RenderObj* CreateCodeRenderObj(VEX::GameObject* object);

// The text labels' maker, filled in by the text render objects; while it is
// null a "Text" object gets no render object.
extern CodeRenderObj* (*g_CreateTextRenderObj)(VEX::GameObject* object);

// The program of a code-built object: the shared-then-exclusive lookup of
// (file, key, CodeRenderDefines) with the default render state in the
// render engine's shader cache; null without one.
ProgramHandle* ResolveCodeRenderProgram(MOR::StrID file, const uint64_t (&key)[2]);

} // namespace BT
