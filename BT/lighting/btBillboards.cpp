#include "BT/lighting/btBillboards.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>
#include <limits>
#include <shared_mutex>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "MOR/core/crDebug.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"
#include "MOR/tasks/crTask.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geMapLock.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/geObjectPlacement.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace BT {

VEX::LuaInt MaxNumberOfBillboardObjects("bt.MaxNumberOfBillboardObjects", 1000000);
VEX::LuaInt BillboardScreenshotCaptureSize("bt.BillboardScreenshotCaptureSize", 128);
VEX::LuaInt BillboardScreenshotSize("bt.BillboardScreenshotSize", 128);
VEX::LuaInt BillboardScreenshotGridWidth("bt.BillboardScreenshotGridWidth", 10);
LuaStrIDArray BillboardEntities("bt.BillboardEntities", {});
VEX::LuaStr BillboardDirectory("bt.BillboardDirectory", "");
VEX::LuaInt BillboardShadowMaxDistance("bt.BillboardShadowMaxDistance", 500);
VEX::LuaInt BillboardDirectionsMaxDistance("bt.BillboardDirectionsMaxDistance", 100);
VEX::LuaInt BillboardDebug("bt.BillboardDebug", 0);
VEX::LuaInt BillboardMaterialQualityReductionLevel("bt.BillboardMaterialQualityReductionLevel", 0);
VEX::LuaInt BillboardForcedBorders("bt.BillboardForcedBorders", -1, OnBillboardForcedBordersChanged);

std::unordered_map<uint32_t, uint8_t> BillboardEntityIndex;

bool LuaStrIDArray::SetFromLua(lua_State* L, int index)
{
	std::vector<MOR::StrID> names;
	if (VEX::LuaReadValue(L, index, names))
		return false;
	Set(names);
	return true;
}

void LuaStrIDArray::PushToLua(lua_State* L)
{
	lua_createtable(L, int(m_value.size()), 0);
	for (size_t i = 0; i < m_value.size(); ++i) {
		lua_pushstring(L, m_value[i].Text());
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
}

namespace {

BillboardPatches s_bbPatches;
// Rows rebuilt in parallel add their uploads to the one queue.
std::mutex s_bbPassLock;

// Truncation toward zero into T, saturating at its range (NaN gives 0).
// The bounds are whole numbers, so clamping before the truncation gives the
// same value; T's bounds are exact in float.
template <class T>
T BbSaturate(float value)
{
	static_assert(sizeof(T) <= 2);
	if (!(value == value))
		return 0;
	return T(std::clamp(value, float(std::numeric_limits<T>::min()), float(std::numeric_limits<T>::max())));
}

// The patch edge in metres as the grid uses it: at least 1.
int32_t BbPatchMeters()
{
	return int32_t(std::clamp<int64_t>(VEX::BillboardPatchInMeters.m_value, 1, INT32_MAX / 1000));
}

void BbFreeChain(BillboardBlock* block)
{
	while (block) {
		BillboardBlock* next = block->m_next;
		block->m_count = 0;
		block->m_next = nullptr;
		block->m_inUse.exchange(0);
		block = next;
	}
}

// The first free block of the pool that has a buffer; null when none.
BillboardBlock* BbTakeBlock()
{
	for (BillboardBlock* block : s_bbPatches.m_pool) {
		// Buffers were made in pool order up to the first failure.
		if (!block->m_instances)
			return nullptr;
		uint8_t expected = 0;
		if (block->m_inUse.compare_exchange_strong(expected, 1)) {
			block->m_count = 0;
			block->m_next = nullptr;
			return block;
		}
	}
	return nullptr;
}

void BbUnion(MOR::Box& into, const MOR::Box& box)
{
	into.min.x = std::min(into.min.x, box.min.x);
	into.min.y = std::min(into.min.y, box.min.y);
	into.max.x = std::max(into.max.x, box.max.x);
	into.max.y = std::max(into.max.y, box.max.y);
	if (!box.HasZ())
		return;
	if (!into.HasZ()) {
		into.min.z = box.min.z, into.max.z = box.max.z;
		return;
	}
	into.min.z = std::min(into.min.z, box.min.z);
	into.max.z = std::max(into.max.z, box.max.z);
}

// The union of the sphere boxes of a patch's records, kept where the
// records are made: x and y over every sphere, z over the spheres that have
// a z range (the union is the same in any order).
struct BbSpheres {
	int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
	int32_t minZ = INT32_MAX, maxZ = INT32_MIN;
	bool any = false, anyZ = false;

	// Box::AroundPoint's box of the sphere, taken in.
	[[gnu::always_inline]] void Add(const MOR::Point& centre, int32_t radius)
	{
		int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
		if (centre.IsValid()) {
			const int32_t r1 = MOR::WrapAdd(radius, 1);
			x0 = MOR::WrapSub(centre.x, radius), y0 = MOR::WrapSub(centre.y, radius);
			x1 = MOR::WrapAdd(centre.x, r1), y1 = MOR::WrapAdd(centre.y, r1);
			if (centre.IsValidZ()) {
				const int32_t z0 = MOR::WrapSub(centre.z, radius), z1 = MOR::WrapAdd(centre.z, r1);
				if (z0 != MOR::nInvalidZ && z1 != MOR::nInvalidZ) {
					minZ = std::min(minZ, z0), maxZ = std::max(maxZ, z1);
					anyZ = true;
				}
			}
		}
		minX = std::min(minX, x0), minY = std::min(minY, y0);
		maxX = std::max(maxX, x1), maxY = std::max(maxY, y1);
		any = true;
	}
	MOR::Box Box() const
	{
		return {{minX, minY, anyZ ? minZ : MOR::nInvalidZ}, {maxX, maxY, anyZ ? maxZ : MOR::nInvalidZ}};
	}
};

// The sphere box of an object as the patch bounds take it.
MOR::Box BbSphereBox(VEX::GameObject& object)
{
	MOR::Point centre;
	int32_t radius = 0;
	object.GetBSphere(object.GetStateIndex(), centre, radius);
	return MOR::Box::AroundPoint(centre, radius);
}

// The parts of a record that come from the entity's box alone, worked out
// once per run of its objects: half its height (0 for a box without z, which
// stands on the ground of the patch) and half its extents, before scaling.
struct BbBoxTerms {
	float halfHeight = 0.0f, halfX = 0.0f, halfY = 0.0f;

	BbBoxTerms() = default;
	explicit BbBoxTerms(const MOR::Box& box)
	{
		const bool boxZ = box.HasZ();
		const float minZ = boxZ ? float(std::abs(int64_t(box.min.z))) : 0.0f;
		const float maxZ = boxZ ? float(std::abs(int64_t(box.max.z))) : 0.0f;
		halfHeight = (maxZ - minZ) * 0.5f;
		halfX = (float(std::abs(int64_t(box.max.x))) - float(std::abs(int64_t(box.min.x)))) * 0.5f;
		halfY = (float(std::abs(int64_t(box.max.y))) - float(std::abs(int64_t(box.min.y)))) * 0.5f;
	}
};

// MakeBillboardInstance with the box's terms given.
[[gnu::always_inline]] inline BillboardInstance BbRecord(const BillboardSource& source, const BbBoxTerms& terms,
														 int32_t originX, int32_t originY, float q)
{
	BillboardInstance out{};
	const float s = source.scale;
	// A position without z stands on the ground of the patch.
	const float z = source.pos.IsValidZ() ? float(source.pos.z) : 0.0f;
	out.x = BbSaturate<int16_t>(float(int64_t(source.pos.x) - originX) * 0.001f * q);
	out.y = BbSaturate<int16_t>(float(int64_t(source.pos.y) - originY) * 0.001f * q);
	out.z = BbSaturate<int16_t>((terms.halfHeight * s + z) * 0.001f * 100.0f);
	out.radius = BbSaturate<uint8_t>(float(source.radius) * 0.001f * 10.0f);
	out.zero = 0;
	out.marker = kBillboardInstanceMarker;
	out.halfX = BbSaturate<int8_t>(terms.halfX * s * 0.001f * 10.0f);
	out.halfY = BbSaturate<int8_t>(terms.halfY * s * 0.001f * 10.0f);
	out.slice = source.slice;
	out.angle = uint8_t(~int32_t(float(source.angle) / 21600.0f * 255.0f));
	const uint32_t r = source.color >> 16 & 0xFF, g = source.color >> 8 & 0xFF, b = source.color & 0xFF;
	out.color = uint16_t(uint32_t(float(r) * 0.1215f) << 11 | (uint32_t(float(g) * 0.247f) & 0x3F) << 5 |
						 (uint32_t(float(b) * 0.1215f) & 0x1F));
	return out;
}

// What the records of a run of objects of one entity share, and the state
// record of the state its objects were last in.
struct BbEntityInputs {
	const VEX::Entity* entity = nullptr;
	MOR::Box box;
	BbBoxTerms terms;
	uint8_t slice = 0;
	int32_t stateIndex = 0;
	const VEX::Entity::State* state = nullptr;

	void Take(const VEX::Entity& from)
	{
		if (entity == &from)
			return;
		entity = &from;
		box = from.m_states.empty() ? MOR::Box{} : from.m_states[0].m_box;
		terms = BbBoxTerms(box);
		const auto found = BillboardEntityIndex.find(from.m_name.m_id);
		slice = found == BillboardEntityIndex.end() ? 0 : found->second;
		stateIndex = INT32_MIN;
	}

	// The entity's record of a state as GameObject::GetBSphere finds it.
	const VEX::Entity::State* StateRecord(int32_t index)
	{
		if (index != stateIndex) {
			stateIndex = index;
			state = entity->GetState(index, true);
		}
		return state;
	}
};

// The inputs of the last few entities met: a patch's objects come in map
// order, where the entities of a mixed stand alternate.
struct BbEntityCache {
	BbEntityInputs entries[4];
	uint32_t replace = 0;

	BbEntityInputs& For(const VEX::Entity& entity)
	{
		for (BbEntityInputs& entry : entries)
			if (entry.entity == &entity)
				return entry;
		BbEntityInputs& entry = entries[replace++ % std::size(entries)];
		entry.Take(entity);
		return entry;
	}
};

// Components that make an object's drawn place, turn, scale or colour differ
// from its stored values.
constexpr uint32_t kBbMovingComponents = 1u << (VEX::ComponentAttach::kBit & 31) |
										 1u << (VEX::ComponentInterpolation::kBit & 31) |
										 1u << (VEX::ComponentExtraTransform::kBit & 31);

// BbSourceOf of an object that may move: its reads at its clock.
[[gnu::noinline]] BillboardSource BbMovingSourceOf(VEX::GameObject& object, BillboardSource source, BbSpheres& spheres)
{
	MOR::Point centre;
	const int32_t time = object.GetObjectTime();
	source.pos = object.GetVisualPos(time);
	source.scale = float(object.GetAttachedOrOwnScale()) / 100.0f;
	object.GetBSphere(object.GetStateIndex(), centre, source.radius);
	spheres.Add(centre, source.radius);
	VEX::ComponentAttach* attach = object.GetComponentAttach();
	if (attach && attach->m_parent && !(object.m_gameFlags & VEX::gofLockedOrientation)) {
		object.UpdateAttachTransform(time, false);
		source.angle = attach->m_cachedAngle;
	} else {
		source.angle = object.GetAngleAt(time);
	}
	source.color = uint32_t(object.GetColorModifier(time) & 0xFFFFFF);
	return source;
}

// The record's inputs; the spheres take the object's bounding-sphere box.
BillboardSource BbSourceOf(VEX::GameObject& object, BbEntityInputs& shared, BbSpheres& spheres)
{
	BillboardSource source;
	source.box = shared.box;
	source.slice = shared.slice;
	MOR::Point centre;
	// Most map objects stand still at a known height: their stored values
	// are what the clock-driven reads would give.
	if (!(object.m_componentMask & kBbMovingComponents) && object.m_pos.IsValid() && object.m_pos.IsValidZ()) {
		source.pos = object.m_pos;
		const int32_t scale = int32_t(object.GetScale());
		source.scale = float(scale) / 100.0f;
		// GetBSphere's placement of a still object, with the state record
		// looked up once per run.
		const VEX::Entity::State* record = shared.StateRecord(object.GetStateIndex());
		const MOR::Point local = record ? record->m_bsphereCenter : MOR::Point{};
		const MOR::Point axis = object.GetStoredAxis();
		if (local.x == 0 && local.y == 0 && axis.x == 0 && axis.y == 0) {
			// ToWorld of a centre on the vertical axis of an upright object,
			// as most are: no turn moves it.
			centre = {source.pos.x, source.pos.y,
					  local.IsValidZ() ? source.pos.z + int32_t(int64_t(local.z) * scale / 100) : MOR::nInvalidZ};
		} else {
			VEX::ObjectPlacement placement;
			placement.pos = object.m_pos;
			placement.scale = scale;
			placement.angle = object.m_angle;
			placement.axis = axis;
			placement.mirrored = (object.m_gameFlags & VEX::gofMirrored) != 0;
			MOR::SinCosF(MOR::NormalizeAngle(placement.angle), placement.sine, placement.cosine);
			centre = placement.ToWorld(local);
		}
		source.radius = record ? int32_t(int64_t(record->m_bsphereRadius) * scale / 100) : 0;
		spheres.Add(centre, source.radius);
		source.angle = object.m_angle;
		source.color = object.m_color & 0xFFFFFF;
		return source;
	}
	return BbMovingSourceOf(object, source, spheres);
}

// The record's angle byte of each angle of a turn and the colour channels'
// RGB565 fields, as BbRecord works them out.
struct BbTables {
	uint8_t angle[21600];
	uint16_t red[256], green[256], blue[256];

	BbTables()
	{
		for (int32_t a = 0; a < 21600; ++a)
			angle[a] = BbAngleByte(a);
		for (uint32_t c = 0; c < 256; ++c) {
			red[c] = uint16_t(uint32_t(float(c) * 0.1215f) << 11);
			green[c] = uint16_t((uint32_t(float(c) * 0.247f) & 0x3F) << 5);
			blue[c] = uint16_t(uint32_t(float(c) * 0.1215f) & 0x1F);
		}
	}
	static uint8_t BbAngleByte(int32_t angle) { return uint8_t(~int32_t(float(angle) / 21600.0f * 255.0f)); }
};
const BbTables s_bbTables;

// What the records of an entity's still objects in one state at one scale
// share: BbRecord's and GetBSphere's terms that come from the entity, the
// state record and the scale alone.
struct BbStillTerms {
	const VEX::Entity* entity = nullptr;
	int32_t stateIndex = INT32_MIN, scale = -1;
	bool onAxis = false; // the sphere's centre lies on the object's vertical axis
	bool centreZ = false;
	int32_t centreZ100 = 0; // the centre's height times the scale, / 100
	int32_t radius = 0;
	float halfHeightS = 0.0f;
	uint8_t radiusByte = 0, slice = 0;
	int8_t halfX = 0, halfY = 0;

	void Take(BbEntityInputs& from, int32_t state, int32_t objectScale)
	{
		entity = from.entity, stateIndex = state, scale = objectScale;
		slice = from.slice;
		const VEX::Entity::State* record = from.StateRecord(state);
		const MOR::Point local = record ? record->m_bsphereCenter : MOR::Point{};
		onAxis = local.x == 0 && local.y == 0;
		centreZ = local.IsValidZ();
		centreZ100 = centreZ ? int32_t(int64_t(local.z) * scale / 100) : 0;
		radius = record ? int32_t(int64_t(record->m_bsphereRadius) * scale / 100) : 0;
		const float s = float(scale) / 100.0f;
		halfHeightS = from.terms.halfHeight * s;
		radiusByte = BbSaturate<uint8_t>(float(radius) * 0.001f * 10.0f);
		halfX = BbSaturate<int8_t>(from.terms.halfX * s * 0.001f * 10.0f);
		halfY = BbSaturate<int8_t>(from.terms.halfY * s * 0.001f * 10.0f);
		const auto small = [](int32_t v) { return v > -(1 << 29) && v < (1 << 29); };
		smallSphere = small(radius) && small(centreZ100);
	}

	// The radius and the centre's height above the position are below 2^29:
	// with the position within 2^29 too, no step of the sphere box wraps
	// and no height reaches nInvalidZ.
	bool smallSphere = false;
};

// BbSaturate of a value that is a number.
template <class T>
[[gnu::always_inline]] inline T BbClampTo(float value)
{
	return T(std::min(std::max(value, float(std::numeric_limits<T>::min())), float(std::numeric_limits<T>::max())));
}

// The last word of a still record: slice, angle byte and RGB565.
[[gnu::always_inline]] inline uint32_t BbStillLastWord(int32_t angle, uint32_t color, uint8_t slice)
{
	const uint8_t angleByte = uint32_t(angle) < 21600u ? s_bbTables.angle[angle] : BbTables::BbAngleByte(angle);
	const uint16_t rgb = uint16_t(s_bbTables.red[color >> 16 & 0xFF] | s_bbTables.green[color >> 8 & 0xFF] |
								  s_bbTables.blue[color & 0xFF]);
	return uint32_t(slice) | uint32_t(angleByte) << 8 | uint32_t(rgb) << 16;
}

// The record of a still, upright object whose sphere centre is on its axis
// (BbSourceOf's first case and BbRecord, with the shared terms given).
[[gnu::always_inline]] inline BillboardInstance BbStillRecord(int32_t x, int32_t y, int32_t z, uint32_t lastWord,
															  const BbStillTerms& terms, int32_t originX,
															  int32_t originY, float q)
{
	BillboardInstance out;
	out.x = BbClampTo<int16_t>(float(int64_t(x) - originX) * 0.001f * q);
	out.y = BbClampTo<int16_t>(float(int64_t(y) - originY) * 0.001f * q);
	out.z = BbClampTo<int16_t>((terms.halfHeightS + float(z)) * 0.001f * 100.0f);
	out.radius = terms.radiusByte;
	out.zero = 0;
	out.marker = kBillboardInstanceMarker;
	out.halfX = terms.halfX;
	out.halfY = terms.halfY;
	std::memcpy(reinterpret_cast<char*>(&out) + offsetof(BillboardInstance, slice), &lastWord, sizeof lastWord);
	return out;
}

// Still records made four at a time: the position fields in SSE with the
// same float steps as BbStillRecord, so the bytes are the same. The batch is
// made before the shared terms change.
struct BbStillBatch {
	static_assert(offsetof(BillboardInstance, z) == 4 && offsetof(BillboardInstance, marker) == 8 &&
				  offsetof(BillboardInstance, slice) == 12, "the four words of a record");
	uint32_t index[4];
	int32_t x[4], y[4], z[4];
	uint32_t lastWord[4];
	uint32_t count = 0;
	// The least and greatest positions of the batches made in SSE since the
	// last Settle, lane by lane; their spheres are taken in there.
	__m128i lowest[3], highest[3];
	bool held = false;

	// wide: the patch origin lies within +-2^30, where a position within
	// +-2^29 has its offset from the origin exact in 32 bits. The spheres
	// take the objects' sphere boxes, now or at Settle.
	void Make(BillboardInstance* built, const BbStillTerms& terms, int32_t originX, int32_t originY, float q,
			  bool wide, BbSpheres& spheres)
	{
		__m128i px = _mm_setzero_si128(), py = _mm_setzero_si128(), pz = _mm_setzero_si128();
		bool near = count == 4 && wide && terms.smallSphere;
		if (near) {
			px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
			py = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
			pz = _mm_loadu_si128(reinterpret_cast<const __m128i*>(z));
			// The sign bit of v + 2^29 is clear exactly for v in [-2^29, 2^29).
			const __m128i bias = _mm_set1_epi32(0x20000000);
			const __m128i outside = _mm_or_si128(_mm_or_si128(_mm_add_epi32(px, bias), _mm_add_epi32(py, bias)),
												 _mm_add_epi32(pz, bias));
			near = _mm_movemask_ps(_mm_castsi128_ps(outside)) == 0;
		}
		if (!near) {
			for (uint32_t k = 0; k < count; ++k) {
				built[index[k]] = BbStillRecord(x[k], y[k], z[k], lastWord[k], terms, originX, originY, q);
				spheres.Add({x[k], y[k], terms.centreZ ? z[k] + terms.centreZ100 : MOR::nInvalidZ}, terms.radius);
			}
			count = 0;
			return;
		}
		const __m128i p[3] = {px, py, pz};
		for (int axis = 0; axis < 3; ++axis) {
			if (!held) {
				lowest[axis] = highest[axis] = p[axis];
				continue;
			}
			// SSE2 has no 32-bit minimum: a compare and a blend.
			const __m128i less = _mm_cmpgt_epi32(lowest[axis], p[axis]);
			lowest[axis] = _mm_or_si128(_mm_and_si128(less, p[axis]), _mm_andnot_si128(less, lowest[axis]));
			const __m128i more = _mm_cmpgt_epi32(p[axis], highest[axis]);
			highest[axis] = _mm_or_si128(_mm_and_si128(more, p[axis]), _mm_andnot_si128(more, highest[axis]));
		}
		held = true;
		const __m128 milli = _mm_set1_ps(0.001f), steps = _mm_set1_ps(q);
		const __m128 low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f);
		auto clamped = [&](__m128 v) { return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, low), high)); };
		const __m128i qx = clamped(_mm_mul_ps(
			_mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(px, _mm_set1_epi32(originX))), milli), steps));
		const __m128i qy = clamped(_mm_mul_ps(
			_mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(py, _mm_set1_epi32(originY))), milli), steps));
		const __m128 height = _mm_add_ps(_mm_set1_ps(terms.halfHeightS),
										 _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(z))));
		const __m128i qz = clamped(_mm_mul_ps(_mm_mul_ps(height, milli), _mm_set1_ps(100.0f)));
		// The records' four words, one vector each, then turned into one
		// vector per record.
		const __m128i low16 = _mm_set1_epi32(0xFFFF);
		const __m128i w0 = _mm_or_si128(_mm_and_si128(qx, low16), _mm_slli_epi32(qy, 16));
		const __m128i radius = _mm_set1_epi32(int32_t(uint32_t(terms.radiusByte) << 16));
		const __m128i w1 = _mm_or_si128(_mm_and_si128(qz, low16), radius);
		const __m128i w2 = _mm_set1_epi32(int32_t(uint32_t(kBillboardInstanceMarker) |
												  uint32_t(uint8_t(terms.halfX)) << 16 |
												  uint32_t(uint8_t(terms.halfY)) << 24));
		const __m128i w3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lastWord));
		const __m128i a = _mm_unpacklo_epi32(w0, w1), b = _mm_unpacklo_epi32(w2, w3);
		const __m128i c = _mm_unpackhi_epi32(w0, w1), d = _mm_unpackhi_epi32(w2, w3);
		_mm_storeu_si128(reinterpret_cast<__m128i*>(built + index[0]), _mm_unpacklo_epi64(a, b));
		_mm_storeu_si128(reinterpret_cast<__m128i*>(built + index[1]), _mm_unpackhi_epi64(a, b));
		_mm_storeu_si128(reinterpret_cast<__m128i*>(built + index[2]), _mm_unpacklo_epi64(c, d));
		_mm_storeu_si128(reinterpret_cast<__m128i*>(built + index[3]), _mm_unpackhi_epi64(c, d));
		count = 0;
	}

	// Make, then the sphere boxes of the batches made in SSE, before the
	// terms change: every one of them lies within 2^29 and no step wraps,
	// so the union is that of the extreme positions' boxes.
	void Settle(BillboardInstance* built, const BbStillTerms& terms, int32_t originX, int32_t originY, float q,
				bool wide, BbSpheres& spheres)
	{
		Make(built, terms, originX, originY, q, wide, spheres);
		if (!held)
			return;
		held = false;
		int32_t low[3][4], high[3][4];
		for (int axis = 0; axis < 3; ++axis) {
			_mm_storeu_si128(reinterpret_cast<__m128i*>(low[axis]), lowest[axis]);
			_mm_storeu_si128(reinterpret_cast<__m128i*>(high[axis]), highest[axis]);
		}
		int32_t least[3], most[3];
		for (int axis = 0; axis < 3; ++axis) {
			least[axis] = std::min(std::min(low[axis][0], low[axis][1]), std::min(low[axis][2], low[axis][3]));
			most[axis] = std::max(std::max(high[axis][0], high[axis][1]), std::max(high[axis][2], high[axis][3]));
		}
		const int32_t r = terms.radius;
		spheres.minX = std::min(spheres.minX, least[0] - r), spheres.maxX = std::max(spheres.maxX, most[0] + r + 1);
		spheres.minY = std::min(spheres.minY, least[1] - r), spheres.maxY = std::max(spheres.maxY, most[1] + r + 1);
		spheres.any = true;
		if (terms.centreZ) {
			spheres.minZ = std::min(spheres.minZ, least[2] + terms.centreZ100 - r);
			spheres.maxZ = std::max(spheres.maxZ, most[2] + terms.centreZ100 + r + 1);
			spheres.anyZ = true;
		}
	}
};


std::atomic<bool> s_bbGroupsAllowed{true}, s_bbSixteenAllowed{true};

// The lanes of the widest still groups the processor runs and the switches
// allow: 16 on AVX-512, 8 on AVX2, 0 for none.
size_t BbGroupLanes()
{
	static const bool has8 = __builtin_cpu_supports("avx2");
	static const bool has16 = has8 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
							  __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
	if (!has8 || !s_bbGroupsAllowed.load(std::memory_order_relaxed))
		return 0;
	return has16 && s_bbSixteenAllowed.load(std::memory_order_relaxed) ? 16 : 8;
}

// Where the one-at-a-time loop and the groups stand in a patch's
// candidates: c the next candidate, n the records kept, and the next index
// range of tested candidates.
struct BbWalk {
	VEX::GameObject** list;
	const VEX::Entity** entities;
	BillboardInstance* built;
	const VEX::MapIndexRange* ranges;
	uint32_t* drops; // by tested range, the candidates left out
	size_t candidates, rangeCount;
	size_t c = 0, n = 0;
	size_t range = 0, testFrom = SIZE_MAX, testTo = SIZE_MAX;
	bool oneEntity = true;

	// Moves the tested range on to the first that ends after c.
	[[gnu::always_inline]] void Reach(size_t at)
	{
		while (at >= testTo) {
			++range;
			testFrom = range < rangeCount ? ranges[range].begin : SIZE_MAX;
			testTo = range < rangeCount ? ranges[range].end : SIZE_MAX;
		}
	}
};

// Columns 0..3 of quarter k of eight records: records 0..3 in the low
// half, 4..7 in the high one.
struct BbColumns {
	__m256i d[4];
};
[[gnu::target("avx2"), gnu::always_inline]] inline BbColumns BbQuarterColumns(const char* const (&at)[8], int k)
{
	__m256i r[4];
#pragma GCC unroll 4
	for (int l = 0; l < 4; ++l)
		r[l] = _mm256_inserti128_si256(
			_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at[l] + 16 * k))),
			_mm_loadu_si128(reinterpret_cast<const __m128i*>(at[l + 4] + 16 * k)), 1);
	const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpacklo_epi32(r[2], r[3]);
	const __m256i t2 = _mm256_unpackhi_epi32(r[0], r[1]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
	return BbColumns{{_mm256_unpacklo_epi64(t0, t1), _mm256_unpackhi_epi64(t0, t1), _mm256_unpacklo_epi64(t2, t3),
					  _mm256_unpackhi_epi64(t2, t3)}};
}

// The lanes of the group of `width` candidates from c that lie in
// [from, to), which meets them.
inline uint32_t BbLanes(size_t c, size_t from, size_t to, size_t width = 8)
{
	const size_t first = std::max(from, c) - c, end = std::min(to, c + width) - c;
	return (0xFFFFu >> (16 - (end - first))) << first;
}

// BbClampTo<int16_t> in each lane.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i BbClamped16(__m256 v)
{
	return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f)));
}

// The records of still objects eight at a time, for as long as each eight
// candidates are all of the terms' entity, state and scale, still, upright
// and within 2^29 (BbStillRecord and the batch's sphere boxes, with the same
// float steps in each lane). Stops at the first eight that are not, or that
// straddle the edge of a tested range; the one-at-a-time loop takes those.
// Each record is read as four 16-byte quarters, turned into columns.
[[gnu::target("avx2")]] void BbStillGroups(BbWalk& walk, const MOR::Box& world, const BbStillTerms& terms,
										   BbStillBatch& batch, int32_t originX, int32_t originY, float q)
{
	static_assert(offsetof(VEX::GameObject, m_componentMask) == 0 && offsetof(VEX::GameObject, m_entity) == 8 &&
					  offsetof(VEX::GameObject, m_pos) == 16 && offsetof(VEX::GameObject, m_axis) == 28 &&
					  offsetof(VEX::GameObject, m_angle) == 34 && offsetof(VEX::GameObject, m_gameFlags) == 36 &&
					  offsetof(VEX::GameObject, m_color) == 44 && offsetof(VEX::GameObject, m_stateWord) == 52 &&
					  offsetof(VEX::GameObject, m_collectionWord) == 56 && sizeof(VEX::GameObject) >= 64,
				  "the record's quarters");
	static_assert(VEX::gofContourOuter >> 32 == 0, "the contour flag lies in the low word");
	const __m256i moving = _mm256_set1_epi32(int32_t(kBbMovingComponents));
	const __m256i entity = _mm256_set1_epi32(int32_t(VEX::ObjectArena::ToOffset(terms.entity)));
	const __m256i contour = _mm256_set1_epi32(int32_t(uint32_t(VEX::gofContourOuter)));
	const __m256i stateBits = _mm256_set1_epi32(int32_t(0x7FFu << 16));
	const __m256i state = _mm256_set1_epi32(
		int32_t((terms.stateIndex < 0 ? VEX::InvalidState : uint32_t(terms.stateIndex)) << 16));
	const __m256i scaleBits = _mm256_set1_epi32(int32_t(0x3FFu << 12));
	const __m256i scale = _mm256_set1_epi32(int32_t(uint32_t(terms.scale) << 12));
	const __m256i lowest = _mm256_set1_epi32(INT32_MIN), highest = _mm256_set1_epi32(INT32_MAX);
	const __m256i bias = _mm256_set1_epi32(0x20000000);
	const __m256i minX = _mm256_set1_epi32(world.min.x), maxX = _mm256_set1_epi32(world.max.x);
	const __m256i minY = _mm256_set1_epi32(world.min.y), maxY = _mm256_set1_epi32(world.max.y);
	const __m256i originXs = _mm256_set1_epi32(originX), originYs = _mm256_set1_epi32(originY);
	const __m256 milli = _mm256_set1_ps(0.001f), steps = _mm256_set1_ps(q), hundred = _mm256_set1_ps(100.0f);
	const __m256 halfHeight = _mm256_set1_ps(terms.halfHeightS);
	const __m256i low16 = _mm256_set1_epi32(0xFFFF), byte = _mm256_set1_epi32(0xFF);
	const __m256i radius = _mm256_set1_epi32(int32_t(uint32_t(terms.radiusByte) << 16));
	const __m256i w2 = _mm256_set1_epi32(int32_t(uint32_t(kBillboardInstanceMarker) |
												  uint32_t(uint8_t(terms.halfX)) << 16 |
												  uint32_t(uint8_t(terms.halfY)) << 24));
	const __m256i slice = _mm256_set1_epi32(terms.slice);
	const __m256 turn = _mm256_set1_ps(21600.0f), angleSteps = _mm256_set1_ps(255.0f);
	const __m256 redBlue = _mm256_set1_ps(0.1215f), green = _mm256_set1_ps(0.247f);

	VEX::GameObject** const list = walk.list;
	const size_t candidates = walk.candidates;
	while (walk.c + 8 <= candidates) {
		const size_t c = walk.c;
		// The lanes of the tested range the eight meet, and of the next one
		// where they reach into it; eight that meet a third range go one at
		// a time.
		uint32_t lanes = 0, nextLanes = 0;
		if (c + 8 > walk.testFrom) {
			walk.Reach(c);
			if (c + 8 > walk.testFrom) {
				lanes = BbLanes(c, walk.testFrom, walk.testTo);
				if (walk.testTo < c + 8 && walk.range + 1 < walk.rangeCount &&
					walk.ranges[walk.range + 1].begin < c + 8) {
					const VEX::MapIndexRange& next = walk.ranges[walk.range + 1];
					if (next.end < c + 8)
						return;
					nextLanes = BbLanes(c, next.begin, next.end);
				}
			}
		}
		const uint32_t tested = lanes | nextLanes;
		for (size_t ahead = c + 16; ahead < std::min(c + 24, candidates); ++ahead) {
			const char* record = reinterpret_cast<const char*>(list[ahead]);
			__builtin_prefetch(record);
			__builtin_prefetch(record + sizeof(VEX::GameObject) - 1);
		}
		const __m256i pointersLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list + c));
		const __m256i pointersHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list + c + 4));
		const char* at[8];
#pragma GCC unroll 8
		for (int l = 0; l < 8; ++l)
			at[l] = reinterpret_cast<const char*>(list[c + size_t(l)]);
		const BbColumns q0 = BbQuarterColumns(at, 0), q1 = BbQuarterColumns(at, 1), q2 = BbQuarterColumns(at, 2),
						q3 = BbQuarterColumns(at, 3);
		const __m256i x = q1.d[0], y = q1.d[1], z = q1.d[2];
		__m256i bad = _mm256_or_si256(_mm256_and_si256(q0.d[0], moving), _mm256_xor_si256(q0.d[2], entity));
		bad = _mm256_or_si256(bad, _mm256_or_si256(q1.d[3], _mm256_and_si256(q2.d[1], contour)));
		bad = _mm256_or_si256(bad, _mm256_xor_si256(_mm256_and_si256(q3.d[1], stateBits), state));
		bad = _mm256_or_si256(bad, _mm256_xor_si256(_mm256_and_si256(q3.d[2], scaleBits), scale));
		bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_cmpeq_epi32(x, lowest), _mm256_cmpeq_epi32(y, lowest)));
		bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_cmpeq_epi32(z, lowest), _mm256_cmpeq_epi32(z, highest)));
		if (!_mm256_testz_si256(bad, bad))
			return;
		__m256i keep = _mm256_set1_epi32(-1);
		uint32_t kept = 0xFF;
		if (tested) {
			const __m256i outX = _mm256_or_si256(_mm256_cmpgt_epi32(minX, x), _mm256_xor_si256(_mm256_cmpgt_epi32(maxX, x), keep));
			const __m256i outY = _mm256_or_si256(_mm256_cmpgt_epi32(minY, y), _mm256_xor_si256(_mm256_cmpgt_epi32(maxY, y), keep));
			const uint32_t out = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(outX, outY))));
			kept = ~(out & tested) & 0xFF;
			const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
			keep = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int32_t(kept)), bits), bits);
		}
		// The sign bit of v + 2^29 is clear exactly for v in [-2^29, 2^29).
		const __m256i far = _mm256_or_si256(_mm256_or_si256(_mm256_add_epi32(x, bias), _mm256_add_epi32(y, bias)),
											_mm256_add_epi32(z, bias));
		if (uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(far))) & kept)
			return;
		walk.c = c + 8;
		if (kept != 0xFF) {
			walk.drops[walk.range] += uint32_t(__builtin_popcount(~kept & lanes));
			if (nextLanes)
				walk.drops[walk.range + 1] += uint32_t(__builtin_popcount(~kept & nextLanes));
		}
		if (!kept)
			continue;

		// The kept positions' least and greatest, taken in at Settle.
		const __m256i p[3] = {x, y, z};
		for (int axis = 0; axis < 3; ++axis) {
			const __m256i least = _mm256_blendv_epi8(highest, p[axis], keep);
			const __m256i most = _mm256_blendv_epi8(lowest, p[axis], keep);
			const __m128i least4 = _mm_min_epi32(_mm256_castsi256_si128(least), _mm256_extracti128_si256(least, 1));
			const __m128i most4 = _mm_max_epi32(_mm256_castsi256_si128(most), _mm256_extracti128_si256(most, 1));
			batch.lowest[axis] = batch.held ? _mm_min_epi32(batch.lowest[axis], least4) : least4;
			batch.highest[axis] = batch.held ? _mm_max_epi32(batch.highest[axis], most4) : most4;
		}
		batch.held = true;

		const __m256i qx = BbClamped16(
			_mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(x, originXs)), milli), steps));
		const __m256i qy = BbClamped16(
			_mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(y, originYs)), milli), steps));
		const __m256i qz =
			BbClamped16(_mm256_mul_ps(_mm256_mul_ps(_mm256_add_ps(halfHeight, _mm256_cvtepi32_ps(z)), milli), hundred));
		const __m256i w0 = _mm256_or_si256(_mm256_and_si256(qx, low16), _mm256_slli_epi32(qy, 16));
		const __m256i w1 = _mm256_or_si256(_mm256_and_si256(qz, low16), radius);
		// BbTables' angle byte and RGB565 fields, worked out in each lane.
		const __m256 angle = _mm256_cvtepi32_ps(_mm256_srai_epi32(q2.d[0], 16));
		const __m256i angleByte = _mm256_and_si256(
			_mm256_xor_si256(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_div_ps(angle, turn), angleSteps)),
							 _mm256_set1_epi32(-1)),
			byte);
		const __m256i color = q2.d[3];
		const __m256i r = _mm256_cvttps_epi32(
			_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(color, 16), byte)), redBlue));
		const __m256i g = _mm256_cvttps_epi32(
			_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(color, 8), byte)), green));
		const __m256i b =
			_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(color, byte)), redBlue));
		const __m256i rgb = _mm256_or_si256(
			_mm256_slli_epi32(r, 11),
			_mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(g, _mm256_set1_epi32(0x3F)), 5),
							_mm256_and_si256(b, _mm256_set1_epi32(0x1F))));
		const __m256i w3 = _mm256_or_si256(_mm256_or_si256(slice, _mm256_slli_epi32(angleByte, 8)),
										   _mm256_slli_epi32(_mm256_and_si256(rgb, low16), 16));
		const __m256i a = _mm256_unpacklo_epi32(w0, w1), bb = _mm256_unpacklo_epi32(w2, w3);
		const __m256i cc = _mm256_unpackhi_epi32(w0, w1), d = _mm256_unpackhi_epi32(w2, w3);
		const __m256i r04 = _mm256_unpacklo_epi64(a, bb), r15 = _mm256_unpackhi_epi64(a, bb);
		const __m256i r26 = _mm256_unpacklo_epi64(cc, d), r37 = _mm256_unpackhi_epi64(cc, d);
		const __m256i made[4] = {_mm256_permute2x128_si256(r04, r15, 0x20), _mm256_permute2x128_si256(r26, r37, 0x20),
								 _mm256_permute2x128_si256(r04, r15, 0x31), _mm256_permute2x128_si256(r26, r37, 0x31)};
		const size_t n = walk.n;
		if (kept == 0xFF) {
			for (int k = 0; k < 4; ++k)
				_mm256_storeu_si256(reinterpret_cast<__m256i*>(walk.built + n + 2 * k), made[k]);
			_mm256_storeu_si256(reinterpret_cast<__m256i*>(list + n), pointersLow);
			_mm256_storeu_si256(reinterpret_cast<__m256i*>(list + n + 4), pointersHigh);
			for (size_t l = 0; l < 8; ++l)
				walk.entities[n + l] = terms.entity;
			walk.n = n + 8;
		} else {
			alignas(32) BillboardInstance records[8];
			for (int k = 0; k < 4; ++k)
				_mm256_store_si256(reinterpret_cast<__m256i*>(records + 2 * k), made[k]);
			// Every lane is written, the kept ones one after another: a
			// dropped lane's record is overwritten by the next kept one or
			// lies past the records kept.
			size_t i = n;
			for (uint32_t l = 0; l < 8; ++l) {
				walk.built[i] = records[l];
				list[i] = const_cast<VEX::GameObject*>(reinterpret_cast<const VEX::GameObject*>(at[l]));
				walk.entities[i] = terms.entity;
				i += kept >> l & 1;
			}
			walk.n = i;
		}
		walk.oneEntity = walk.oneEntity && walk.entities[0] == terms.entity;
	}
}

// BbStillGroups sixteen candidates at a time on AVX-512, with the same
// tests, float steps and stores. Each record is read whole: the run's terms
// are compared under a mask where they lie in the record, and only the five
// fields the record is made of (x, y, z, angle, colour) are turned into
// columns, with fewer shuffles than four quarters' transposes take.
#define BB_AVX512 gnu::target("avx2,avx512f,avx512bw,avx512dq,avx512vl")

// GCC's AVX-512 intrinsics start many results from a self-initialised
// "undefined" vector, which the uninitialised-use warnings take for a fault.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// BbClampTo<int16_t> in each of sixteen lanes.
[[BB_AVX512, gnu::always_inline]] inline __m512i BbClamped16x16(__m512 v)
{
	return _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(v, _mm512_set1_ps(-32768.0f)), _mm512_set1_ps(32767.0f)));
}

// The end of a run of sixteen-lane groups: the kept positions' least and
// greatest into the batch, folded to its four lanes, and the one-entity
// flag.
[[BB_AVX512]] void BbLeaveGroups16(BbWalk& walk, const BbStillTerms& terms, BbStillBatch& batch,
									const __m512i (&least)[3], const __m512i (&most)[3], bool anyKept)
{
	if (!anyKept)
		return;
	for (int axis = 0; axis < 3; ++axis) {
		const __m256i l8 =
			_mm256_min_epi32(_mm512_extracti64x4_epi64(least[axis], 0), _mm512_extracti64x4_epi64(least[axis], 1));
		const __m256i m8 =
			_mm256_max_epi32(_mm512_extracti64x4_epi64(most[axis], 0), _mm512_extracti64x4_epi64(most[axis], 1));
		const __m128i l4 = _mm_min_epi32(_mm256_castsi256_si128(l8), _mm256_extracti128_si256(l8, 1));
		const __m128i m4 = _mm_max_epi32(_mm256_castsi256_si128(m8), _mm256_extracti128_si256(m8, 1));
		batch.lowest[axis] = batch.held ? _mm_min_epi32(batch.lowest[axis], l4) : l4;
		batch.highest[axis] = batch.held ? _mm_max_epi32(batch.highest[axis], m4) : m4;
	}
	batch.held = true;
	walk.oneEntity = walk.oneEntity && walk.entities[0] == terms.entity;
}

[[BB_AVX512]] void BbStillGroups16(BbWalk& walk, const MOR::Box& world, const BbStillTerms& terms,
									 BbStillBatch& batch, int32_t originX, int32_t originY, float q)
{
	// The record's words that the run's terms fix: moving components (0),
	// entity (2), the axis's x and y (7), the outer contour flag (9), state
	// (13) and scale (14).
	alignas(64) uint32_t fixedBits[16] = {}, fixedValues[16] = {};
	fixedBits[0] = kBbMovingComponents;
	fixedBits[2] = ~0u, fixedValues[2] = VEX::ObjectArena::ToOffset(terms.entity);
	fixedBits[7] = ~0u;
	fixedBits[9] = uint32_t(VEX::gofContourOuter);
	fixedBits[13] = 0x7FFu << 16;
	fixedValues[13] = (terms.stateIndex < 0 ? VEX::InvalidState : uint32_t(terms.stateIndex)) << 16;
	fixedBits[14] = 0x3FFu << 12, fixedValues[14] = uint32_t(terms.scale) << 12;
	const __m512i runBits = _mm512_load_si512(fixedBits), runValues = _mm512_load_si512(fixedValues);
	const __m512i lowest = _mm512_set1_epi32(INT32_MIN), highest = _mm512_set1_epi32(INT32_MAX);
	const __m512i bias = _mm512_set1_epi32(0x20000000);
	const __m512i minX = _mm512_set1_epi32(world.min.x), maxX = _mm512_set1_epi32(world.max.x);
	const __m512i minY = _mm512_set1_epi32(world.min.y), maxY = _mm512_set1_epi32(world.max.y);
	const __m512i originXs = _mm512_set1_epi32(originX), originYs = _mm512_set1_epi32(originY);
	const __m512 milli = _mm512_set1_ps(0.001f), steps = _mm512_set1_ps(q), hundred = _mm512_set1_ps(100.0f);
	const __m512 halfHeight = _mm512_set1_ps(terms.halfHeightS);
	const __m512i low16 = _mm512_set1_epi32(0xFFFF), byte = _mm512_set1_epi32(0xFF);
	const __m512i radius = _mm512_set1_epi32(int32_t(uint32_t(terms.radiusByte) << 16));
	const __m512i w2 = _mm512_set1_epi32(int32_t(uint32_t(kBillboardInstanceMarker) |
												  uint32_t(uint8_t(terms.halfX)) << 16 |
												  uint32_t(uint8_t(terms.halfY)) << 24));
	const __m512i slice = _mm512_set1_epi32(terms.slice);
	const __m512 turn = _mm512_set1_ps(21600.0f), angleSteps = _mm512_set1_ps(255.0f);
	const __m512 redBlue = _mm512_set1_ps(0.1215f), green = _mm512_set1_ps(0.247f);
	const __m512i entities = _mm512_set1_epi64(int64_t(reinterpret_cast<uintptr_t>(terms.entity)));
	// Pairs of records: x, y, z, the angle's word and colour of each, side
	// by side (words 0..9).
	const __m512i pairs = _mm512_setr_epi32(4, 20, 5, 21, 6, 22, 8, 24, 11, 27, 0, 0, 0, 0, 0, 0);
	// Fours from two pairs: x, y, z, angle (the colour below).
	const __m512i fours = _mm512_setr_epi32(0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23);
	const __m512i colours2 = _mm512_setr_epi32(8, 9, 24, 25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
	const __m512i colours4 = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 0, 0, 0, 0, 0, 0, 0, 0);
	const __m512i colours8 = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
	// Eights from two fours: x with y, and z with angle.
	const __m512i eightsLow = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
	const __m512i eightsHigh = _mm512_setr_epi32(8, 9, 10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31);
	// Sixteen from two eights: the first field, then the second.
	const __m512i firsts = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
	const __m512i seconds = _mm512_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
	// Records from the four word columns.
	const __m512i wordPairsLow = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
	const __m512i wordPairsHigh = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
	const __m512i recordsLow = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
	const __m512i recordsHigh = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);

	// The kept positions' least and greatest, lane by lane, taken into the
	// batch on the way out.
	__m512i least[3] = {highest, highest, highest}, most[3] = {lowest, lowest, lowest};
	bool anyKept = false;
	const auto leave = [&]() { BbLeaveGroups16(walk, terms, batch, least, most, anyKept); };
	VEX::GameObject** const list = walk.list;
	const size_t candidates = walk.candidates;
	while (walk.c + 16 <= candidates) {
		const size_t c = walk.c;
		uint32_t lanes = 0, nextLanes = 0;
		if (c + 16 > walk.testFrom) {
			walk.Reach(c);
			if (c + 16 > walk.testFrom) {
				lanes = BbLanes(c, walk.testFrom, walk.testTo, 16);
				if (walk.testTo < c + 16 && walk.range + 1 < walk.rangeCount &&
					walk.ranges[walk.range + 1].begin < c + 16) {
					const VEX::MapIndexRange& next = walk.ranges[walk.range + 1];
					if (next.end < c + 16)
						return leave();
					nextLanes = BbLanes(c, next.begin, next.end, 16);
				}
			}
		}
		const uint32_t tested = lanes | nextLanes;
		// The lines of the records 32 to 47 candidates on, each asked for
		// once: records lie side by side, and each ask takes a slot of the
		// load queue even for a line already on its way.
		uintptr_t asked = 0;
		for (size_t ahead = c + 32; ahead < std::min(c + 48, candidates); ++ahead) {
			const uintptr_t at = reinterpret_cast<uintptr_t>(list[ahead]);
			const uintptr_t first = at >> 6, last = (at + sizeof(VEX::GameObject) - 1) >> 6;
			if (first != asked)
				__builtin_prefetch(reinterpret_cast<const char*>(first << 6));
			if (last != first)
				__builtin_prefetch(reinterpret_cast<const char*>(last << 6));
			asked = last;
		}
		const __m512i pointersLow = _mm512_loadu_si512(list + c);
		const __m512i pointersHigh = _mm512_loadu_si512(list + c + 8);
		__m512i record[16];
		__m512i off = _mm512_setzero_si512();
#pragma GCC unroll 16
		for (int l = 0; l < 16; ++l) {
			record[l] = _mm512_loadu_si512(list[c + size_t(l)]);
			// (record & bits) ^ values: zero where the record has the terms.
			off = _mm512_or_si512(off, _mm512_ternarylogic_epi32(record[l], runBits, runValues, 0x6A));
		}
		__m512i pair[8];
#pragma GCC unroll 8
		for (int l = 0; l < 8; ++l)
			pair[l] = _mm512_permutex2var_epi32(record[2 * l], pairs, record[2 * l + 1]);
		__m512i four[4], colour4[4];
#pragma GCC unroll 4
		for (int l = 0; l < 4; ++l) {
			four[l] = _mm512_permutex2var_epi32(pair[2 * l], fours, pair[2 * l + 1]);
			colour4[l] = _mm512_permutex2var_epi32(pair[2 * l], colours2, pair[2 * l + 1]);
		}
		const __m512i colour8a = _mm512_permutex2var_epi32(colour4[0], colours4, colour4[1]);
		const __m512i colour8b = _mm512_permutex2var_epi32(colour4[2], colours4, colour4[3]);
		const __m512i color = _mm512_permutex2var_epi32(colour8a, colours8, colour8b);
		const __m512i xy0 = _mm512_permutex2var_epi32(four[0], eightsLow, four[1]);
		const __m512i za0 = _mm512_permutex2var_epi32(four[0], eightsHigh, four[1]);
		const __m512i xy1 = _mm512_permutex2var_epi32(four[2], eightsLow, four[3]);
		const __m512i za1 = _mm512_permutex2var_epi32(four[2], eightsHigh, four[3]);
		const __m512i x = _mm512_permutex2var_epi32(xy0, firsts, xy1);
		const __m512i y = _mm512_permutex2var_epi32(xy0, seconds, xy1);
		const __m512i z = _mm512_permutex2var_epi32(za0, firsts, za1);
		const __m512i angleWord = _mm512_permutex2var_epi32(za0, seconds, za1);

		const __mmask16 badPos = _mm512_cmpeq_epi32_mask(x, lowest) | _mm512_cmpeq_epi32_mask(y, lowest) |
								 _mm512_cmpeq_epi32_mask(z, lowest) | _mm512_cmpeq_epi32_mask(z, highest);
		if (_mm512_test_epi32_mask(off, off) || badPos)
			return leave();
		uint32_t kept = 0xFFFF;
		if (tested) {
			const uint32_t out = _mm512_cmplt_epi32_mask(x, minX) | _mm512_cmpge_epi32_mask(x, maxX) |
								 _mm512_cmplt_epi32_mask(y, minY) | _mm512_cmpge_epi32_mask(y, maxY);
			kept = ~(out & tested) & 0xFFFF;
		}
		// The sign bit of v + 2^29 is clear exactly for v in [-2^29, 2^29).
		const __m512i far = _mm512_or_si512(_mm512_or_si512(_mm512_add_epi32(x, bias), _mm512_add_epi32(y, bias)),
											_mm512_add_epi32(z, bias));
		if (uint32_t(_mm512_movepi32_mask(far)) & kept)
			return leave();
		walk.c = c + 16;
		if (kept != 0xFFFF) {
			walk.drops[walk.range] += uint32_t(__builtin_popcount(~kept & lanes));
			if (nextLanes)
				walk.drops[walk.range + 1] += uint32_t(__builtin_popcount(~kept & nextLanes));
		}
		if (!kept)
			continue;
		anyKept = true;
		const __mmask16 keep = __mmask16(kept);
		const __m512i p[3] = {x, y, z};
		for (int axis = 0; axis < 3; ++axis) {
			least[axis] = _mm512_mask_min_epi32(least[axis], keep, least[axis], p[axis]);
			most[axis] = _mm512_mask_max_epi32(most[axis], keep, most[axis], p[axis]);
		}

		const __m512i qx =
			BbClamped16x16(_mm512_mul_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(x, originXs)), milli), steps));
		const __m512i qy =
			BbClamped16x16(_mm512_mul_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(y, originYs)), milli), steps));
		const __m512i qz =
			BbClamped16x16(_mm512_mul_ps(_mm512_mul_ps(_mm512_add_ps(halfHeight, _mm512_cvtepi32_ps(z)), milli), hundred));
		const __m512i w0 = _mm512_or_si512(_mm512_and_si512(qx, low16), _mm512_slli_epi32(qy, 16));
		const __m512i w1 = _mm512_or_si512(_mm512_and_si512(qz, low16), radius);
		const __m512 angle = _mm512_cvtepi32_ps(_mm512_srai_epi32(angleWord, 16));
		const __m512i angleByte = _mm512_and_si512(
			_mm512_xor_si512(_mm512_cvttps_epi32(_mm512_mul_ps(_mm512_div_ps(angle, turn), angleSteps)),
							 _mm512_set1_epi32(-1)),
			byte);
		const __m512i r = _mm512_cvttps_epi32(
			_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(color, 16), byte)), redBlue));
		const __m512i g = _mm512_cvttps_epi32(
			_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(color, 8), byte)), green));
		const __m512i b =
			_mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(color, byte)), redBlue));
		const __m512i rgb = _mm512_or_si512(
			_mm512_slli_epi32(r, 11),
			_mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(g, _mm512_set1_epi32(0x3F)), 5),
							_mm512_and_si512(b, _mm512_set1_epi32(0x1F))));
		const __m512i w3 = _mm512_or_si512(_mm512_or_si512(slice, _mm512_slli_epi32(angleByte, 8)),
										   _mm512_slli_epi32(_mm512_and_si512(rgb, low16), 16));
		// Words 0 and 1, 2 and 3 of each record side by side, then the
		// records four to a vector.
		const __m512i w01Low = _mm512_permutex2var_epi32(w0, wordPairsLow, w1);
		const __m512i w01High = _mm512_permutex2var_epi32(w0, wordPairsHigh, w1);
		const __m512i w23Low = _mm512_permutex2var_epi32(w2, wordPairsLow, w3);
		const __m512i w23High = _mm512_permutex2var_epi32(w2, wordPairsHigh, w3);
		const __m512i made[4] = {_mm512_permutex2var_epi64(w01Low, recordsLow, w23Low),
								 _mm512_permutex2var_epi64(w01Low, recordsHigh, w23Low),
								 _mm512_permutex2var_epi64(w01High, recordsLow, w23High),
								 _mm512_permutex2var_epi64(w01High, recordsHigh, w23High)};
		const size_t n = walk.n;
		// Every lane's entity is written; those past the records kept lie
		// beyond n and are written again or never read.
		_mm512_storeu_si512(walk.entities + n, entities);
		_mm512_storeu_si512(walk.entities + n + 8, entities);
		if (kept == 0xFFFF) {
			for (int k = 0; k < 4; ++k)
				_mm512_storeu_si512(walk.built + n + 4 * k, made[k]);
			_mm512_storeu_si512(list + n, pointersLow);
			_mm512_storeu_si512(list + n + 8, pointersHigh);
			walk.n = n + 16;
		} else {
			// The kept ones one after another, each store a whole vector: what
			// it writes past them is overwritten by the next or lies past the
			// records kept, within the sixteen candidates read.
			static constexpr uint8_t kQuarters[16] = {0x00, 0x03, 0x0C, 0x0F, 0x30, 0x33, 0x3C, 0x3F,
													  0xC0, 0xC3, 0xCC, 0xCF, 0xF0, 0xF3, 0xFC, 0xFF};
			size_t i = n;
			for (int k = 0; k < 4; ++k) {
				const uint32_t four4 = kept >> (4 * k) & 0xF;
				_mm512_storeu_si512(walk.built + i, _mm512_maskz_compress_epi64(kQuarters[four4], made[k]));
				i += size_t(__builtin_popcount(four4));
			}
			const uint32_t keptLow = kept & 0xFF;
			const size_t lowCount = size_t(__builtin_popcount(keptLow));
			_mm512_storeu_si512(list + n, _mm512_maskz_compress_epi64(__mmask8(keptLow), pointersLow));
			_mm512_storeu_si512(list + n + lowCount, _mm512_maskz_compress_epi64(__mmask8(kept >> 8), pointersHigh));
			walk.n = i;
		}
	}
	leave();
}
#pragma GCC diagnostic pop
} // namespace

BillboardPatches& GetBillboardPatches() { return s_bbPatches; }

void AllowBillboardStillGroups(bool allow) { s_bbGroupsAllowed.store(allow, std::memory_order_relaxed); }

void AllowBillboardSixteenLaneGroups(bool allow) { s_bbSixteenAllowed.store(allow, std::memory_order_relaxed); }

BillboardInstance MakeBillboardInstance(const BillboardSource& source, int32_t originX, int32_t originY, float q)
{
	return BbRecord(source, BbBoxTerms(source.box), originX, originY, q);
}

namespace {

// One piece of the order as BillboardOneEntityOrder's steps leave it: its
// first entry is in[e] and its entry p > 0 is in[o + s * p] (s is 1 or -1).
// A step swaps the middle to the front and reverses the rest: both halves
// keep that form, with the steps' direction turned, so each entry is
// written once where the steps would move it once per level.
void BbOneEntityPiece(uint32_t* to, const uint32_t* in, ptrdiff_t len, ptrdiff_t e, ptrdiff_t o, ptrdiff_t s)
{
	while (len > 16) {
		const ptrdiff_t mid = len / 2, cut = 1 + (len - 1) / 2;
		// The back half starts with the entry the swap moved and runs
		// down from the one before the middle.
		BbOneEntityPiece(to + cut, in, len - cut, e, o + s * (len - cut), -s);
		e = o + s * mid;
		o += s * len;
		s = -s;
		len = cut;
	}
	if (len <= 0)
		return;
	to[0] = in[e];
	// The run: entries 1..len-1, four at a time where there are four, the
	// last four written again in place of a shorter tail (the pieces after
	// this one are written already, so nothing may go past it).
	const uint32_t* from = in + o;
	const ptrdiff_t run = len - 1;
	if (run < 4) {
		for (ptrdiff_t p = 1; p < len; ++p)
			to[p] = s > 0 ? from[p] : from[-p];
		return;
	}
	auto four = [&](ptrdiff_t p) {
		// Entries p..p+3.
		const __m128i v = s > 0 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + p))
								: _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from - p - 3)),
													_MM_SHUFFLE(0, 1, 2, 3));
		_mm_storeu_si128(reinterpret_cast<__m128i*>(to + p), v);
	};
	for (ptrdiff_t p = 1; p + 4 <= len; p += 4)
		four(p);
	if (run % 4)
		four(len - 4);
}

} // namespace

void BillboardOneEntityOrder(uint32_t* first, uint32_t* last)
{
	// The introsort's steps when nothing compares less: the median of three
	// is the middle, which goes to the front; the partition then swaps the
	// rest end for end and cuts it in half. Ranges of 16 or fewer are left
	// to the insertion sort, which moves nothing. The steps' result is
	// written from a copy of the list.
	const ptrdiff_t n = last - first;
	if (n <= 16)
		return;
	thread_local std::vector<uint32_t> t_in;
	t_in.assign(first, last);
	BbOneEntityPiece(first, t_in.data(), n, 0, 0, 1);
}

void InitBillboardMap(int32_t terrainVertices)
{
	ResetBillboards();
	const int32_t patch = std::max<int32_t>(1, std::min<int32_t>(BbPatchMeters(), terrainVertices));
	if (patch != VEX::BillboardPatchInMeters.m_value)
		VEX::BillboardPatchInMeters.Set(patch);
	s_bbPatches.m_patchMeters = patch;
	s_bbPatches.m_width = std::max(0, terrainVertices) / patch;
	s_bbPatches.m_slots.assign(size_t(s_bbPatches.m_width) * size_t(s_bbPatches.m_width), nullptr);

	const int64_t blocks = std::max<int64_t>(0, MaxNumberOfBillboardObjects.m_value) / kBillboardsPerBlock;
	s_bbPatches.m_pool.resize(size_t(blocks));
	for (BillboardBlock*& block : s_bbPatches.m_pool) {
		block = new BillboardBlock;
		for (BillboardRenderOp& op : block->m_ops)
			op.m_block = block;
	}
	RenderDevice* device = g_RenderDevice.load();
	if (!device)
		return;
	GFXResourceDesc desc;
	desc.Init(kResourceBuffer);
	desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageVBV;
	desc.m_extent[0] = kBillboardBlockBytes;
	for (BillboardBlock* block : s_bbPatches.m_pool) {
		block->m_instances = device->CreateResource(desc);
		if (!block->m_instances)
			break;
	}
}

void ResetBillboards()
{
	std::vector<BillboardBlock*>().swap(s_bbPatches.m_slots);
	for (BillboardBlock* block : s_bbPatches.m_pool)
		delete block;
	std::vector<BillboardBlock*>().swap(s_bbPatches.m_pool);
	s_bbPatches.m_width = 0;
}

void UpdateBillboardPatches(TSubmissionQueue* queue)
{
	std::vector<MOR::Box> boxes;
	if (!VEX::TakeBillboardInvalidations(boxes))
		return;
	const int32_t last = s_bbPatches.m_width - 1;
	for (MOR::Box box : boxes) {
		// The map may reach past the terrain's patches.
		box.min.x = std::max(box.min.x, 0), box.min.y = std::max(box.min.y, 0);
		box.max.x = std::min(box.max.x, last), box.max.y = std::min(box.max.y, last);
		if (box.min.x > box.max.x || box.min.y > box.max.y)
			continue;
		// The box's patches in row order, cut into runs: a worker's runs are
		// neighbours, which share the cells on their edges, and a run is
		// short enough that no worker is left alone with a long last row.
		const int32_t columns = box.max.x - box.min.x + 1;
		MOR::RenderTasks.ParallelForRuns((box.max.y - box.min.y + 1) * columns, [&box, columns, queue](int32_t begin,
																								  int32_t end) {
			while (begin < end) {
				const int32_t k = begin / columns, from = begin % columns;
				const int32_t to = std::min(columns, from + (end - begin));
				RebuildBillboardPatches(box, k, box.min.x + from, box.min.x + to - 1, queue);
				begin += to - from;
			}
		});
	}
}

namespace {

// A row's working lists, kept per thread between rows. The patch's objects
// in map order with their entities and records; a record whose marker is 0
// stands for an object that gets none (no entity, or an outer contour).
struct BbRowScratch {
	std::vector<VEX::GameObject*> objects;
	std::vector<VEX::MapIndexRange> partial, chains;
	std::vector<uint32_t> drops; // by range of partial
	std::vector<const VEX::Entity*> entities;
	std::vector<BillboardInstance> built;
	std::vector<uint32_t> order; // map-order indices, grouped by entity
	std::vector<uint32_t> mapOrder; // the map order, which one entity's order is written from
	std::vector<MOR::RCPtr<TRenderPass>> passes; // the row's uploads, added together
};

// The record of an object, or a marker-0 one; the spheres take its sphere
// box.
BillboardInstance BbRecordOf(VEX::GameObject& object, const VEX::Entity* entity, BbEntityCache& cache,
							 int32_t originX, int32_t originY, float q, BbSpheres& spheres)
{
	if (!entity || (object.m_gameFlags & VEX::gofContourOuter))
		return {};
	BbEntityInputs& shared = cache.For(*entity);
	return BbRecord(BbSourceOf(object, shared, spheres), shared.terms, originX, originY, q);
}

} // namespace

void RebuildBillboardPatchRow(const MOR::Box& box, int32_t k, TSubmissionQueue* queue)
{
	RebuildBillboardPatches(box, k, box.min.x, box.max.x, queue);
}

void RebuildBillboardPatches(const MOR::Box& box, int32_t k, int32_t first, int32_t last, TSubmissionQueue* queue)
{
	const int32_t row = box.min.y + k;
	const int32_t width = s_bbPatches.m_width;
	if (row < 0 || row >= width)
		return;
	const int32_t meters = s_bbPatches.m_patchMeters;
	const int64_t patch = int64_t(meters) * 1000;
	const float q = std::floor(32767.0f / float(meters));
	thread_local BbRowScratch t_bbScratch;
	BbRowScratch& scratch = t_bbScratch;
	// The row's uploads go into the queue under one hold of the pass lock:
	// a lock taken per block is contended by the other rows, and a thread
	// put to sleep on it may wait a time slice to run again.
	std::vector<MOR::RCPtr<TRenderPass>>& passes = scratch.passes;
	passes.clear(); // a row left by an exception leaves nothing for the next

	for (int32_t column = std::max(first, 0); column <= last && column < width; ++column) {
		BillboardBlock*& slot = s_bbPatches.m_slots[size_t(column) + size_t(row) * size_t(width)];
		const int32_t originX = int32_t(column * patch), originY = int32_t(row * patch);
		const MOR::Box world{{originX, originY, MOR::nInvalidZ},
							 {int32_t((column + 1) * patch), int32_t((row + 1) * patch), MOR::nInvalidZ}};
		scratch.objects.clear();
		scratch.partial.clear();
		scratch.chains.clear();
		std::shared_lock hold(VEX::MapObjectsLock());
		// The walk gives the objects of the chains it reads, each chain
		// reversed (upwards through memory, as the records were allocated):
		// the records are made in that order and the map order is restored
		// in the order list. Objects of chains the patch does not cover are
		// tested here, as each is read for its record, and the list closes
		// up over the ones left out.
		std::vector<VEX::GameObject*>& objects = scratch.objects;
		const std::vector<VEX::MapIndexRange>& partial = scratch.partial;
		VEX::MapCollectBoxCandidatesReversed(world, objects, scratch.partial, scratch.chains,
											 VEX::efVisible | VEX::efHasBillboard, 0);
		const size_t candidates = objects.size();
		scratch.drops.assign(partial.size(), 0);
		uint32_t* const drops = scratch.drops.data();
		scratch.entities.resize(candidates);
		scratch.built.resize(candidates);
		const VEX::Entity** const entities = scratch.entities.data();
		BillboardInstance* const built = scratch.built.data();
		BbEntityCache cache;
		BbSpheres spheres;
		bool oneEntity = true, skipped = false;
		BbStillTerms still;
		BbStillBatch batch;
		const auto inWide = [](int32_t v) { return v >= -(1 << 30) && v < (1 << 30); };
		const bool wide = inWide(originX) && inWide(originY);
		constexpr size_t kBbAhead = 16;
		// The lists in locals: the stores of object pointers below would
		// otherwise have the vectors' own pointers read again each time.
		VEX::GameObject** const list = objects.data();
		const VEX::MapIndexRange* const ranges = partial.data();
		const size_t rangeCount = partial.size();
		// The next index range of objects that are tested, none past the last.
		size_t range = 0;
		size_t testFrom = rangeCount ? ranges[0].begin : SIZE_MAX, testTo = rangeCount ? ranges[0].end : SIZE_MAX;
		size_t n = 0;
		const size_t groupLanes = wide ? BbGroupLanes() : 0;
		const bool groups = groupLanes != 0;
		size_t groupFrom = 0; // where the groups may be tried again
		for (size_t c = 0; c < candidates; ++c) {
			if (groups && c >= groupFrom && still.entity && still.onAxis && still.smallSphere) {
				BbWalk walk{list, entities, built, ranges, drops, candidates, rangeCount};
				walk.c = c, walk.n = n, walk.range = range, walk.testFrom = testFrom, walk.testTo = testTo;
				walk.oneEntity = oneEntity;
				if (groupLanes == 16)
					BbStillGroups16(walk, world, still, batch, originX, originY, q);
				else
					BbStillGroups(walk, world, still, batch, originX, originY, q);
				n = walk.n, range = walk.range, testFrom = walk.testFrom, testTo = walk.testTo;
				oneEntity = walk.oneEntity;
				// The group that stopped the groups goes one at a time.
				groupFrom = walk.c + groupLanes;
				c = walk.c;
				if (c == candidates)
					break;
			}
			if (c + kBbAhead < candidates) {
				// Both lines of a record that may straddle two.
				const char* ahead = reinterpret_cast<const char*>(list[c + kBbAhead]);
				__builtin_prefetch(ahead);
				__builtin_prefetch(ahead + sizeof(VEX::GameObject) - 1);
			}
			VEX::GameObject& object = *list[c];
			if (c >= testFrom) {
				while (c >= testTo) {
					++range;
					testFrom = range < rangeCount ? ranges[range].begin : SIZE_MAX;
					testTo = range < rangeCount ? ranges[range].end : SIZE_MAX;
				}
				if (c >= testFrom) {
					const MOR::Point at = object.LoadStoredPos();
					if (!(world.min.x <= at.x && at.x < world.max.x && world.min.y <= at.y && at.y < world.max.y)) {
						++drops[range];
						continue;
					}
				}
			}
			const size_t i = n++;
			list[i] = &object;
			const VEX::Entity* entity = object.GetEntity();
			entities[i] = entity;
			oneEntity = oneEntity && entity == entities[0];
			// Most objects are still, upright and of the entity, state and
			// scale of the one before.
			const MOR::Point pos = object.m_pos;
			const int32_t scale = int32_t(object.GetScale());
			if (entity && entity == still.entity && !(object.m_componentMask & kBbMovingComponents) &&
				!(object.m_gameFlags & VEX::gofContourOuter) && pos.IsValid() && pos.IsValidZ() &&
				object.m_axis[0] == 0 && object.m_axis[1] == 0) {
				if (object.GetStateIndex() != still.stateIndex || scale != still.scale) {
					batch.Settle(built, still, originX, originY, q, wide, spheres);
					still.Take(cache.For(*entity), object.GetStateIndex(), scale);
				}
				if (still.onAxis) {
					const uint32_t at = batch.count++;
					batch.index[at] = uint32_t(i);
					batch.x[at] = pos.x, batch.y[at] = pos.y, batch.z[at] = pos.z;
					batch.lastWord[at] = BbStillLastWord(object.m_angle, object.m_color, still.slice);
					if (batch.count == 4)
						batch.Make(built, still, originX, originY, q, wide, spheres);
					continue;
				}
			}
			built[i] = BbRecordOf(object, entity, cache, originX, originY, q, spheres);
			skipped = skipped || !built[i].marker;
			if (built[i].marker && entity != still.entity) {
				batch.Settle(built, still, originX, originY, q, wide, spheres);
				still.Take(cache.For(*entity), object.GetStateIndex(), scale);
			}
		}
		batch.Settle(built, still, originX, originY, q, wide, spheres);
		if (!n) {
			BbFreeChain(std::exchange(slot, nullptr));
			continue;
		}
		// Grouped by entity in std::sort's order of the map-order list. With
		// one entity every comparison is false, and its moves are made
		// without comparing.
		// The order starts as the map order: each chain's kept records back
		// to front. The sort sees the same entities in the same places, so
		// its moves are those of a list made in map order.
		// With one entity and more than the insertion sort's 16 records, the
		// map order is made beside the order, which is then written from it
		// (BillboardOneEntityOrder without its copy).
		std::vector<uint32_t>& order = scratch.order;
		order.resize(n);
		const bool fromMapOrder = oneEntity && n > 16;
		if (fromMapOrder)
			scratch.mapOrder.resize(n);
		{
			uint32_t* to = fromMapOrder ? scratch.mapOrder.data() : order.data();
			uint32_t from = 0; // the chain's first record
			size_t tested = 0;
			const __m128i down = _mm_setr_epi32(0, -1, -2, -3);
			for (const VEX::MapIndexRange& chain : scratch.chains) {
				uint32_t size = chain.end - chain.begin;
				if (tested < rangeCount && ranges[tested].begin == chain.begin)
					size -= drops[tested++];
				size = std::min(size, uint32_t(n) - from);
				uint32_t j = from + size;
				for (; j >= from + 4; j -= 4, to += 4)
					_mm_storeu_si128(reinterpret_cast<__m128i*>(to),
									 _mm_add_epi32(_mm_set1_epi32(int32_t(j - 1)), down));
				while (j-- > from)
					*to++ = j;
				from += size;
			}
		}
		if (fromMapOrder)
			BbOneEntityPiece(order.data(), scratch.mapOrder.data(), ptrdiff_t(n), 0, 0, 1);
		else if (!oneEntity)
			std::sort(order.begin(), order.end(),
					  [entities](uint32_t a, uint32_t b) { return entities[a] < entities[b]; });

		const size_t needed = (n + kBillboardsPerBlock - 1) / kBillboardsPerBlock;
		BillboardBlock** link = &slot;
		BillboardBlock* lastBlock = nullptr;
		size_t have = 0;
		for (; have < needed; ++have) {
			if (!*link && !(*link = BbTakeBlock()))
				break;
			lastBlock = *link;
			link = &lastBlock->m_next;
		}
		if (have < needed) {
			MOR::LogDebug.PrintOnce("Billboards: the block pool is exhausted; instances beyond it are not drawn");
			// The bounds cover the records that are drawn.
			spheres = {};
			BbEntityCache again;
			for (size_t i = 0; i < have * kBillboardsPerBlock; ++i)
				BbRecordOf(*objects[order[i]], entities[order[i]], again, originX, originY, q, spheres);
		}
		if (!lastBlock)
			continue;
		BbFreeChain(std::exchange(lastBlock->m_next, nullptr));

		MOR::Box bounds = BbSphereBox(*objects[order[0]]);
		if (spheres.any)
			BbUnion(bounds, spheres.Box());
		size_t next = 0;
		for (BillboardBlock* block = slot; block; block = block->m_next) {
			const uint32_t* const ids = order.data() + next;
			const uint32_t take = uint32_t(std::min<size_t>(n - next, kBillboardsPerBlock));
			next += take;
			uint32_t count = take;
			if (skipped)
				count = uint32_t(std::count_if(ids, ids + take, [built](uint32_t id) { return built[id].marker != 0; }));
			block->m_count = count;
			if (count && queue && queue->m_graph && block->m_instances) {
				MOR::RCPtr<TRenderPass> made(queue->m_graph->CreateUploadPass(kQueueGraphics));
				auto* upload = static_cast<TUploadPass*>(made.get());
				// The records go straight into the staging memory, which they
				// fill: it need not be cleared first.
				void* to = nullptr;
				if (SUCCEEDED(upload->BeginBufferOverwrite(block->m_instances.get(), 0,
														   count * uint32_t(sizeof(BillboardInstance)), &to)) &&
					to) {
					auto* out = static_cast<BillboardInstance*>(to);
					if (skipped) {
						for (uint32_t i = 0; i < take; ++i)
							if (const BillboardInstance& record = built[ids[i]]; record.marker)
								*out++ = record;
					} else if (!(reinterpret_cast<uintptr_t>(out) & 15)) {
						// Upload memory is written, not read: streamed stores
						// do not fetch its lines first.
						for (uint32_t i = 0; i < take; ++i)
							_mm_stream_si128(reinterpret_cast<__m128i*>(out + i),
											 _mm_loadu_si128(reinterpret_cast<const __m128i*>(built + ids[i])));
						_mm_sfence();
					} else {
						for (uint32_t i = 0; i < take; ++i)
							out[i] = built[ids[i]];
					}
					upload->EndUpload();
				}
				passes.push_back(std::move(made));
			}
			const float constants[8] = {float(originX) * 0.001f, float(originY) * 0.001f, 0, 1.0f / q,
										float(BillboardDirectionsMaxDistance.m_value - meters), 0, 0, 0};
			std::copy(std::begin(constants), std::end(constants), block->m_drawConstants);
		}
		const bool hasZ = bounds.HasZ();
		const float patchBounds[6] = {float(bounds.min.x) * 0.001f,
									  float(bounds.min.y) * 0.001f,
									  hasZ ? float(bounds.min.z) * 0.001f : 0.0f,
									  float(int64_t(bounds.max.x) - 1) * 0.001f,
									  float(int64_t(bounds.max.y) - 1) * 0.001f,
									  hasZ ? float(int64_t(bounds.max.z) - 1) * 0.001f : 0.0f};
		std::copy(std::begin(patchBounds), std::end(patchBounds), slot->m_bounds);
	}
	if (!passes.empty()) {
		std::lock_guard lock(s_bbPassLock);
		for (MOR::RCPtr<TRenderPass>& pass : passes)
			queue->AddPass(std::move(pass));
	}
	passes.clear();
}

namespace {

struct BillboardPatchHooks {
	BillboardPatchHooks()
	{
		FrameFeatures& features = g_FrameFeatures;
		features.m_prepareBillboards = [](const void* terrain, TSubmissionQueue&) {
			InitBillboardMap(static_cast<const VEX::Terrain*>(terrain)->m_width);
		};
		features.m_resetBillboards = ResetBillboards;
		features.m_updateBillboardPatches = [](TSubmissionQueue& queue) { UpdateBillboardPatches(&queue); };
	}
} s_bbPatchHooks;

} // namespace

} // namespace BT
