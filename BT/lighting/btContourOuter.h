// The outer contour: outlines around objects that carry a contour id, drawn
// outside their silhouettes. The main scene's contour-outer queue draws the
// ids into the stencil bits of an id texture; a jump flood (an initial pass
// at the smallest power of two not below the widest outline, then passes
// halving the step down to 1) spreads the nearest id pixel over the screen;
// a full-screen pass then draws each id's outline with its width, colour,
// overlay mode, period and curve power. Scripts set those per id with
// SetContourOuterIDParams; the post-process graph's built-in passes call the
// flood ("Contour Outer Objects") and the outline ("Post Lighting Objects").
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "BT/device/reGFXResource.h"

struct lua_State;

namespace BT {

class ProgramHandle;
class TMainScene;
class TSubmissionQueue;
struct ShaderDefine;

inline constexpr char kContourOuterShader[] = "ContourOuter.fx";
// Program variants: the pass each one is.
enum EContourOuterPass : uint32_t {
	ContourOuterPassInitial = 0,
	ContourOuterPassJump = 1,
	ContourOuterPassApply = 2,
	ContourOuterPassApplyMotion = 3,
};
const ShaderDefine* ContourOuterDefines();

class TContourOuter {
public:
	static constexpr int32_t kIdCount = 16;
	// What scripts are told they may use; the two slots above are the
	// occluder id (15) and a spare.
	static constexpr int32_t kMaxScriptIds = 14;

	// One id's outline, also the byte image of its slot in the GPU buffer.
	struct IdRecord {
		uint32_t size = 0; // outline width in pixels
		uint32_t color = 0;
		uint32_t overlay = 0;
		float period = 0;
		float curvepow = 0;
		uint32_t pad[3] = {};
	};
	static_assert(sizeof(IdRecord) == 32);
	struct IdEntry {
		int32_t id = 0;
		IdRecord record;
	};

	// Makes the parameter buffer; the four programs are found on first use.
	void Init();
	void Release();

	// The delayed half of SetContourOuterIDParams: stores the records,
	// recomputes maxSize and uploads all 16 slots on the queue.
	void ApplyIdParams(const std::vector<IdEntry>& entries, TSubmissionQueue* queue);

	// The scene's recorded contour-outer passes, then the flood from the id
	// texture into result (ping-ponging with scratch), every pass and upload
	// on the queue selector's GPU queue. Nothing while off or without widths.
	void RecordJumpFlood(TSubmissionQueue& queue, TMainScene* scene, GFXResource* idTexture, GFXResource* result,
						 GFXResource* scratch, uint8_t queueSelector);
	// The outline drawn into target from the flood result, when the scene
	// drew contour-outer objects.
	void RecordApply(TSubmissionQueue& queue, TMainScene* scene, GFXResource* idTexture, GFXResource* floodResult,
					 GFXResource* target, GFXResource* extraInput);

	// The script function SetContourOuterIDParams.
	static int SetIDParams(lua_State* L);

	// A copy of "bt.EnableContourOuter" that the frame refreshes.
	std::atomic<uint8_t> m_enabled{1};
	uint32_t m_maxSize = 0;
	IdRecord m_ids[kIdCount];
	MOR::RCPtr<GFXResource> m_paramsBuffer;
	ProgramHandle* m_programs[4] = {};

private:
	ProgramHandle* Program(uint32_t pass);
};

// SetContourOuterIDParams and const.MaxContourOuterIDs.
void RegisterContourOuterLua(lua_State* L);

// The renderer's one outer-contour object.
TContourOuter& GetContourOuter();

} // namespace BT
