// The clutter rules, the patches of clutter objects around the camera, the
// script table "clutter" and the engine callbacks that keep the patches in
// step with the camera, the terrain and the settings.
#include "VEX/world/luaClutter.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "MOR/core/appRegistry.h"
#include "MOR/tasks/crTask.h"
#include "VEX/entities/geEntity.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectInstancing.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geViews.h"

namespace VEX {

namespace {

// Null until CreateClutter runs and again after DestroyClutter. Settings callbacks, engine
// callbacks and script functions can all run outside that span, which is why they test it before
// use.
std::unique_ptr<Clutter> s_clutter;

void OnBlurChanged(LuaVar*)
{
	// Passing the whole current rect rebuilds its patches in place: CreatePatches reuses the
	// objects that still fit and unlinks their render objects, so they are drawn again with the
	// new blur.
	if (s_clutter && s_clutter->IsActive())
		s_clutter->CreatePatches(s_clutter->GetRect());
}

void OnRenderClutterChanged(LuaVar*)
{
	if (s_clutter)
		s_clutter->Activate(RenderClutter.m_value);
}

const MOR::StrID& GrassGroup()
{
	// The instancing registry, SetInstancing and FilterSave all take the group from here. They
	// have to agree on it, or objects would lose their generator or end up in the save.
	static const MOR::StrID name("grass");
	return name;
}

// The radius an entity stands for in clutter footprints and patch bounds.
int32_t EntityRadius(Entity* entity) { return ObjectEntities().GetEntityRadius(entity); }

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return std::max(lo, std::min(v, hi)); }

// The rect clamped to the terrain, as patch indices; false when empty.
bool PatchRange(const Terrain& terrain, const ClutterRect& rect, ClutterRect& patches)
{
	if (rect.IsEmpty() || terrain.m_worldWidth <= 0 || terrain.m_worldHeight <= 0)
		return false;
	// Clamping comes before the division, so huge rects such as Everything() are fine: with a
	// world 100000 wide, a maxX of INT32_MAX becomes 99999, and 99999 / 38400 gives patch 2.
	const int32_t x0 = Clamp(rect.minX, 0, terrain.m_worldWidth - 1), x1 = Clamp(rect.maxX, 0, terrain.m_worldWidth - 1);
	const int32_t y0 = Clamp(rect.minY, 0, terrain.m_worldHeight - 1),
				  y1 = Clamp(rect.maxY, 0, terrain.m_worldHeight - 1);
	// Tested on the unclamped rect, because a rect wholly outside the map would otherwise clamp
	// onto an edge patch and pass as overlapping it.
	if (rect.maxX < 0 || rect.maxY < 0 || rect.minX >= terrain.m_worldWidth || rect.minY >= terrain.m_worldHeight)
		return false;
	patches = {x0 / Clutter::kPatchSize, y0 / Clutter::kPatchSize, x1 / Clutter::kPatchSize, y1 / Clutter::kPatchSize};
	return true;
}

// Terrain type of the 600-unit cell under (x, y), clamped to the map.
uint8_t TypeAt(const Terrain& terrain, int32_t x, int32_t y)
{
	if (!terrain.m_types || terrain.m_typeWidth <= 0 || terrain.m_typeHeight <= 0)
		return 0;
	// Patches on the far edge can reach past the map. Their outer cells take the type of the last
	// column or row instead of reading outside the array.
	const int32_t cx = Clamp(x / Clutter::kCellSize, 0, terrain.m_typeWidth - 1);
	const int32_t cy = Clamp(y / Clutter::kCellSize, 0, terrain.m_typeHeight - 1);
	return terrain.m_types[size_t(cy) * size_t(terrain.m_typeWidth) + size_t(cx)];
}

// The integer square root of a 64-bit sum, shifting it into 32 bits first.
int32_t RootOf(uint64_t sum)
{
	// Each step quarters the sum and so halves its root, which the final left shift undoes. For
	// 2^34 the loop runs twice and leaves 2^30, whose root 2^15 shifted by 2 is 2^17.
	int shift = 0;
	while (sum > 0xFFFFFFFFull) {
		sum >>= 2;
		++shift;
	}
	return int32_t(uint32_t(std::sqrt(double(sum))) << shift);
}

} // namespace

LuaBool ClutterEnabled("clutter.enabled", true);
LuaInt ClutterTerrainGrassBlur("clutter.TerrainGrassBlur", 150, OnBlurChanged);
// Without a callback, a new margin takes effect the next time UpdateCameraRect computes a rect,
// that is, when forced or when the camera leaves the present one.
LuaInt ClutterExtraCameraRectPatches("clutter.extraCameraRectPatches", 1);
LuaBool RenderClutter("bt.RenderClutter", true, OnRenderClutterChanged);
LuaFloat ClutterDetail("bt.ClutterDetail", 1.0f);
LuaFloat ClutterNoiseCutoff("clutter.noiseCutoff", 0.7f);

Clutter::Clutter() = default;
Clutter::~Clutter() = default;

Clutter* GetClutter() { return s_clutter.get(); }

void CreateClutter()
{
	s_clutter = std::make_unique<Clutter>();
	// The lambda asks GetClutter() on each call instead of capturing the pointer, so the
	// registration outlives a replaced or destroyed clutter and then simply yields no instances.
	InstancingRegistry(GrassGroup()) = [](GameObject* object, const InstanceCallback& callback) {
		if (const Clutter* clutter = GetClutter())
			clutter->GenerateInstances(object, [&](const ClutterInstance& i) {
				callback(i.pos, i.angle, i.axis, i.scale, i.color);
			});
	};
}

void DestroyClutter() { s_clutter.reset(); }

// --- Rules -----------------------------------------------------------------------------------

void Clutter::AddTerrainType(uint8_t type, int32_t coverage)
{
	// Definitions added earlier go with the old rule, so a script has to set the terrain type
	// before adding its object definitions. A coverage of 500 is stored as 0.5.
	m_types[type] = std::make_unique<ClutterTerrainType>();
	m_types[type]->m_coverage = float(coverage) / 1000.0f;
}

void Clutter::AddObjectDef(const ClutterObjectDef& def)
{
	std::unique_ptr<ClutterTerrainType>& rule = m_types[def.m_terrainType];
	if (!rule)
		rule = std::make_unique<ClutterTerrainType>();
	// Accumulate finds a class by binary search and relies on this order. Several definitions of
	// one class are allowed and stay adjacent. The insert may move the vector's storage, so
	// ClutterObjectDef pointers held in a ClutterWeights list must not be used after it.
	auto at = std::lower_bound(rule->m_defs.begin(), rule->m_defs.end(), def.m_class.m_id,
							   [](const ClutterObjectDef& d, uint32_t id) { return d.m_class.m_id < id; });
	rule->m_defs.insert(at, def);
	// Has to stay the sum over m_defs, since Accumulate divides by it. A footprint of 0.5 at
	// density 0.2 adds 0.1.
	rule->m_densitySum += def.m_density * def.m_footprint;
}

void Clutter::ClearObjectDefs()
{
	// The coverages go together with the definitions. Patches already standing are not rebuilt
	// here.
	for (auto& rule : m_types)
		rule.reset();
}

void Clutter::Accumulate(uint8_t type, float weight, bool water, float noise, ClutterWeights& list, bool byClass,
						 uint32_t classFilter) const
{
	// With a capacity of 0 the null array is never written to.
	size_t count = 0;
	Accumulate(type, weight, water, noise, list, byClass, classFilter, nullptr, 0, count);
}

void Clutter::Accumulate(uint8_t type, float weight, bool water, float noise, ClutterWeights& list, bool byClass,
						 uint32_t classFilter, Added* added, size_t capacity, size_t& count) const
{
	const ClutterTerrainType* rule = m_types[type].get();
	// A rule without definitions, or with only zero densities, has a sum of 0 and must stop here,
	// before the division below.
	if ((weight >= -0.0001f && weight <= 0.0001f) || !rule || rule->m_densitySum == 0)
		return;
	// With weight 1 and no noise, the terms of all definitions add up to coverage / 0.36, so
	// densities set shares and not totals. At coverage 1, density x footprint products of 0.1 and
	// 0.3 give k = 6.94 and terms of 0.69 and 2.08, together 2.78. Definitions skipped for lack of
	// water still count in the sum, so their share is not handed to the others.
	const float k = rule->m_coverage / (rule->m_densitySum * 0.36f);
	const ClutterObjectDef* first = rule->m_defs.data();
	const ClutterObjectDef* last = first + rule->m_defs.size();
	// A filter of 0 means all classes. Otherwise the range narrows to the run of adjacent
	// definitions with that id, and is empty when the class has none.
	if (classFilter) {
		auto less = [](const ClutterObjectDef& d, uint32_t id) { return d.m_class.m_id < id; };
		first = std::lower_bound(first, last, classFilter, less);
		last = std::find_if(first, last, [&](const ClutterObjectDef& d) { return d.m_class.m_id != classFilter; });
	}
	for (const ClutterObjectDef* d = first; d != last; ++d) {
		if (d->m_onWater && !water)
			continue;
		// Repeated calls with the same list merge into existing entries. By class, definitions of
		// one class share an entry, whose def stays the first one met; CreatePatches depends on
		// this to get one object per class.
		size_t entry = 0;
		while (entry < list.size() && !(byClass ? list[entry].cls == d->m_class.m_id : list[entry].def == d))
			++entry;
		if (entry == list.size())
			list.push_back({d, d->m_class.m_id, 0.0f});
		const float term = (noise * d->m_noiseFactor + d->m_density) * weight * d->m_footprint * k;
		list[entry].weight += term;
		if (count < capacity)
			added[count] = {uint32_t(entry), term};
		// Counted past the capacity too, so a caller can tell from count > capacity that the
		// listing was cut short.
		++count;
	}
}

// --- Patches ---------------------------------------------------------------------------------

ClutterRect CameraPatchRect(float x, float y)
{
	if (std::isnan(x) || std::isnan(y))
		return {};
	constexpr int64_t W = Clutter::kPatchSize;
	// A camera beyond the 32-bit world range counts as standing at its end.
	auto axis = [](float metres, int32_t& lo, int32_t& hi) {
		// The range is clamped in double, which holds both 32-bit limits exactly, so the
		// conversion to an integer cannot overflow.
		const int64_t g = int64_t(std::clamp(double(metres * 1000.0f + 0.1f), double(INT32_MIN), double(INT32_MAX)));
		// Gives the camera's patch plus a neighbour on either side, with edges on patch borders.
		// At 50 m, g is 50000: lo is 11600 - 11600 = 0 and hi is 38400 * (126799 / 38400) - 1 =
		// 115199, which covers patches 0 to 2.
		lo = int32_t(std::max<int64_t>((g - W) - (g - W) % W, INT32_MIN));
		hi = int32_t(std::min<int64_t>(W * ((g + 2 * W - 1) / W) - 1, INT32_MAX));
	};
	ClutterRect rect;
	axis(x, rect.minX, rect.maxX);
	axis(y, rect.minY, rect.maxY);
	return rect;
}

std::vector<ClutterRect> SubtractRect(const ClutterRect& a, const ClutterRect& b)
{
	std::vector<ClutterRect> pieces;
	if (a.IsEmpty())
		return pieces;
	if (b.IsEmpty()) {
		pieces.push_back(a);
		return pieces;
	}
	// The left and right pieces take the full height of a, the other two only the columns shared
	// with b, so no pieces overlap. Taking 3..5 by 3..5 from 0..9 by 0..9 gives 0..2 by 0..9, 6..9
	// by 0..9, 3..5 by 0..2 and 3..5 by 6..9. When the rects do not meet, a comes back whole as
	// one piece.
	auto add = [&](ClutterRect r) {
		if (!r.IsEmpty())
			pieces.push_back(r);
	};
	// At the limit nothing can lie beyond b, and b.minX - 1 would overflow. The three tests below
	// guard the other sides likewise.
	if (b.minX > INT32_MIN)
		add({a.minX, a.minY, std::min(a.maxX, b.minX - 1), a.maxY});
	if (b.maxX < INT32_MAX)
		add({std::max(a.minX, b.maxX + 1), a.minY, a.maxX, a.maxY});
	const int32_t x0 = std::max(a.minX, b.minX), x1 = std::min(a.maxX, b.maxX);
	if (b.minY > INT32_MIN)
		add({x0, a.minY, x1, std::min(a.maxY, b.minY - 1)});
	if (b.maxY < INT32_MAX)
		add({x0, std::max(a.minY, b.maxY + 1), x1, a.maxY});
	return pieces;
}

void Clutter::Activate(bool on)
{
	if (on == m_active)
		return;
	if (on)
		UpdateCameraRect(true);
	else
		SetRect({});
	m_active = on;
}

void Clutter::UpdateCameraRect(bool forced)
{
	// Stays empty without a view set or with a NaN camera position. Its inverted bounds pass the
	// containment test below, so an unforced update then keeps the current patches, while a forced
	// one clears them.
	ClutterRect rect;
	if (g_ViewSet) {
		const MOR::Pointf& p = g_ViewSet->View(-1).m_camera.m_transform.m_translation;
		rect = CameraPatchRect(p.x, p.y);
	}
	// The widened rect holds the camera's until the camera leaves it.
	if (!forced && rect.minX >= m_rect.minX && rect.minY >= m_rect.minY && rect.maxX <= m_rect.maxX &&
		rect.maxY <= m_rect.maxY)
		return;
	if (!rect.IsEmpty()) {
		// Worked out in 64 bits because the margin can carry the bounds past the 32-bit range. A
		// margin of 1 turns 0..115199 into -38400..153599, and PatchRange later cuts off what lies
		// outside the map.
		const int64_t e = ClutterExtraCameraRectPatches.m_value * int64_t(kPatchSize);
		auto widen = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
		rect = {widen(rect.minX - e), widen(rect.minY - e), widen(rect.maxX + e), widen(rect.maxY + e)};
	}
	SetRect(rect);
}

void Clutter::SetRect(const ClutterRect& rect)
{
	// Destroying and creating work on whole patches, so both rects need edges on patch borders;
	// otherwise a piece would also hit a patch that the two rects share. CameraPatchRect and the
	// widening by whole patches provide this. m_rect changes last because both subtractions need
	// the old value.
	for (const ClutterRect& piece : SubtractRect(m_rect, rect))
		DestroyPatches(piece);
	for (const ClutterRect& piece : SubtractRect(rect, m_rect))
		CreatePatches(piece);
	m_rect = rect;
}

void Clutter::CreatePatches(const ClutterRect& rect)
{
	const Terrain* terrain = GetTerrain();
	ClutterRect range;
	if (!terrain || !PatchRange(*terrain, rect, range))
		return;
	const int32_t across = range.maxX - range.minX + 1, down = range.maxY - range.minY + 1;
	const int32_t count = across * down;
	// The classes that may grow in each patch, in the order first met.
	const std::unique_ptr<ClutterWeights[]> classes(new ClutterWeights[size_t(count)]);
	// Each task writes only to the list of its own patch, so no lock is needed, but the rules must
	// not change while the scan runs. With 3 patches across, i = 4 is column 1 of row 1.
	MOR::GameTasks.ParallelFor(count, [&](int32_t i) {
		const int32_t px = range.minX + i % across, py = range.minY + i / across;
		ClutterWeights& list = classes[size_t(i)];
		for (int32_t cy = 0; cy < kPatchCells; ++cy)
			for (int32_t cx = 0; cx < kPatchCells; ++cx) {
				const uint8_t type =
					TypeAt(*terrain, (px * kPatchCells + cx) * kCellSize, (py * kPatchCells + cy) * kCellSize);
				// Full weight with water allowed admits each class that could grow in the cell.
				// Only the entries matter here, not their weights; where instances really stand is
				// left to the generator.
				Accumulate(type, 1.0f, true, 0.0f, list, true, 0);
			}
	});

	for (int32_t i = 0; i < count; ++i) {
		const int32_t px = range.minX + i % across, py = range.minY + i / across;
		// The patch's live objects are collected for reuse, so a rebuild creates and destroys only
		// what the rules or the terrain changed.
		std::vector<GameObject*> taken;
		auto [first, last] = m_patches.equal_range(PatchKey(px, py));
		for (auto it = first; it != last; ++it)
			if (GameObject* object = it->second.GetAlive())
				taken.push_back(object);
		m_patches.erase(first, last);

		// The corner of cell 31 of 64 on both axes, close to the patch centre: 18600 in patch 0,
		// whose middle is 19200.
		const MOR::Point home{(px * kPatchCells + 31) * kCellSize, (py * kPatchCells + 31) * kCellSize, 0};
		const MOR::Box patchBox{{px * kPatchSize, py * kPatchSize, 0},
								{px * kPatchSize + kPatchSize, py * kPatchSize + kPatchSize, 0}};
		int32_t zMin = 0, zMax = 0, zAvg = 0;
		terrain->GetHeightStats(patchBox, zMin, zMax, zAvg);
		for (const ClutterWeight& entry : classes[size_t(i)]) {
			GameObject* object = nullptr;
			for (GameObject*& candidate : taken)
				if (candidate && candidate->GetClassName().m_id == entry.cls) {
					// Nulling the slot keeps the object from being claimed twice and from being
					// destroyed with the leftovers below.
					object = std::exchange(candidate, nullptr);
					break;
				}
			if (!object) {
				// Index 0 counts as no class; such an entry is skipped and the patch goes without
				// it.
				const uint32_t index = CStaticClass::IndexOf(entry.def->m_class);
				MOR::Point pos = home;
				pos.z = terrain->GetHeight(home);
				object = index ? GameObject::Create(uint16_t(index), pos, 1u << ComponentBit::Instancing) : nullptr;
				if (!object)
					continue;
			} else {
				object->UnlinkRenderObject(); // drawn again with new instances
			}
			const MOR::Point pos = object->GetPos();
			const int32_t ground = terrain->GetHeight(pos);
			const int32_t r = EntityRadius(object->GetEntity());
			// The bounds are relative to the object and grown by the entity radius, as an instance
			// rooted at the patch edge reaches over it. In patch 0, with the object at x = 18600
			// and a radius of 500, x runs from -19100 to 20300. The heights span the terrain's
			// range over the patch, measured from the ground under the object.
			const MOR::Box bounds{{patchBox.min.x - pos.x - r, patchBox.min.y - pos.y - r, zMin - ground - r},
								  {patchBox.max.x - pos.x + r, patchBox.max.y - pos.y + r, zMax + 1 - ground + r}};
			const MOR::Point centre{bounds.min.x + (bounds.max.x - bounds.min.x) / 2,
									bounds.min.y + (bounds.max.y - bounds.min.y) / 2,
									bounds.min.z + (bounds.max.z - bounds.min.z) / 2};
			auto square = [](int64_t half) { return uint64_t(half * half); };
			// Squares of the half extents, in 64 bits; their root is half the diagonal, the radius
			// of a sphere about centre that holds the bounds.
			const uint64_t sum = square((int64_t(bounds.max.x) - bounds.min.x) / 2) +
								 square((int64_t(bounds.max.y) - bounds.min.y) / 2) +
								 square((int64_t(bounds.max.z) - bounds.min.z) / 2);
			// The returned pointer replaces the old one, and the handle must be acquired from it.
			object = SetInstancing(object, GrassGroup(), &bounds, centre, RootOf(sum));
			m_patches.emplace(PatchKey(px, py), HandleRegistry::Instance().Acquire(object));
		}
		// What is still here belongs to classes that no longer grow in this patch.
		for (GameObject* object : taken)
			if (object)
				object->Destroy(true);
	}
}

void Clutter::DestroyPatches(const ClutterRect& rect)
{
	const Terrain* terrain = GetTerrain();
	// Without a terrain the rect cannot be turned into patch indices, so all patches go, whatever
	// the rect.
	if (!terrain) {
		// The handles leave m_patches before the first Destroy, so anything reached from there
		// finds the map already without them and no iterator is in use. The loop below does the
		// same patch by patch.
		auto patches = std::move(m_patches);
		m_patches.clear();
		for (auto& [key, handle] : patches)
			if (GameObject* object = handle.GetAlive())
				object->Destroy(true);
		return;
	}
	ClutterRect range;
	if (!PatchRange(*terrain, rect, range))
		return;
	for (int32_t py = range.minY; py <= range.maxY; ++py)
		for (int32_t px = range.minX; px <= range.maxX; ++px) {
			auto [first, last] = m_patches.equal_range(PatchKey(px, py));
			std::vector<ObjectHandle> handles;
			for (auto it = first; it != last; ++it)
				handles.push_back(std::move(it->second));
			m_patches.erase(first, last);
			for (const ObjectHandle& handle : handles)
				if (GameObject* object = handle.GetAlive())
					object->Destroy(true);
		}
}

void Clutter::OnMapDone()
{
	m_patches.clear();
	// An empty rect contains no camera rect, so the next unforced UpdateCameraRect with a valid
	// camera fills it again. m_active is left as it was.
	m_rect = ClutterRect{};
}

void Clutter::OnTerrainChanged(int32_t kind, const MOR::Box& box)
{
	if (kind != tcHeight && kind != tcType && kind != tcColorization)
		return;
	// Turning the exclusive maximum into an inclusive one keeps a change that ends on a patch
	// border, such as 0..38400, from rebuilding the next patch as well.
	const ClutterRect changed{box.min.x, box.min.y, box.max.x - 1, box.max.y - 1};
	// While clutter is inactive m_rect is empty, and so is this intersection, which is why
	// m_active needs no test here.
	const ClutterRect both{std::max(changed.minX, m_rect.minX), std::max(changed.minY, m_rect.minY),
						   std::min(changed.maxX, m_rect.maxX), std::min(changed.maxY, m_rect.maxY)};
	if (!both.IsEmpty())
		CreatePatches(both);
}

std::vector<GameObject*> Clutter::PatchObjects(int32_t px, int32_t py) const
{
	std::vector<GameObject*> objects;
	auto [first, last] = m_patches.equal_range(PatchKey(px, py));
	for (auto it = first; it != last; ++it)
		if (GameObject* object = it->second.GetAlive())
			objects.push_back(object);
	return objects;
}

size_t Clutter::PatchObjectCount() const
{
	size_t count = 0;
	// Handles of objects that have died stay in the map until their patch is rebuilt or destroyed,
	// so its size could be too high.
	for (const auto& [key, handle] : m_patches)
		count += handle.GetAlive() != nullptr;
	return count;
}

// --- Script functions ------------------------------------------------------------------------

namespace {

int ReportAndFail(lua_State* L, const char* name, const char* error)
{
	// A script sees false after a bad argument and no value at all after success.
	LuaReportArgError(L, name, error, 1);
	lua_pushboolean(L, false);
	return 1;
}

int l_AddTerrainType(lua_State* L)
{
	static const char* const kName = "VEX::l_AddTerrainType";
	if (!s_clutter)
		return 0;
	uint8_t type = 0;
	int32_t coverage = 0;
	const char* error = lua_gettop(L) != 2 ? ErrInvalidArgCount : LuaReadValue(L, 1, type);
	if (!error)
		error = LuaReadArg(L, 2, coverage);
	if (error)
		return ReportAndFail(L, kName, error);
	s_clutter->AddTerrainType(type, coverage);
	return 0;
}

// A boolean or nil (false).
const char* ReadFlag(lua_State* L, int index, bool& out)
{
	if (lua_isnil(L, index)) {
		out = false;
		return nullptr;
	}
	return LuaReadValue(L, index, out);
}

int l_AddClutterObjectDef(lua_State* L)
{
	static const char* const kName = "VEX::l_AddClutterObjectDef";
	if (!s_clutter)
		return 0;
	MOR::StrID cls;
	ClutterObjectDef def;
	float density = 0, noise = 0, scaleMin = 0, scaleMax = 0;
	// The first failing read decides the error, and the later arguments are then left unread.
	// Nothing reaches the clutter until all ten have been read.
	const char* error = lua_gettop(L) != 10 ? ErrInvalidArgCount : LuaReadArg(L, 1, cls);
	if (!error)
		error = LuaReadValue(L, 2, def.m_terrainType);
	if (!error)
		error = LuaReadValue(L, 3, density);
	if (!error)
		error = LuaReadValue(L, 4, noise);
	if (!error)
		error = ReadFlag(L, 5, def.m_alignToTerrain);
	if (!error)
		error = ReadFlag(L, 6, def.m_onWater);
	if (!error)
		error = LuaReadValue(L, 7, scaleMin);
	if (!error)
		error = LuaReadValue(L, 8, scaleMax);
	if (!error)
		error = LuaReadArg(L, 9, def.m_color1);
	if (!error)
		error = LuaReadArg(L, 10, def.m_color2);
	if (error)
		return ReportAndFail(L, kName, error);
	// Unknown classes and classes without an entity grow nothing.
	const CStaticClass* staticClass = CStaticClass::Get(cls);
	if (!staticClass || !staticClass->m_entity)
		return 0;
	// An entity radius of 500 units is 0.5 m and gives a footprint of 0.5. A density argument of
	// 20 is stored as 0.2.
	const float radius = float(EntityRadius(staticClass->m_entity)) / 1000.0f;
	def.m_class = cls;
	def.m_footprint = 2.0f * radius * radius;
	def.m_density = density / 100.0f;
	def.m_noiseFactor = noise / 100.0f;
	// NaN becomes 0, as it is unequal to itself. The clamp keeps the conversion within the int32_t
	// range, outside which it would be undefined.
	auto scale = [](float v) { return v == v ? int32_t(std::clamp(v, -1e9f, 1e9f)) : 0; };
	def.m_scaleMin = scale(scaleMin);
	def.m_scaleMax = scale(scaleMax);
	s_clutter->AddObjectDef(def);
	return 0;
}

int l_ClearObjectDefs(lua_State*)
{
	if (s_clutter)
		s_clutter->ClearObjectDefs();
	return 0;
}

int l_ActivateClutter(lua_State* L)
{
	if (!s_clutter)
		return 0;
	bool on = false;
	if (const char* error = lua_gettop(L) < 1 ? ErrInvalidArgCount : LuaReadValue(L, 1, on))
		return ReportAndFail(L, "VEX::l_ActivateClutter", error);
	s_clutter->Activate(on);
	return 0;
}

int l_IsClutterActive(lua_State* L)
{
	if (!s_clutter)
		return 0;
	lua_pushboolean(L, s_clutter->IsActive());
	return 1;
}

// The optional box argument as an inclusive rect; none, or a box empty in
// x, y or (both bounds set) z, is the whole plane.
const char* ReadRectArg(lua_State* L, ClutterRect& rect)
{
	rect = ClutterRect::Everything();
	if (lua_gettop(L) < 1 || lua_isnil(L, 1))
		return nullptr;
	MOR::Box box;
	if (const char* error = LuaReadArg(L, 1, box))
		return error;
	// Z counts only when both ends are set, so a flat area without heights is not taken for an
	// empty box.
	const bool emptyZ = box.min.z != MOR::nInvalidZ && box.max.z != MOR::nInvalidZ && box.min.z >= box.max.z;
	if (box.min.x >= box.max.x || box.min.y >= box.max.y || emptyZ)
		return nullptr;
	rect = {box.min.x, box.min.y, box.max.x - 1, box.max.y - 1};
	return nullptr;
}

int l_CreateClutterObjects(lua_State* L)
{
	if (!s_clutter)
		return 0;
	ClutterRect rect;
	if (const char* error = ReadRectArg(L, rect))
		return ReportAndFail(L, "VEX::l_CreateClutterObjects", error);
	// Works while clutter is inactive too and leaves the current rect as it is. A box that covers
	// part of a patch rebuilds that whole patch.
	s_clutter->CreatePatches(rect);
	return 0;
}

int l_DestroyClutterObjects(lua_State* L)
{
	if (!s_clutter)
		return 0;
	ClutterRect rect;
	if (const char* error = ReadRectArg(L, rect))
		return ReportAndFail(L, "VEX::l_DestroyClutterObjects", error);
	s_clutter->DestroyPatches(rect);
	return 0;
}

int l_SetClutterNoise(lua_State* L)
{
	if (!s_clutter)
		return 0;
	LuaGrid* grid = nullptr;
	std::unique_ptr<MOR::ComputeGrid<float>> noise;
	// LuaCheckGrid returns null on success. The clutter owns a clone, so it does not depend on the
	// lifetime of the script's grid. A missing argument or a grid of another kind leaves noise
	// null, which removes the current noise without an error.
	if (lua_gettop(L) >= 1 && !LuaCheckGrid(L, 1, grid) && dynamic_cast<MOR::ComputeGrid<float>*>(grid))
		noise.reset(static_cast<MOR::ComputeGrid<float>*>(grid->Clone()));
	s_clutter->SetNoise(std::move(noise));
	return 0;
}

int l_RegenerateClutter(lua_State*)
{
	if (s_clutter && s_clutter->IsActive()) {
		// Emptying the rect first makes the forced update see all patches as entering. With an
		// unmoved camera, the old and new rects could otherwise be equal and nothing would be
		// rebuilt.
		s_clutter->SetRect({});
		s_clutter->UpdateCameraRect(true);
	}
	return 0;
}

int l_DebugDrawClutterInstances(lua_State*) { return 0; }

void RegisterClutterFunctions(lua_State* L)
{
	LuaGetGlobalTable(L, "clutter");
	const std::pair<const char*, lua_CFunction> functions[] = {
		{"AddTerrainType", l_AddTerrainType},
		{"AddObjectDef", l_AddClutterObjectDef},
		{"ClearObjectDefs", l_ClearObjectDefs},
		{"Activate", l_ActivateClutter},
		{"IsActive", l_IsClutterActive},
		{"CreateObjects", l_CreateClutterObjects},
		{"DestroyObjects", l_DestroyClutterObjects},
		{"SetNoise", l_SetClutterNoise},
		{"Regenerate", l_RegenerateClutter},
		{"DebugDrawInstances", l_DebugDrawClutterInstances},
	};
	for (const auto& [name, fn] : functions) {
		lua_pushcfunction(L, fn);
		// The function just pushed lies on top, so the table is at -2; lua_setfield pops the
		// function and leaves the table for the next round.
		lua_setfield(L, -2, name);
	}
	lua_pop(L, 1);
}

// --- Engine callbacks --------------------------------------------------------------------------

void OnFrame(lua_State*, int)
{
	if (!g_LoadingSavedGame && s_clutter && s_clutter->IsActive())
		s_clutter->UpdateCameraRect(false);
}

void OnTerrainChange(Terrain*, int32_t kind, const MOR::Box& box)
{
	// No test for being active, unlike in OnFrame, as OnTerrainChanged does nothing while the rect
	// is empty.
	if (!g_LoadingSavedGame && s_clutter)
		s_clutter->OnTerrainChanged(kind, box);
}

// Clutter objects are made again around the camera, never loaded.
void FilterSave(GameObject* object, bool* keep)
{
	// Only ever clears the flag, so a refusal by another filter stands. The group name decides,
	// whether or not the object is in m_patches.
	if (const ComponentInstancing* instancing = object->GetComponentInstancing())
		if (instancing->m_name == GrassGroup())
			*keep = false;
}

// Gives the plain registration call a constructor, so that s_terrain makes it during static
// initialisation like the registrations beside it.
struct TerrainRegistration {
	TerrainRegistration() { Terrain::RegisterChangeCallback("luaClutter", OnTerrainChange); }
};

CallbackRegistration<VoidCallback> s_startup(PreStage2Callbacks, "luaClutter", CreateClutter);
CallbackRegistration<VoidCallback> s_done(DoneCallbacks, "luaClutter", DestroyClutter);
CallbackRegistration<VoidCallback> s_mapDone(MapDoneCallbacks, "luaClutter", [] {
	if (s_clutter)
		s_clutter->OnMapDone();
});
CallbackRegistration<TickCallback> s_frame(FrameCallbacks, "luaClutter", OnFrame);
CallbackRegistration<MapSaveFilterFn> s_save(MapSaveFilterList, "luaClutter", FilterSave);
LuaModuleRegistration s_module("luaClutter", RegisterClutterFunctions);
TerrainRegistration s_terrain;

} // namespace

} // namespace VEX
