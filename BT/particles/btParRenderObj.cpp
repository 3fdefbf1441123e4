/*
 * Simulates the particles of one particle system instance and turns them into drawable quads.
 * Update runs on the owner's clock: it moves simulation time forward in fixed steps, then records
 * which particles are visible and how far they reach, and from that derives the object's box and
 * sphere. AddToScene later builds the vertices, at most once for an Update, and queues the render
 * operations that got quads. Two parallel arrays, m_particles and m_slotFlags, hold the slots; a
 * slot whose bin bits are all zero is free. The shared definition supplies the behaviours that
 * emit, initialise and change particles, and it must outlive the instance.
 */
#include "BT/particles/btParRenderObj.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include <immintrin.h>

#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObjSupport.h"
#include "BT/frame/btScene.h"
#include "BT/particles/btParRenderOp.h"
#include "BT/particles/btParRenderer.h"
#include "BT/particles/btParticleDrawing.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/particles/btParticleSystemDef.h"
#include "MOR/math/crMatrix.h"
#include "MOR/math/crRenderMath.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"

namespace BT {

using Particles::Behavior;
using Particles::Matrix4;
using Particles::Particle;

namespace {

constexpr float kParInf = std::numeric_limits<float>::infinity();
// An owner with either flag runs its particles on the animation clock instead of the game clock;
// see ParClockOf.
constexpr uint64_t kParAnimationClock = VEX::gofEditorSelection | VEX::gofRealTimeAnim;
// Bits 1..15 of the custom data's kinds word: the parameter words that changed.
constexpr uint64_t kParChangedWords = 0xFFFE;
// Birth lists name slots in 16 bits.
constexpr size_t kParMaxSlots = 65536;

// Boxes are stored as minimum x, y, z and then maximum x, y, z. The empty box is inverted, so the
// first point merged into it sets both ends.
void ParEmptyBox(float (&box)[6])
{
	for (int i = 0; i < 3; ++i) {
		box[i] = kParInf;
		box[i + 3] = -kParInf;
	}
}

// bf16 widening, inline for the per-particle loops.
inline float ParWiden(uint16_t value)
{
	// A bf16 value is the upper half of a 32-bit float, so shifting it up is the whole conversion:
	// 0x3F80 becomes 0x3F800000, which is 1.0.
	return std::bit_cast<float>(uint32_t(value) << 16);
}

// Bounds of one group of particles and their largest side. UpdateBounds takes a size of 0 to mean
// that the group has nothing to contribute.
struct ParGroupBox {
	float lo[3] = {kParInf, kParInf, kParInf};
	float hi[3] = {-kParInf, -kParInf, -kParInf};
	float size = 0;

	// The box of later particles: min and max keep the first of equal
	// values and skip NaN, so merging boxes in order gives what one box
	// would hold.
	void Merge(const ParGroupBox& later)
	{
		for (int k = 0; k < 3; ++k) {
			lo[k] = std::min(lo[k], later.lo[k]);
			hi[k] = std::max(hi[k], later.hi[k]);
		}
		size = std::max(size, later.size);
	}
	void Store(float (&bounds)[6], float& largest) const
	{
		std::memcpy(bounds, lo, sizeof lo);
		std::memcpy(bounds + 3, hi, sizeof hi);
		largest = size;
	}
};

// ParGroupBox in two registers, x, y, z a lane: minps(v, lo) is
// v < lo ? v : lo and maxps(v, hi) v > hi ? v : hi, as std::min(lo, v) and
// std::max(hi, v) choose.
struct ParRunBox {
	__m128 lo = _mm_set1_ps(kParInf), hi = _mm_set1_ps(-kParInf);
	float size = 0;

	// pos: x, y, z and one more float.
	void Merge(__m128 pos, __m128 extent, float largest)
	{
		// The operand order matters: minps and maxps return the second operand when either is NaN,
		// so a particle with a NaN position leaves the box as it was.
		lo = _mm_min_ps(_mm_sub_ps(pos, extent), lo);
		hi = _mm_max_ps(_mm_add_ps(pos, extent), hi);
		size = std::max(size, largest);
	}
	ParGroupBox Box() const
	{
		// The store writes four floats, so the arrays need four. The last lane holds no coordinate
		// and is dropped by the three-float copies below.
		float l[4], h[4];
		_mm_storeu_ps(l, lo);
		_mm_storeu_ps(h, hi);
		ParGroupBox box;
		std::memcpy(box.lo, l, sizeof box.lo);
		std::memcpy(box.hi, h, sizeof box.hi);
		box.size = size;
		return box;
	}
};

void ParToArray(const MOR::Matrix4& m, Matrix4& out)
{
	std::memcpy(out, m.m, sizeof out);
}

// What the behaviours see of the main view: its view matrix in row-vector
// form (translation in the last row, like the emitter matrix) and its forward
// direction. UI objects, and frames without a placed main camera, look down +z
// through the identity.
void ParMainView(bool uiObject, Matrix4& view, float (&dir)[4])
{
	const RenderEngine* engine = uiObject ? nullptr : g_RenderEngine.load(std::memory_order_acquire);
	// The engine, its main view and the view's scene can each be missing; any gap leaves the
	// camera null and selects the identity view.
	const TCamera* camera =
		engine && engine->m_mainView && engine->m_mainView->scene ? &engine->m_mainView->scene->camera : nullptr;
	if (!camera || !camera->IsPlaced()) {
		ParToArray(MOR::Matrix4::Identity(), view);
		dir[0] = dir[1] = dir[3] = 0;
		dir[2] = 1;
		return;
	}
	ParToArray(MOR::TransposeMatrix4x4(camera->m_view), view);
	const MOR::Pointf forward = camera->GetAxis(2);
	dir[0] = forward.x;
	dir[1] = forward.y;
	dir[2] = forward.z;
	dir[3] = 0;
}

// The time in ms that drives the owner's particles, or 0 without an engine. It gives a new
// instance its start time, which Update's time is later measured against, so both must come from
// the same clock.
int32_t ParClockOf(VEX::GameObject* object)
{
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	if (!engine)
		return 0;
	return (LoadOwnerFlags(object) & kParAnimationClock) ? engine->m_presentedAnimTime : engine->m_presentedGameTime.load(std::memory_order_relaxed);
}

RenderObj* CreateParticleRenderObjFor(VEX::GameObject* object, ParticleSystemDef* def)
{
	return new ParticleRenderObj(object, def, ParClockOf(object));
}

// The constructor of the one global instance sets the creation hook during static initialisation,
// so the frame code can make particle render objects without naming this class.
struct ParRenderObjFeatureInstaller {
	ParRenderObjFeatureInstaller() { g_FrameFeatures.m_createParticleRenderObj = CreateParticleRenderObjFor; }
} g_ParRenderObjFeatureInstaller;

} // namespace

ParticleRenderObj::ParticleRenderObj(VEX::GameObject* owner, ParticleSystemDef* def, int32_t now)
	: ParRenderObj(owner), m_def(def)
{
	ParEmptyBox(m_box);
	ParEmptyBox(m_groupBounds[0]);
	ParEmptyBox(m_groupBounds[1]);
	// Infinity in m_viewDir[0] means that there are no vertices to build. Update overwrites it
	// with a real direction, and BuildVertices puts it back.
	m_viewDir[0] = kParInf;
	m_viewDir[1] = m_viewDir[2] = m_viewDir[3] = 0;
	m_flags = def->m_flags | ParticleSystemDef::kEmit;
	m_renderFlags = (m_renderFlags & ~rofClassMask) | kParRenderObjKind;
	m_step = GetStepLength();
	m_particles.reserve(32);

	// The area holds at least the object parameters, even when the behaviours ask for less room.
	// The trailing parentheses of the new expression zero it.
	const size_t areaSize = size_t(std::max(def->m_instanceDataSize, ParticleSystemDef::kObjectParamsSize));
	m_instanceArea.reset(new uint8_t[areaSize]());
	m_instanceData = m_instanceArea.get();

	// The offset lies in 0 .. m_randStartTime - 1 and delays the start, so instances created
	// together need not run in step.
	if (def->m_randStartTime >= 1)
		m_startOffset = int32_t(Particles::NextRandom() % uint64_t(def->m_randStartTime));
	m_startTime = now;
	const VEX::ComponentCustomData* data = nullptr;
	if (owner) {
		m_uiObject = (LoadOwnerFlags(owner) & VEX::gofUILObject) != 0;
		data = owner->GetComponentCustomData();
	}
	if (data) {
		// Word 0 packs two values: the low 31 bits are the start time and the top bit marks the
		// instance as important. 0x80000064 means start time 100, important.
		const uint32_t c = data->m_dwCustom[0];
		if (!(m_flags & ParticleSystemDef::kIgnoreGameObjectAge))
			m_startTime = int32_t(c & 0x7FFFFFFF);
		if (c & 0x80000000u)
			m_flags |= kImportant;
	} else {
		// Without custom data there are no words to copy, so the flag is cleared for this
		// instance; the definition keeps its own.
		m_flags &= ~ParticleSystemDef::kDynamicParams;
	}
	m_startTime += m_startOffset;
	if (data && (m_flags & ParticleSystemDef::kDynamicParams))
		std::memcpy(m_instanceData, data->m_dwCustom, Particles::kCustomWordsSize);

	// Behaviours are initialised after the start time, the flags and the parameter words are in
	// place, since InitInstance receives the instance and can read them.
	for (Behavior* behavior : def->m_behaviors)
		behavior->InitInstance(*this);
	if (Particles::NeedsProbabilityRolls(*this, def->m_behaviors.data(), def->m_behaviors.size()))
		m_flags |= kProbabilityRolls;
	CreateRenderOps();
}

ParticleRenderObj::~ParticleRenderObj()
{
	// The render operations go first. The behaviours are then released while the particle arrays
	// still exist, because ReleaseInstance is handed both.
	DestroyParticleRenderOps(m_ops);
	for (Behavior* behavior : m_def->m_behaviors)
		behavior->ReleaseInstance(*this, m_particles.data(), m_slotFlags.data());
}

// Length of one step in simulation time, where m_speedUp units pass in 1000 ms. A speed of 1000 at
// 30 steps a second gives 1000 / 30 = 33 units.
int32_t ParticleRenderObj::GetStepLength() const
{
	// A rate below 1, or a speed below the rate, would give steps of no time.
	const int32_t fps = std::max(m_def->m_simulFps, 1);
	return std::max(m_def->m_speedUp / fps, 1);
}

int ParticleRenderObj::CreateRenderOps()
{
	return CreateParticleRenderOps(*this, m_ops);
}

IRenderOp* ParticleRenderObj::GetRenderOp(int index)
{
	return index >= 0 && size_t(index) < ParticleRenderOpCount(m_ops) ? &m_ops[index] : nullptr;
}

// Particles show only in the main scene, and not when the object's colour has an alpha of 0.
bool ParticleRenderObj::IsInvisibleIn(const TSceneDescr& scene) const
{
	return !(scene.flags & kSceneMain) || !m_ops || (m_color >> 24) == 0;
}

bool ParticleRenderObj::AddToScene(TSceneDescr& scene, RenderItemBatch& batch)
{
	// The build comes before the scene test, so it also happens when the first scene to ask is not
	// the main one. Later calls find it done.
	BuildVertices();
	if (!(scene.flags & kSceneMain))
		return true;
	TMainScene& main = static_cast<TMainScene&>(scene);
	TRenderQueue* queue = main.queues[(m_flags & ParticleSystemDef::kPostLighting) ? TMainScene::kPostLightingQueue
																				   : TMainScene::kTranslucentQueue];
	if (!queue)
		return true;
	const size_t n = ParticleRenderOpCount(m_ops);
	for (size_t i = 0; i < n; ++i) {
		ParRenderOp& op = m_ops[i];
		// An operation has no first quad when it produced nothing, when the scratch budget was
		// exceeded or when the upload failed. None of these may reach the queue.
		if (op.m_firstQuad == -1 || !op.m_drawKey)
			continue;
		RenderItem item{};
		item.op = &op;
		item.program = op.m_drawKey;
		item.depth = m_cameraDistance + op.m_distanceBias + m_def->m_distanceBias;
		queue->Enqueue(batch, item);
	}
	return true;
}

// Fills one entry for each slot, free ones included, with the squared distance from the particle
// to the position of its emitter, then sorts them. entries must have room for count elements.
void ParticleRenderObj::SortParticles(MOR::KeyDist* entries, int32_t count)
{
	const std::vector<Behavior*>& behaviors = m_def->m_behaviors;
	std::vector<MOR::Pointf> points(behaviors.size());
	for (size_t i = 0; i < behaviors.size(); ++i)
		if (behaviors[i]->GetRenderSettings()) {
			float p[3];
			behaviors[i]->GetPosition(*this, p);
			points[i] = {p[0], p[1], p[2]};
		}
	const int32_t slots = int32_t(std::min<size_t>(size_t(std::max(count, 0)), m_particles.size()));
	for (int32_t j = 0; j < slots; ++j) {
		const Particle& p = m_particles[size_t(j)];
		const size_t e = size_t(uint8_t(p.m_emitter));
		const MOR::Pointf at = e < points.size() ? points[e] : MOR::Pointf{};
		const Particles::UnpackedVec3 pos(p.m_pos);
		const float d[3] = {pos.v[0] - at.x, pos.v[1] - at.y, pos.v[2] - at.z};
		entries[j].key = 0x7FFFFFFF;
		entries[j].value = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
		// The slot index is stored as raw bits, not converted to a float, so that the same bits
		// still name the slot after sorting.
		std::memcpy(&entries[j].tiebreak, &j, sizeof j);
	}
	// Every key is the same: the larger third field, read as a float, first.
	std::sort(entries, entries + slots, MOR::KeyDistLess);
}

// Generates the vertices of all operations into one scratch block, uploads decals and billboards
// separately and gives each operation its quad range. The lock makes scenes that ask at the same
// time wait for one build; the marker in m_viewDir[0] then sends the later ones back.
void ParticleRenderObj::BuildVertices()
{
	std::lock_guard lock(m_buildLock);
	if (m_viewDir[0] == kParInf)
		return;
	m_viewDir[0] = kParInf;
	const size_t opCount = ParticleRenderOpCount(m_ops);
	if (!opCount)
		return;
	// Every operation starts as not drawn, so each early return below leaves nothing to enqueue
	// instead of ranges from an earlier frame.
	for (size_t i = 0; i < opCount; ++i) {
		m_ops[i].m_firstQuad = -1;
		m_ops[i].m_quadCount = 0;
	}

	const bool scaled = (m_flags & ParticleSystemDef::kScale) != 0;
	Matrix4 emitter;
	ParToArray(MOR::TransposeMatrix4x4(m_transform.ToMatrix(!scaled)), emitter);
	const size_t slots = m_slotFlags.size();
	size_t sorted = 0;
	if (m_flags & ParticleSystemDef::kSort)
		sorted = std::min(slots, size_t(std::max(std::max(GetBillboardCapacity(), GetDecalCapacity()), 0)));
	// The block is laid out as decals, billboards, then sort entries. The sizes are summed in 64
	// bits so that large counts cannot overflow before the budget test.
	const int64_t billboards = std::max(m_billboardCount, 0), decals = std::max(m_decalCount, 0);
	const int64_t bytes = billboards * kBillboardParticleBytes + int64_t(sorted) * kParticleSortEntryBytes +
						  decals * kDecalParticleBytes;
	if (bytes > ParticlesStackVBMem.m_value)
		return;

	// One reusable scratch a thread, within the budget above.
	thread_local std::vector<uint8_t> scratch;
	if (scratch.size() < size_t(bytes))
		scratch.resize(size_t(bytes));
	uint8_t* base = scratch.data();
	ParticleVertexWriter decalWriter{base, int32_t(decals * 24), 0};
	ParticleVertexWriter quadWriter{base + decals * kDecalParticleBytes, int32_t(billboards * 4), 0};
	MOR::KeyDist* entries =
		reinterpret_cast<MOR::KeyDist*>(base + decals * kDecalParticleBytes + billboards * kBillboardParticleBytes);
	if (sorted)
		SortParticles(entries, int32_t(sorted));

	std::vector<int32_t> firsts(opCount), counts(opCount);
	for (size_t i = 0; i < opCount; ++i) {
		ParRenderOp& op = m_ops[i];
		ParticleVertexWriter& area = (op.m_options[0] & kParShaderDecal) ? decalWriter : quadWriter;
		// Writers count vertices, four to a quad. Operations of one kind share a writer, so an
		// operation's range runs from the position before its turn to the position after it.
		firsts[i] = area.m_position / 4;
		op.GenerateVertices(emitter, sorted ? entries : nullptr, int32_t(sorted), quadWriter, decalWriter,
							m_visibleBits.data(), m_visibleBits.size());
		counts[i] = area.m_position / 4 - firsts[i];
	}
	int32_t decalBase = -1, quadBase = -1;
	if (decals > 0) {
		const int32_t offset =
			GetDecalUploader().Upload(base, uint32_t(decalWriter.m_position) * sizeof(ParticleDecalVertex));
		decalBase = offset < 0 ? -1 : offset / 144;
	}
	if (billboards > 0) {
		const int32_t offset = GetBillboardUploader().Upload(quadWriter.m_start,
															 uint32_t(quadWriter.m_position) * sizeof(ParticleQuadVertex));
		// The upload offset becomes a quad index so that it can be added to the operation's own
		// first quad. Offset 960 gives 960 / 96 = 10, and an operation starting at quad 3 of the
		// block then draws from quad 13.
		quadBase = offset < 0 ? -1 : offset / 96;
	}
	for (size_t i = 0; i < opCount; ++i) {
		ParRenderOp& op = m_ops[i];
		const int32_t areaBase = (op.m_options[0] & kParShaderDecal) ? decalBase : quadBase;
		op.m_quadCount = counts[i];
		op.m_firstQuad = counts[i] == 0 || areaBase < 0 ? -1 : firsts[i] + areaBase;
	}
}

bool ParticleRenderObj::GetLocalBounds(MOR::Pointf& centre, float& radius)
{
	centre = {m_sphere[0], m_sphere[1], m_sphere[2]};
	radius = m_sphere[3];
	return true;
}

bool ParticleRenderObj::GetLocalBox(float (&box)[6])
{
	std::memcpy(box, m_box, sizeof box);
	return true;
}

int ParticleRenderObj::GetRenderOpCount()
{
	return m_def->m_renderOpCount;
}

// Program of an operation that has quads from the last build; null when it has none or the index
// is out of range.
ProgramHandle* ParticleRenderObj::GetDrawnOpProgram(int index)
{
	if (!m_ops || index < 0 || index >= GetRenderOpCount() || m_ops[index].m_firstQuad == -1)
		return nullptr;
	return m_ops[index].m_drawKey;
}

// One frame's update. kUpdateRecreate asks the caller to replace the instance, which happens when
// the object names another system, the definition is dirty, the base class wants it, or time went
// back too far.
int ParticleRenderObj::Update(int32_t time, int32_t flags)
{
	VEX::GameObject* owner = GetOwner();
	if (!owner)
		return kUpdateChanged;
	VEX::ComponentCustomData* data = owner->GetComponentCustomData();
	// The object names another system, or none (SetParticlesName): the
	// instance of this one makes way for it.
	const bool renamed = data && data->m_string != m_def->m_id;
	if (renamed || (m_def->m_flags & ParticleSystemDef::kDirty) || RenderObj::Update(time, flags) == kUpdateRecreate)
		return kUpdateRecreate;

	if (data && (data->m_kinds & kParChangedWords)) {
		// Clearing the change bits makes the behaviours hear of a change once. Bit 0 of the kinds
		// word is not part of the mask and stays.
		data->m_kinds &= ~kParChangedWords;
		if (m_flags & ParticleSystemDef::kDynamicParams)
			std::memcpy(m_instanceData, data->m_dwCustom, Particles::kCustomWordsSize);
		const int32_t* words = reinterpret_cast<const int32_t*>(m_instanceData);
		for (Behavior* behavior : m_def->m_behaviors)
			behavior->OnDynamicParamsChanged(*this, words);
	}

	if (UpdateSimulation(time, flags) == kUpdateRecreate)
		return kUpdateRecreate;
	// The bounds come from the group boxes that UpdateSimulation has just gathered, so this must
	// follow it. With simulation switched off the old bounds stay.
	if (SimulateParticles.m_value != 0) {
		UpdateBounds();
		UpdateWorldBounds();
	}
	Matrix4 view;
	// Writing the view direction also replaces the infinity marker, which lets the next
	// BuildVertices run.
	ParMainView(m_uiObject, view, m_viewDir);
	return kUpdateChanged;
}

// Converts the clock to a target in simulation time, limits how much is caught up at once,
// simulates up to it and gathers visibility.
int ParticleRenderObj::UpdateSimulation(int32_t now, int32_t flags)
{
	if (SimulateParticles.m_value == 0)
		return kUpdateChanged;
	const int64_t speed = m_def->m_speedUp;
	const int32_t step = m_step;
	const int32_t presim = int32_t(std::max<int64_t>(speed * m_def->m_presimTime / 1000, 1));
	const int32_t elapsed = int32_t(uint32_t(now) - uint32_t(m_startTime));
	int32_t target = int32_t(int64_t(elapsed) * speed / 1000 + presim);
	// Steps cannot be undone, so a large jump back needs a new instance. After a smaller one the
	// target lies behind m_simTime and nothing is stepped until the clock catches up.
	if (int64_t(m_simTime) - target > kMaxRewind)
		return kUpdateRecreate;

	const bool first = (flags & 1) != 0;
	int32_t catchup = kCatchup;
	// The first update may catch up at least the whole presimulation, so the usual limit does not
	// cut it short.
	if (first)
		catchup = int32_t(std::max<int64_t>(presim, speed * m_def->m_maxInitialCatchupTime / 1000));
	if (int64_t(target) - m_simTime > int64_t(catchup) + kSkipMargin) {
		// Time beyond the limit is skipped in whole steps, which keeps the step grid. With a gap
		// of 1000, a limit of 500 and steps of 33, skip is 500, m_simTime moves by 495 and the
		// target is cut to 995.
		const int32_t skip = target - m_simTime - catchup;
		m_simTime += skip - skip % step;
	}
	target = int32_t(std::min<int64_t>(target, int64_t(m_simTime) + catchup));

	const bool scaled = (m_flags & ParticleSystemDef::kScale) != 0;
	if (target > m_simTime || first) {
		ParToArray(MOR::TransposeMatrix4x4(m_transform.ToMatrix(!scaled)), m_emitterMatrix);
		MOR::Matrix4 emitter;
		std::memcpy(emitter.m, m_emitterMatrix, sizeof emitter.m);
		MOR::Matrix4 inverseMatrix;
		// A singular matrix (scale 0 with scaling particles) has no inverse:
		// the identity stands in, and the behaviours keep their last transform.
		const bool invertible = MOR::InvertMatrix4x4(&inverseMatrix, emitter) != nullptr;
		if (!invertible)
			inverseMatrix = MOR::Matrix4::Identity();
		Matrix4 inverse;
		ParToArray(inverseMatrix, inverse);
		Matrix4 view;
		float viewDir[4];
		ParMainView(m_uiObject, view, viewDir);
		int32_t steps = int32_t(int64_t(target) - m_simTime) / step;
		if (first && steps == 0)
			steps = 1;
		// Behaviours normally hear of the transform only when steps are due; those with
		// kAlwaysUpdate hear of it with a count of 0 too.
		if (invertible)
			for (Behavior* behavior : m_def->m_behaviors)
				if (steps != 0 || (behavior->m_flags & Particles::kAlwaysUpdate))
					behavior->OnTransformChanged(*this, m_emitterMatrix, inverse, view, steps);
		Simulate(inverse, target);
	}

	const float scale = scaled ? m_transform.m_scale : 1.0f;
	// GatherVisibility only sets bits, so last frame's must be cleared here. The extra byte covers
	// a partial last group of eight.
	m_visibleBits.assign(m_slotFlags.size() / 8 + 1, 0);
	// The default lies above the largest 12-bit draw, 4095, so without an engine no particle is
	// thinned out.
	int32_t threshold = 4096;
	RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	if (engine)
		threshold = engine->m_particleSpawnScale.load(std::memory_order_relaxed);
	GatherVisibility(threshold, scale);
	return kUpdateChanged;
}

// Runs the steps that fit before target; the last one uses its own behaviour list. From 0 with
// steps of 33 and a target of 100, the loop runs 33 and 66, the last step is 99, and m_simTime
// becomes 99.
void ParticleRenderObj::Simulate(const Matrix4& inverse, int32_t target)
{
	m_bornCount = 0;
	const ParticleSystemDef& def = *m_def;
	int32_t t = m_simTime + m_step;
	while (int64_t(t) <= int64_t(target) - m_step) {
		if (!def.m_stepHookBehaviors.empty()) {
			// The velocity is zeroed before the hooks run, so one that a hook sets in BeginStep is
			// not wiped. Only emitters sharing a bin with the hooks are touched.
			static constexpr float kNoMovement[3] = {0, 0, 0};
			for (Behavior* emitter : def.m_emitters)
				if (emitter->m_bins & def.m_stepHookBins)
					if (auto* plain = dynamic_cast<Particles::PlainEmitter*>(emitter))
						plain->SetVelocity(*this, kNoMovement);
			for (Behavior* behavior : def.m_stepHookBehaviors)
				behavior->BeginStep(*this, t, m_emitterMatrix, inverse);
		}
		// The union of the bins that hold living or newborn particles; RunBehaviorList skips
		// behaviours whose bins are all empty.
		const uint8_t bins = AdvanceParticles(t) | EmitParticles(t, inverse);
		if (!m_slotFlags.empty())
			RunBehaviorList(def.m_everyStepBehaviors, t, bins, inverse);
		t += m_step;
	}
	if (t <= target) {
		const uint8_t bins = AdvanceParticles(t) | EmitParticles(t, inverse);
		if (!m_slotFlags.empty())
			RunBehaviorList(def.m_lastStepBehaviors, t, bins, inverse);
		m_simTime = t;
	}
	// These run once an update with all bins allowed, even when no step was due.
	if (!m_slotFlags.empty())
		RunBehaviorList(def.m_perUpdateBehaviors, m_simTime, 0xFF, inverse);
}

// Ages, moves and turns the particles in use, and retires those that reach their lifetime. Returns
// the bins of the survivors.
uint8_t ParticleRenderObj::AdvanceParticles(int32_t t)
{
	const float dt = m_def->m_stepSeconds;
	const size_t count = m_slotFlags.size();
	const size_t behaviorCount = m_def->m_behaviors.size();
	uint64_t* slotFlags = m_slotFlags.data();
	Particle* particles = m_particles.data();
	uint8_t alive = 0;
	for (size_t i = 0; i < count; ++i) {
		const uint8_t bins = uint8_t(slotFlags[i] & Particles::kBinsMask);
		if (!bins)
			continue;
		Particle& p = particles[i];
		const int32_t age = int32_t(uint32_t(t) - uint32_t(p.m_birthTime));
		p.m_age = age;
		// Written out: as a loop over the packed record's fields each store
		// is a reason to read the next field again.
		const float vx = p.m_velocity[0], vy = p.m_velocity[1], vz = p.m_velocity[2];
		p.m_pos[0] += vx * dt;
		p.m_pos[1] += vy * dt;
		p.m_pos[2] += vz * dt;
		// One wrap keeps the angle within -180 .. 180 for turns of up to 360 degrees a step: 170 +
		// 20 = 190 becomes -170.
		float angle = p.m_angle + ParWiden(p.m_angularVelocity) * dt;
		if (angle > 180.0f)
			angle -= 360.0f;
		else if (angle < -180.0f)
			angle += 360.0f;
		p.m_angle = angle;
		if (age >= p.m_lifetime) {
			// Clearing the bins frees the slot but leaves the record, so OnParticleDied still sees
			// the final position and age. EmitParticles may reuse the slot.
			slotFlags[i] &= ~Particles::kBinsMask;
			const size_t emitter = size_t(uint8_t(p.m_emitter));
			if (emitter < behaviorCount)
				m_def->m_behaviors[emitter]->OnParticleDied(*this, p);
		} else {
			alive |= bins;
		}
	}
	return alive;
}

// Lets each active emitter fill free slots, then runs the birth behaviours on its batch. Returns
// the bins of the newborn. The cursor p moves only upward and is shared by the emitters, so the
// search for free slots does not start over.
uint8_t ParticleRenderObj::EmitParticles(int32_t t, const Matrix4& inverse)
{
	const ParticleSystemDef& def = *m_def;
	uint8_t bins = 0;
	size_t p = 0;
	if (m_flags & ParticleSystemDef::kEmit) {
		for (Behavior* emitter : def.m_emitters) {
			if (!emitter->IsActiveAt(*this, t))
				continue;
			const int32_t n = emitter->GetEmitCount(*this, t);
			if (n <= 0)
				continue;
			// The slots of one batch; two bytes a birth, on the stack when small.
			uint16_t local[512];
			std::vector<uint16_t> heap;
			uint16_t* born = local;
			if (size_t(n) > std::size(local)) {
				heap.resize(size_t(n));
				born = heap.data();
			}
			float k = 0.0f;
			int32_t made = 0;
			for (; made < n; ++made) {
				while (p < m_slotFlags.size() && (m_slotFlags[p] & Particles::kBinsMask))
					++p;
				// Birth lists name slots in 16 bits: an instance stops growing there.
				if (p >= kParMaxSlots)
					break;
				if (p == m_slotFlags.size()) {
					// Growing by all births still to come means at most one resize a batch. With p
					// = 40 and 10 left to make, the arrays grow to 50.
					const size_t grown = std::min(p + size_t(n - made), kParMaxSlots);
					m_slotFlags.resize(grown, 0);
					m_particles.resize(grown, Particle{});
				} else {
					// A reused slot still holds its dead particle, so both records are reset
					// before the emitter fills them.
					m_particles[p] = Particle{};
					m_slotFlags[p] = 0;
				}
				born[made] = uint16_t(p);
				emitter->InitParticle(*this, m_particles[p], m_slotFlags[p], t, k);
				bins |= uint8_t(m_slotFlags[p] & Particles::kBinsMask);
				Particles::SelectNewborn(*this, def.m_behaviors.data(), def.m_behaviors.size(), m_slotFlags[p]);
				k += 1.0f;
			}
			m_bornCount += made;
			if (!made)
				continue;
			for (Behavior* behavior : def.m_birthBehaviors)
				if ((behavior->m_flags & Particles::kBirthIgnoresWindow) || behavior->IsActiveAt(*this, t))
					behavior->InitBornParticles(*this, m_particles.data(), m_slotFlags.data(), born, made, t,
												m_emitterMatrix, inverse);
		}
	}
	// Free slots at the end are dropped to keep later loops short; free slots between living
	// particles stay. The particle array is then cut to match, since both are indexed alike.
	while (!m_slotFlags.empty() && m_slotFlags.size() > p && !(m_slotFlags.back() & Particles::kBinsMask))
		m_slotFlags.pop_back();
	m_particles.resize(m_slotFlags.size());
	return bins;
}

// A behaviour runs if one of its bins is occupied and its time window is open. It receives all
// slots, free ones included.
void ParticleRenderObj::RunBehaviorList(const std::vector<Behavior*>& list, int32_t t, uint8_t bins,
										const Matrix4& inverse)
{
	for (Behavior* behavior : list)
		if ((behavior->m_bins & bins) && behavior->IsActiveAt(*this, t))
			behavior->UpdateParticles(*this, m_particles.data(), m_slotFlags.data(), int32_t(m_slotFlags.size()), t,
									  m_emitterMatrix, inverse);
}

void ParticleRenderObj::GatherVisibility(int32_t threshold, float scale)
{
	// The particles of a run of one group merge into a box kept in
	// registers, which merges into its group's box where the run ends.
	ParGroupBox boxes[2];
	ParRunBox run;
	int runGroup = 0;
	int32_t live = 0, decals = 0;
	const size_t behaviorCount = m_def->m_behaviors.size();
	// Particles of one emitter lie in runs: its settings are looked up once
	// a run.
	size_t settingsOf = size_t(-1);
	const Particles::EmitterRenderSettings* settings = nullptr;
	const uint64_t* slotFlags = m_slotFlags.data();
	const Particle* particles = m_particles.data();
	uint8_t* visible = m_visibleBits.data();
	const size_t count = m_slotFlags.size();
	for (size_t byte = 0; byte * 8 < count; ++byte) {
		// A byte of bits at a time: one store, not a chain through memory.
		uint32_t bits = 0;
		const size_t end = std::min(count, byte * 8 + 8);
		for (size_t i = byte * 8; i < end; ++i) {
			if (!(slotFlags[i] & Particles::kBinsMask))
				continue;
			++live;
			const Particle& p = particles[i];
			// Thins particles by a random value they carry, so with a steady threshold the same
			// ones stay hidden. At 2048, draws of 2049 and above are hidden unless the particle is
			// important.
			if (!(p.m_flags & Particles::kParticleImportant) && int32_t(p.m_random & 0xFFF) > threshold)
				continue;
			const int g = (p.m_flags & Particles::kParticleWorldSpace) ? 1 : 0;
			const float groupScale = g ? scale : 1.0f;
			const float w = ParWiden(p.m_size[0]);
			const float h = ParWiden(p.m_size[1]);
			// Half the diagonal covers the quad however it is turned: sides 3 and 4 give 2.5. Only
			// world-space particles take the emitter's scale here.
			const float r = std::sqrt(w * w + h * h) * 0.5f * groupScale;
			__m128 extent = _mm_set1_ps(r);
			const size_t emitter = size_t(uint8_t(p.m_emitter));
			if (emitter != settingsOf) {
				settingsOf = emitter;
				settings = emitter < behaviorCount ? m_def->m_behaviors[emitter]->GetRenderSettings() : nullptr;
			}
			if (settings && settings->m_geometry == Particles::kGeometryDecal) {
				++decals;
				const MOR::Pointf d = MOR::DecodeOctahedralNormal(p.m_normal);
				const float e = settings->m_decalDepth * 0.5f * groupScale;
				// A decal also reaches half its depth along its normal. The intrinsic takes the
				// highest lane first, so x comes last.
				extent = _mm_set_ps(r, r + std::fabs(d.z * e), r + std::fabs(d.y * e), r + std::fabs(d.x * e));
			}
			if (g != runGroup) [[unlikely]] {
				boxes[runGroup].Merge(run.Box());
				run = {};
				runGroup = g;
			}
			// The position, then the velocity's x (not used).
			const auto* record = reinterpret_cast<const uint8_t*>(&p) + offsetof(Particle, m_pos);
			run.Merge(_mm_loadu_ps(reinterpret_cast<const float*>(record)), extent, std::max(w, h));
			bits |= 1u << (i % 8);
		}
		if (bits)
			visible[byte] |= uint8_t(bits);
	}
	boxes[runGroup].Merge(run.Box());
	boxes[0].Store(m_groupBounds[0], m_groupMaxSize[0]);
	boxes[1].Store(m_groupBounds[1], m_groupMaxSize[1]);
	m_decalCount = decals;
	// live was counted before the threshold test, so hidden particles are included and the
	// billboard count can exceed what is drawn.
	m_billboardCount = live - decals;
	if (RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire))
		engine->m_viewParticleCount.fetch_add(live, std::memory_order_relaxed);
}

// Joins both group boxes into m_box in object space and derives the bounding sphere from it.
void ParticleRenderObj::UpdateBounds()
{
	float box[6];
	ParEmptyBox(box);
	auto merge = [&box](const float (&point)[3]) {
		for (int k = 0; k < 3; ++k) {
			box[k] = std::min(box[k], point[k]);
			box[k + 3] = std::max(box[k + 3], point[k]);
		}
	};
	if (m_groupMaxSize[1] != 0.0f) {
		const MOR::Matrix4 toObject = m_transform.ToInverseMatrix(false);
		// The world-space box needs all eight corners transformed, because after a rotation any of
		// them can be the outermost. The other group is already in object space, so its two
		// extreme corners are enough.
		for (int corner = 0; corner < 8; ++corner) {
			const float c[3] = {m_groupBounds[1][(corner & 1) ? 3 : 0], m_groupBounds[1][(corner & 2) ? 4 : 1],
								m_groupBounds[1][(corner & 4) ? 5 : 2]};
			float local[3];
			for (int r = 0; r < 3; ++r)
				local[r] = toObject.m[r][0] * c[0] + toObject.m[r][1] * c[1] + toObject.m[r][2] * c[2] + toObject.m[r][3];
			merge(local);
		}
	}
	if (m_groupMaxSize[0] != 0.0f) {
		merge({m_groupBounds[0][0], m_groupBounds[0][1], m_groupBounds[0][2]});
		merge({m_groupBounds[0][3], m_groupBounds[0][4], m_groupBounds[0][5]});
	}
	// With nothing to bound, the box is still inverted infinities, whose centre would be NaN; a
	// zero box replaces it.
	if (m_groupMaxSize[0] == 0.0f && m_groupMaxSize[1] == 0.0f)
		std::fill(std::begin(box), std::end(box), 0.0f);
	std::memcpy(m_box, box, sizeof box);
	float centre[3], d2 = 0;
	for (int k = 0; k < 3; ++k) {
		centre[k] = (box[k] + box[k + 3]) * 0.5f;
		d2 += (box[k + 3] - centre[k]) * (box[k + 3] - centre[k]);
	}
	float radius = std::sqrt(d2);
	// Moves the sphere to the object's origin, so its centre no longer shifts with the particles,
	// and widens it to still cover the box. For x from -1 to 3 and no other extent, centre 1 and
	// radius 2 become centre 0 and radius 3.
	if (m_flags & ParticleSystemDef::kStableCamDistance) {
		radius += std::sqrt(centre[0] * centre[0] + centre[1] * centre[1] + centre[2] * centre[2]);
		centre[0] = centre[1] = centre[2] = 0;
	}
	m_sphere[0] = centre[0];
	m_sphere[1] = centre[1];
	m_sphere[2] = centre[2];
	m_sphere[3] = radius;
}

} // namespace BT
