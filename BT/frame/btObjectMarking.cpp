/*
 * Gives scripts two bound functions with separate data paths. The per-object call checks its
 * arguments, climbs to the attachment root, packs style and range into one word, stores it there
 * and then raises the hierarchy's flag; a negative style lowers the flag and then zeroes the word.
 * The style-block call converts its arguments, keeps a copy under a lock for later readers and
 * defers the buffer write to a callback that is handed a submission queue. Static initializers
 * register the bindings and install the default range routine.
 */
#include "BT/frame/btObjectMarking.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btExecDelayed.h"
#include "BT/frame/btMeshRenderObj.h"
#include "BT/frame/btRenderEngine.h"
#include "MOR/core/appRegistry.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"

namespace BT {

namespace {

constexpr char kSetObjectMarkingName[] = "VEX::l_SetObjectMarking";
constexpr char kSetObjectMarkingParamsName[] = "BT::l_SetObjectMarkingParams";
constexpr uint32_t kMarkingCustomDataBit = 1u << VEX::ComponentBit::CustomData;
constexpr const char* kMarkingStyleFields[4] = {"color", "interlaced_color", "rim_light_color", "scanline_color"};

// Held for each copy into or out of the block below, so a reader gets one whole block and not a
// mix of two calls.
std::mutex s_lastMarkingParamsLock;
ObjectMarkingParams s_lastMarkingParams{};

// Integers as they are; floats floored and saturated, since the readers'
// conversion gives 0 for a float outside the integer range.
bool MarkingReadInteger(lua_State* L, int index, int64_t& out)
{
	// Tests the exact type because lua_isnumber would also accept numeric strings. This also makes
	// the function usable on a key during lua_next, since a string key is refused and never
	// converted in place.
	if (lua_type(L, index) != LUA_TNUMBER)
		return false;
	if (lua_isinteger(L, index)) {
		out = lua_tointeger(L, index);
		return true;
	}
	// Flooring goes down, not toward zero: 2.7 reads as 2, but -0.5 reads as -1, which as a style
	// clears the marking.
	const double value = std::floor(lua_tonumber(L, index));
	// NaN is tested first because it fails both comparisons and would reach the cast. The limits
	// lie just inside 2^63, about 9.22e18, so the final cast stays in range; casting a double
	// outside it is undefined.
	if (std::isnan(value))
		out = 0;
	else if (value >= 9.2e18)
		out = std::numeric_limits<int64_t>::max();
	else if (value <= -9.2e18)
		out = std::numeric_limits<int64_t>::min();
	else
		out = int64_t(value);
	return true;
}

// An optional number argument: absent or nil keeps the default.
const char* MarkingReadOptional(lua_State* L, int index, int count, int64_t& out)
{
	// The count is checked before the stack is looked at, so a slot past the given arguments is
	// not taken for one.
	if (index > count || lua_isnil(L, index))
		return nullptr;
	return MarkingReadInteger(L, index, out) ? nullptr : VEX::ErrExpectedNumber;
}

int64_t MarkingClamp(int64_t value, int64_t low, int64_t high) { return std::clamp(value, low, high); }

// The range height in units of 1000/63 mm, rounded away from zero and
// clamped to the word's 12 bits; heights far outside stay far outside.
uint32_t MarkingHeightUnits(int64_t height)
{
	// The bound keeps bounded * 63 + 999 far from 64-bit overflow. A height of 1000 gives 63999 /
	// 1000 = 63, and a height of 1 gives 1062 / 1000 = 1, so a positive height never becomes 0,
	// which has its own meaning in the word. Negative heights end as 0, and 65000 reaches the
	// ceiling of 4095.
	const int64_t bounded = MarkingClamp(height, -(int64_t(1) << 40), int64_t(1) << 40);
	const int64_t units = bounded >= 0 ? (bounded * 63 + 999) / 1000 : (bounded * 63 - 999) / 1000;
	return uint32_t(MarkingClamp(units, 0, 4095));
}

// A concurrent reader gets either the old or the new word whole. The relaxed store orders no other
// data with it.
void StoreMarkingWord(VEX::ComponentCustomData& data, uint32_t word)
{
	// Frame tasks read the word without a lock.
	std::atomic_ref<uint32_t>(data.m_dwCustom[kObjectMarkingSlot]).store(word, std::memory_order_relaxed);
}

void RegisterObjectMarkingFunctions(lua_State* L)
{
	VEX::LuaGetGlobalTable(L, "g_CObjectFuncs");
	lua_pushcfunction(L, VEX::l_SetObjectMarking);
	lua_setfield(L, -2, "SetObjectMarking");
	// Each table is popped once its field is set, which leaves the Lua stack as it was found.
	lua_pop(L, 1);
	VEX::LuaGetGlobalTable(L, "const");
	lua_pushinteger(L, kMaxObjectMarkingIDs);
	lua_setfield(L, -2, "MaxObjectMarkingIDs");
	lua_pop(L, 1);
	lua_register(L, "SetObjectMarkingParams", l_SetObjectMarkingParams);
}

VEX::LuaModuleRegistration s_objectMarkingModule("btObjectMarking", RegisterObjectMarkingFunctions);

// The lambda is there for its assignment, which installs the hook during static initialization;
// the bool only gives it something to initialize.
const bool s_markingRangeInstalled = [] {
	g_DefaultMarkingRange = GetDefaultMarkingRange;
	return true;
}();

} // namespace

// Style 3, base 10000 and height 2000 give 5000 << 16, 126 << 4 and 3, that is 0x138807E3. Bases
// below 0 become 0 and those from 131070 up saturate at 0xFFFF, while the style wraps: 17 is
// stored as 1.
uint32_t MakeObjectMarkingWord(int64_t style, int64_t baseHeight, int64_t height)
{
	const uint32_t base = uint32_t(MarkingClamp(baseHeight / 2, 0, 0xFFFF));
	return base << 16 | MarkingHeightUnits(height) << 4 | uint32_t(style & 0xF);
}

// Recurses through the children, so grandchildren and deeper attachments count too, and the cost
// grows with the whole subtree.
MOR::Box GetHierarchyBox(VEX::GameObject* object)
{
	MOR::Box box;
	object->GetObjectBBox(box);
	object->ForEachChild([&box](VEX::GameObject* child) { box.Extend(GetHierarchyBox(child)); });
	return box;
}

uint32_t GetDefaultMarkingRange(uint32_t word, VEX::GameObject* object)
{
	return MarkingRangeOfBox(word, GetHierarchyBox(object));
}

uint32_t MarkingRangeOfBox(uint32_t word, const MOR::Box& box)
{
	// The subtraction runs in 64 bits so that distant z values cannot overflow, and an inverted
	// box counts as height 0. A box from 3000 to 4500 gives base 1500 and (94500 + 999) / 1000 =
	// 95 units.
	const int64_t height = box.HasZ() ? std::max<int64_t>(int64_t(box.max.z) - box.min.z, 0) : MOR::nInvalidZ;
	const uint32_t base = uint32_t(MarkingClamp(box.min.z / 2, 0, 0xFFFF));
	return base << 16 | MarkingHeightUnits(height) << 4 | (word & 0xF);
}

// Returns the object itself when it is flagged or has no parent, so the result is not null for a
// valid object.
VEX::GameObject* MarkingRoot(VEX::GameObject* object)
{
	while (!(object->m_enumFlags & VEX::efRoot)) {
		VEX::GameObject* parent = object->GetParent();
		if (!parent)
			break;
		object = parent;
	}
	return object;
}

ObjectMarkingParams ReadObjectMarkingParams(lua_State* L, int64_t on, int64_t off, int64_t third, int64_t fourth)
{
	ObjectMarkingParams params{};
	// Float division: on + off = 0 gives what IEEE gives.
	const float period = float(on) + float(off);
	// With on = 300 and off = 200 the period is 0.5 and the on fraction 0.6.
	params.blinkPeriod = period / 1000.0f;
	params.onFraction = float(on) / period;
	params.third = float(third) * 0.001f;
	params.fourth = float(fourth) * 0.01f;
	const int table = 5;
	// The nil key starts the traversal. In each round lua_next leaves the key at -2 and the value
	// at -1.
	lua_pushnil(L);
	while (lua_next(L, table)) {
		int64_t key = -1;
		// Keys outside the 16 styles have no place in the block.
		if (lua_type(L, -1) == LUA_TTABLE && MarkingReadInteger(L, -2, key) && key >= 0 &&
			key < kMaxObjectMarkingIDs) {
			for (int field = 0; field < 4; ++field) {
				lua_getfield(L, -1, kMarkingStyleFields[field]);
				// Set anew for each field, so a missing one cannot inherit its neighbour's value.
				// The store keeps the low 32 bits, so -1 and 0xFFFFFFFF both give all ones.
				int64_t value = 0;
				if (MarkingReadInteger(L, -1, value))
					params.styles[key][field] = uint32_t(uint64_t(value));
				lua_pop(L, 1);
			}
		}
		// Pops the value only; the key must stay for the next lua_next call.
		lua_pop(L, 1);
	}
	return params;
}

ObjectMarkingParams LastObjectMarkingParams()
{
	std::lock_guard guard(s_lastMarkingParamsLock);
	return s_lastMarkingParams;
}

void UploadObjectMarkingParams(const ObjectMarkingParams& params, TSubmissionQueue* queue)
{
	// Without an engine, its buffer or a graph the upload is dropped and not retried here.
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	if (!engine || !engine->m_objectMarkingParams || !queue || !queue->m_graph)
		return;
	MOR::RCPtr<TRenderPass> made(queue->m_graph->CreateUploadPass(kQueueGraphics));
	static_cast<TUploadPass*>(made.get())
		->UploadBytes(engine->m_objectMarkingParams.get(), 0, 0, sizeof params, &params);
	queue->AddPass(std::move(made));
}

int l_SetObjectMarkingParams(lua_State* L)
{
	int64_t values[4] = {};
	const char* error = lua_gettop(L) != 5 ? VEX::ErrInvalidArgCount : nullptr;
	for (int i = 0; i < 4 && !error; ++i)
		if (!MarkingReadInteger(L, i + 1, values[i]))
			error = VEX::ErrExpectedNumber;
	if (!error && !lua_istable(L, 5))
		error = "Expected table";
	if (error) {
		VEX::LuaReportArgError(L, kSetObjectMarkingParamsName, error, 1);
		return 0;
	}
	const ObjectMarkingParams params = ReadObjectMarkingParams(L, values[0], values[1], values[2], values[3]);
	{
		std::lock_guard guard(s_lastMarkingParamsLock);
		s_lastMarkingParams = params;
	}
	// The block is captured by value because the local is gone when the delayed callback runs.
	ExecDelayed([params](TSubmissionQueue* queue) { UploadObjectMarkingParams(params, queue); });
	return 0;
}

} // namespace BT

namespace VEX {

int l_SetObjectMarking(lua_State* L)
{
	LuaArgsStatus status;
	const int count = status.Begin(L, 4, 2);
	GameObject* object = nullptr;
	int64_t style = 0, baseHeight = 0, height = 0;
	const char* error = count < 2 || count > 4 ? ErrInvalidArgCount : LuaReadArg(L, 1, object);
	if (!error)
		error = BT::MarkingReadInteger(L, 2, style) ? nullptr : ErrExpectedNumber;
	if (!error)
		error = BT::MarkingReadOptional(L, 3, count, baseHeight);
	if (!error)
		error = BT::MarkingReadOptional(L, 4, count, height);
	if (error) {
		// Reported before the object is touched, so a bad call leaves its marking as it was.
		LuaReportArgError(L, BT::kSetObjectMarkingName, error, 1);
		return 0;
	}

	GameObject* root = BT::MarkingRoot(object);
	// Clearing does not add a custom-data component: the word is zeroed only if the root already
	// has one.
	if (style < 0) {
		root->ClearHierarchyGameFlags(gofObjectMarking);
		if (ComponentCustomData* data = root->GetComponentCustomData())
			BT::StoreMarkingWord(*data, 0);
		return 0;
	}
	const uint32_t word = BT::MakeObjectMarkingWord(style, baseHeight, height);
	if (const ComponentCustomData* data = root->GetComponentCustomData();
		data && data->m_dwCustom[BT::kObjectMarkingSlot] == word)
		return 0;
	// The object's own table is the one to follow a record that moves.
	root = ChangeComponentFlags(root, BT::kMarkingCustomDataBit, L, root == object ? 1 : 0);
	// Fetched from the root that ChangeComponentFlags returned, since a pointer taken before the
	// change may belong to a record that has moved.
	ComponentCustomData* data = root->GetComponentCustomData();
	if (!data)
		return 0;
	BT::StoreMarkingWord(*data, word);
	root->SetHierarchyGameFlags(gofObjectMarking);
	return 0;
}

} // namespace VEX
