// Clutter: ground cover such as grass, grown by rule around the camera.
//
// Scripts say, per terrain type, which object classes grow there and how
// densely (the script table "clutter"). The map is cut into patches of
// 38400 x 38400 units (64 x 64 cells of 600); for each patch near the camera
// and each class that may grow in it, one game object with an Instancing
// component of group "grass" draws every instance of that class in the
// patch. The instances are never stored: the generator computes them from
// the rules, the terrain grids and a random stream seeded by class and
// block, so a patch always yields the same instances for the same terrain,
// rules and settings. Clutter objects are transient and never saved.
//
// Everything but the class scan of CreatePatches runs on the game thread
// under the game lock; the generator only reads the rules and the noise.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/core/crStrID.h"
#include "MOR/grids/crComputeGrid.h"
#include "MOR/math/crPoint.h"
#include "MOR/memory/crFatVector.h"
#include "MOR/tasks/crFunctionRef.h"
#include "VEX/objects/HandleRegistry.h"

namespace VEX {

class GameObject;
class Terrain;

extern LuaBool ClutterEnabled;                // "clutter.enabled", true; for the scripts
extern LuaInt ClutterTerrainGrassBlur;        // "clutter.TerrainGrassBlur", 150: jitter radius
extern LuaInt ClutterExtraCameraRectPatches;  // "clutter.extraCameraRectPatches", 1
extern LuaBool RenderClutter;                 // "bt.RenderClutter", true: (de)activates
extern LuaFloat ClutterDetail;                // "bt.ClutterDetail", 1.0: instance count factor
extern LuaFloat ClutterNoiseCutoff;           // "clutter.noiseCutoff", 0.7

struct ClutterObjectDef {
	MOR::StrID m_class;
	uint8_t m_terrainType = 0;
	float m_footprint = 0;   // square metres: 2 (entity radius / 1000)^2
	float m_density = 0;     // per cent / 100
	float m_noiseFactor = 0; // per cent / 100
	bool m_alignToTerrain = false;
	bool m_onWater = false;
	int32_t m_scaleMin = 100, m_scaleMax = 100;
	uint32_t m_color1 = 0, m_color2 = 0; // ARGB
};

struct ClutterTerrainType {
	float m_coverage = 1.0f;
	float m_densitySum = 0; // density x footprint over the definitions
	std::vector<ClutterObjectDef> m_defs; // sorted by class id
};

// Inclusive bounds in world units; empty while min > max.
struct ClutterRect {
	int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;

	bool IsEmpty() const { return minX > maxX || minY > maxY; }
	static ClutterRect Everything() { return {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}; }
	friend bool operator==(const ClutterRect&, const ClutterRect&) = default;
};

// An expected instance count, keyed by definition or by class.
struct ClutterWeight {
	const ClutterObjectDef* def;
	uint32_t cls;
	float weight;
};
using ClutterWeights = MOR::fat_vector<ClutterWeight, 64>;

// One generated instance: position relative to the object, angle in minutes
// of arc about an axis of length 4096, scale in per cent, ARGB colour.
struct ClutterInstance {
	MOR::Point pos;
	int32_t angle;
	MOR::Point axis;
	int32_t scale;
	uint32_t color;
};
using ClutterEmit = MOR::FunctionRef<void(const ClutterInstance&)>;
// Instances handed over a run at a time, in order.
using ClutterEmitRun = MOR::FunctionRef<void(const ClutterInstance*, size_t)>;

class Clutter {
public:
	static constexpr int32_t kPatchSize = 38400;
	static constexpr int32_t kCellSize = 600;
	static constexpr int32_t kPatchCells = kPatchSize / kCellSize; // 64

	Clutter();
	~Clutter();
	Clutter(const Clutter&) = delete;
	Clutter& operator=(const Clutter&) = delete;

	// --- Rules
	// A fresh rule of coverage / 1000 for the type, dropping its definitions.
	void AddTerrainType(uint8_t type, int32_t coverage);
	// Adds a definition (footprint already set) to its type's rule, making a
	// rule of coverage 1 when the type has none.
	void AddObjectDef(const ClutterObjectDef& def);
	void ClearObjectDefs();
	const ClutterTerrainType* FindType(uint8_t type) const { return m_types[type].get(); }
	// Replaces the noise (null removes it).
	void SetNoise(std::unique_ptr<MOR::ComputeGrid<float>> noise) { m_noise = std::move(noise); }
	const MOR::ComputeGrid<float>* GetNoise() const { return m_noise.get(); }

	// --- Patches
	void Activate(bool on);
	bool IsActive() const { return m_active; }
	const ClutterRect& GetRect() const { return m_rect; }
	// Follows the current view's camera; unless forced, only when the
	// camera's rect leaves the current one.
	void UpdateCameraRect(bool forced);
	// Destroys the patches leaving the current rect and creates those
	// entering it.
	void SetRect(const ClutterRect& rect);
	// (Re)creates the clutter objects of every patch the rect overlaps.
	void CreatePatches(const ClutterRect& rect);
	void DestroyPatches(const ClutterRect& rect);
	// The map goes, and its clutter objects with it: their handles are let
	// go while the object pool that holds their records exists, and the rect
	// empties, so that an active clutter grows again on the next map.
	void OnMapDone();
	// A terrain change of height, type or colorization (box max exclusive)
	// inside the current rect regenerates the patches it overlaps.
	void OnTerrainChanged(int32_t kind, const MOR::Box& box);
	// The live clutter objects registered for a patch.
	std::vector<GameObject*> PatchObjects(int32_t px, int32_t py) const;
	size_t PatchObjectCount() const;

	// --- Instances
	// Adds the weights of the matching definitions of the type's rule.
	void Accumulate(uint8_t type, float weight, bool water, float noise, ClutterWeights& list, bool byClass,
					uint32_t classFilter) const;
	// Expected counts per definition of class cls for the cells x0..x1,
	// y0..y1; nothing when a terrain hole lies at one of their vertices.
	void AccumulateBlock(const Terrain& terrain, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t cls,
						 ClutterWeights& list) const;
	// The instances of a patch object.
	void GenerateInstances(GameObject* object, ClutterEmit emit) const;
	// each is called once per instance, in order, inlined into the loop
	// over each run of instances.
	template <class Each>
	void GenerateInstances(const Terrain& terrain, const MOR::Point& pos, uint32_t cls, bool colorize,
						   Each&& each) const
	{
		GenerateRuns(terrain, pos, cls, colorize, [&](const ClutterInstance* run, size_t count) {
			for (size_t k = 0; k < count; ++k)
				each(run[k]);
		});
	}
	void GenerateRuns(const Terrain& terrain, const MOR::Point& pos, uint32_t cls, bool colorize,
					  ClutterEmitRun emit) const;

private:
	// One addition of Accumulate: the list entry and the term added to it.
	struct Added {
		uint32_t entry;
		float term;
	};
	// Accumulate, listing its additions in order in added (up to capacity;
	// count is how many it made).
	void Accumulate(uint8_t type, float weight, bool water, float noise, ClutterWeights& list, bool byClass,
					uint32_t classFilter, Added* added, size_t capacity, size_t& count) const;
	static uint64_t PatchKey(int32_t px, int32_t py) { return uint64_t(uint32_t(px)) << 32 | uint32_t(py); }

	std::array<std::unique_ptr<ClutterTerrainType>, 256> m_types;
	std::unordered_multimap<uint64_t, ObjectHandle> m_patches;
	ClutterRect m_rect;
	bool m_active = false;
	std::unique_ptr<MOR::ComputeGrid<float>> m_noise;
};

// The process's clutter, null before start-up and after exit.
Clutter* GetClutter();
// Start-up: makes the clutter (replacing one) and registers the generator
// for the instancing group "grass".
void CreateClutter();
void DestroyClutter();

// The camera's patch rect (before widening) for a camera at (x, y) metres;
// empty when x is NaN.
ClutterRect CameraPatchRect(float x, float y);
// The pieces of a minus b (inclusive bounds), in order.
std::vector<ClutterRect> SubtractRect(const ClutterRect& a, const ClutterRect& b);

} // namespace VEX
