// Debug geometry and texts that scripts (and a few engine functions) leave
// in the world until they are cleared: arrows ("vectors"), segments,
// splines, polygons, terrain rectangles and circles, boxes, triangles, each
// kind in one singleton container, and texts, drawn by a UI-layer renderer
// at the screen position of their world point.
//
// Adds take integer world units (millimetres); a point without height takes
// the terrain height at its x and y, and the shared offset is added. Items
// are stored resolved, so drawing needs no world. The eight geometry
// containers share the renderables lock and an auto-clear limit on their
// total item count; the texts have their own lock and limit. No code holds
// both locks.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "BT/debug/btDelayedRenderer.h"
#include "BT/ui/btUIL.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/crFlatHashMap.h"
#include "MOR/math/crPoint.h"
#include "MOR/math/crSpline.h"

namespace BT {

class ImmBuffer;

extern VEX::LuaInt DbgAutoClearLimit;      // "bt.DbgAutoClearLimit": geometry items that trigger a clear
extern VEX::LuaInt DbgAutoClearLimitTexts; // "bt.DbgAutoClearLimitTexts"
// Settings of the animation debug display, which nothing here reads.
extern VEX::LuaInt AnimDebug;             // "bt.AnimDebug"
extern VEX::LuaInt AnimDebugAxisLen;      // "bt.AnimDebugAxisLen"
extern VEX::LuaStr AnimDebugBonesFilter;  // "bt.AnimDebugBonesFilter": e.g. "3-6, 9"

// The bone indices of bt.AnimDebugBonesFilter; null before its first change.
using BoneIndexSet = MOR::FlatHashMap<int32_t, bool>;
BoneIndexSet* AnimDebugBoneSet();

// The offset added to debug geometry (world units; z may be nInvalidZ), set
// by scripts on the game thread and read by adders on any thread.
class DbgOffset {
public:
	MOR::Point Load() const
	{
		return {m_x.load(std::memory_order_relaxed), m_y.load(std::memory_order_relaxed),
				m_z.load(std::memory_order_relaxed)};
	}
	void Store(const MOR::Point& p)
	{
		m_x.store(p.x, std::memory_order_relaxed);
		m_y.store(p.y, std::memory_order_relaxed);
		m_z.store(p.z, std::memory_order_relaxed);
	}

private:
	std::atomic<int32_t> m_x{0}, m_y{0}, m_z{0};
};
extern DbgOffset DbgVectorOffset;
// Whether the geometry containers draw depth-tested.
extern std::atomic<bool> DbgVectorZTest;

// The upper bound of script-given sample, segment and point counts.
inline constexpr int32_t kDbgMaxPoints = 65536;

// --- Items ----------------------------------------------------------------------------------

struct DbgVector {
	MOR::Point origin; // offset and height applied
	MOR::Point vector; // z 0 when it was missing
	uint32_t colour = 0;
};
struct DbgSegment {
	MOR::Point a, b; // offset and heights applied
	uint32_t colour = 0;
};
struct DbgSpline {
	uint32_t colour = 0;
	std::vector<MOR::Pointf> points; // metres
};
struct DbgPolygon {
	uint32_t colour = 0;
	std::vector<MOR::Pointf> points; // metres
	bool open = false;
};
struct DbgTerrainRect {
	std::vector<MOR::Point> points; // world units, the four edges' samples
	uint32_t colour = 0;
};
struct DbgTerrainCircle {
	std::vector<MOR::Point> points; // world units
	uint32_t colour = 0;
};
struct DbgBox {
	MOR::Pointf corners[8]; // metres: the bottom loop, then the top loop in the same order
	uint32_t colour = 0;
};
struct DbgTriangle {
	MOR::Pointf vertices[3]; // metres
	uint32_t colour = 0;
};
struct DbgText {
	MOR::Point pos; // world units
	int32_t halfWidth = 0, halfHeight = 0; // pixels
	int32_t halfDepth = MOR::nInvalidZ;
	uint32_t colour = 0;
	uint32_t background = 0;
	int32_t font = -1;
	std::string text;
};

// --- Containers -----------------------------------------------------------------------------

// The renderables lock: the eight geometry containers and the auto-clear.
std::recursive_mutex& DebugRenderablesLock();
// The texts lock.
std::recursive_mutex& DebugTextsLock();

// A singleton list of items; readers of m_items hold the container's lock.
template <class Item>
class DbgItemList {
public:
	std::vector<Item> m_items; // in the order of adding
};

class DbgVectorsRenderable final : public IDebugRenderable, public DbgItemList<DbgVector> {
public:
	static DbgVectorsRenderable& Instance();
	static void Add(const MOR::Point& origin, const MOR::Point& vector, uint32_t colour);
	void Draw(ImmBuffer& imm) override;
};

class DbgSegmentRenderable final : public IDebugRenderable, public DbgItemList<DbgSegment> {
public:
	static DbgSegmentRenderable& Instance();
	static void Add(const MOR::Point& a, const MOR::Point& b, uint32_t colour);
	void Draw(ImmBuffer& imm) override;
};

class DbgSplinesRenderable final : public IDebugRenderable, public DbgItemList<DbgSpline> {
public:
	static DbgSplinesRenderable& Instance();
	// Negative samples: by the spline's length (nothing for a length of 0).
	static void Add(const MOR::Point& p0, const MOR::Point& p1, const MOR::Point& p2, const MOR::Point& p3,
					uint32_t colour, int32_t samples);
	void Draw(ImmBuffer& imm) override;
};

class DbgPolygonesRenderable final : public IDebugRenderable, public DbgItemList<DbgPolygon> {
public:
	static DbgPolygonesRenderable& Instance();
	static void Add(const MOR::Point* points, int32_t count, uint32_t colour, bool open);
	void Draw(ImmBuffer& imm) override;
};

class DbgTerrainRectRenderable final : public IDebugRenderable, public DbgItemList<DbgTerrainRect> {
public:
	static DbgTerrainRectRenderable& Instance();
	static void Add(const MOR::Box& box, uint32_t colour);
	void Draw(ImmBuffer& imm) override;
};

class DbgTerrainCircleRenderable final : public IDebugRenderable, public DbgItemList<DbgTerrainCircle> {
public:
	static DbgTerrainCircleRenderable& Instance();
	// Negative segments: by the radius.
	static void Add(const MOR::Point& centre, int32_t radius, uint32_t colour, int32_t segments, int32_t height);
	void Draw(ImmBuffer& imm) override;
};

class DbgBoxRenderable final : public IDebugRenderable, public DbgItemList<DbgBox> {
public:
	static DbgBoxRenderable& Instance();
	static void Add(const MOR::Box& box, uint32_t colour);
	void Draw(ImmBuffer& imm) override;
};

class DbgTriangleRenderable final : public IDebugRenderable, public DbgItemList<DbgTriangle> {
public:
	static DbgTriangleRenderable& Instance();
	static void Add(const MOR::Point& a, const MOR::Point& b, const MOR::Point& c, uint32_t colour);
	void Draw(ImmBuffer& imm) override;
};

// The texts, drawn by the UI layer (order 997) while it rebuilds its stream.
class DbgTextRenderable final : public IUILRenderer, public DbgItemList<DbgText> {
public:
	// Made and registered with the UI layer on first use.
	static DbgTextRenderable& Instance();
	// A negative font id takes the UI layer's default font.
	static void Add(const char* text, const MOR::Point& pos, uint32_t colour, int32_t font, uint32_t background);
	void Render() override;

private:
	DbgTextRenderable();
};

// Empties the eight geometry containers; the texts.
void ClearDebugRenderables();
void ClearDebugTexts();

// The eight containers in drawing order, onto the debug geometry pass's
// buffer after the delayed renderer.
void DrawDebugRenderables(ImmBuffer& imm);

// The spline's value at t (1/4096 units): 64-bit products, divisions by 4096
// toward zero; z is nInvalidZ when any z term is.
void BS3_EvalSpline(const MOR::BS3SplineCoefs& coefs, int32_t t, MOR::Point& out);

} // namespace BT
