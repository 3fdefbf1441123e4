/*
 * Keeps geometry and texts that callers leave in the world and draws them until they are cleared.
 * A static Add turns world points into a finished item (terrain height, shared offset, samples
 * along curves) and puts it in that shape's singleton list. Geometry goes through DbgAppendItem,
 * which holds one lock and first empties all eight lists when their joint count has reached the
 * limit. DrawDebugRenderables walks the same lists under that lock and writes them to the
 * immediate buffer. Texts have their own lock and limit, and a UI renderer projects them through
 * the camera whenever the UI stream is rebuilt.
 */
#include "BT/debug/btDebugRenderables.h"

#include <glm/vec3.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <utility>

#include "BT/debug/btImmBuffer.h"
#include "BT/ui/btFontRegistry.h"
#include "BT/ui/btTextRaster.h"
#include "BT/ui/btUILBuilders.h"
#include "MOR/core/appStartup.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geViews.h"

namespace BT {

namespace {

// Declared ahead because the filter variable below names it as its change callback, while the body
// needs the set storage defined later.
void DbgOnBonesFilterChanged(VEX::LuaVar* var);

} // namespace

// At 5000 stored items the next add empties all eight lists and then stands alone. With a limit of
// 0 or less every add clears first, so just the newest item remains.
VEX::LuaInt DbgAutoClearLimit("bt.DbgAutoClearLimit", 5000);
VEX::LuaInt DbgAutoClearLimitTexts("bt.DbgAutoClearLimitTexts", 1000);
VEX::LuaInt AnimDebug("bt.AnimDebug", 0);
VEX::LuaInt AnimDebugAxisLen("bt.AnimDebugAxisLen", 5);
VEX::LuaStr AnimDebugBonesFilter("bt.AnimDebugBonesFilter", "", DbgOnBonesFilterChanged);

DbgOffset DbgVectorOffset;
// Read when drawing, not when adding, so a change also affects the items already stored.
std::atomic<bool> DbgVectorZTest{true};

namespace {

constexpr int32_t kUILOrderDebugTexts = 997;

// Returns the owning pointer itself, so the filter callback can create the set in place. As a
// function-local static it is ready on first use, whatever the order in which globals are
// initialised.
std::unique_ptr<BoneIndexSet>& DbgBoneSetStorage()
{
	static std::unique_ptr<BoneIndexSet> set;
	return set;
}

// Tokens are separated by spaces and commas; "a-b" stands for a .. b - 1.
// A range is cut to the count bound, so a stray large number cannot fill
// memory.
void DbgOnBonesFilterChanged(VEX::LuaVar* var)
{
	std::unique_ptr<BoneIndexSet>& set = DbgBoneSetStorage();
	if (!set)
		set = std::make_unique<BoneIndexSet>();
	// The set is emptied and refilled rather than replaced, so a pointer from AnimDebugBoneSet
	// stays valid across filter changes.
	set->Clear();
	const std::string& text = static_cast<VEX::LuaStr*>(var)->m_value;
	size_t at = 0;
	// Traced for "3-6, 9": the tokens are "3-6", an empty one between the comma and the space, and
	// "9", which gives the set 3, 4, 5, 9.
	while (at < text.size()) {
		const size_t end = text.find_first_of(" ,", at);
		const std::string token = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
		at = end == std::string::npos ? text.size() : end + 1;
		if (token.empty())
			continue;
		int a = 0, b = 0;
		// The range form is tried first, since "%d" alone would accept "3-6" as 3. "5-" fills just
		// one number and falls through to the single form. A token without a leading number, such
		// as a lone "-", adds nothing.
		if (sscanf(token.c_str(), "%d-%d", &a, &b) == 2) {
			// The sum is made in 64 bits so that a start near the int32 maximum does not wrap.
			// "0-100000" yields 0 to 65535, and a reversed range such as "6-3" yields nothing.
			const int64_t last = std::min<int64_t>(b, int64_t(a) + kDbgMaxPoints);
			for (int64_t i = a; i < last; ++i)
				set->Emplace(int32_t(i), true);
		} else if (sscanf(token.c_str(), "%d", &a) == 1) {
			set->Emplace(a, true);
		}
	}
}

// --- Resolving points -----------------------------------------------------------------------

// The realm's terrain, with or without a game session.
const VEX::Terrain* DbgRealmTerrain()
{
	VEX::Realm* realm = VEX::g_Realm;
	return realm ? realm->m_terrain.get() : nullptr;
}

// The world that most adds need: a session, a realm and its terrain.
const VEX::Terrain* DbgWorldTerrain() { return VEX::GetTerrain(); }

using MOR::WrapAdd;

// A missing height from the terrain, when there is one.
MOR::Point DbgWithHeight(MOR::Point p, const VEX::Terrain* terrain)
{
	// Without a terrain the marker stays in z, so callers that allow a null terrain can store a
	// point with no height.
	if (!p.IsValidZ() && terrain)
		p.z = terrain->GetHeight(p);
	return p;
}

// z + the offset's z, or the marker when either is missing.
int32_t DbgOffsetZ(int32_t z, const MOR::Point& offset)
{
	// The marker is an ordinary integer value: adding to it would turn "no height" into a real but
	// meaningless height.
	return z != MOR::nInvalidZ && offset.z != MOR::nInvalidZ ? WrapAdd(z, offset.z) : MOR::nInvalidZ;
}

MOR::Point DbgWithOffset(const MOR::Point& p, const MOR::Point& offset)
{
	return {WrapAdd(p.x, offset.x), WrapAdd(p.y, offset.y), DbgOffsetZ(p.z, offset)};
}

// The height is looked up at the position before the offset moves it. With ground at 5000, the
// point (1000, 2000, missing) and the offset (100, 0, 50) give (1100, 2000, 5050).
MOR::Point DbgResolved(const MOR::Point& p, const VEX::Terrain* terrain, const MOR::Point& offset)
{
	return DbgWithOffset(DbgWithHeight(p, terrain), offset);
}

// A missing height reads 2147483.647 m.
MOR::Pointf DbgMetres(const MOR::Point& p)
{
	// Scaled as double and narrowed last, because a float cannot hold every integer above 16777216
	// and large coordinates would lose millimetres before the scaling.
	return {float(double(p.x) * 0.001), float(double(p.y) * 0.001), float(double(p.z) * 0.001)};
}

glm::vec3 DbgVec(const MOR::Pointf& p) { return {p.x, p.y, p.z}; }
glm::vec3 DbgVecMetres(const MOR::Point& p) { return DbgVec(DbgMetres(p)); }

// --- Adding ---------------------------------------------------------------------------------

size_t DbgGeometryItemCount()
{
	// Call with the renderables lock held. A new geometry container must be added here, in
	// ClearDebugRenderables and in DrawDebugRenderables, or it escapes the limit, the clearing or
	// the drawing.
	return DbgVectorsRenderable::Instance().m_items.size() + DbgSegmentRenderable::Instance().m_items.size() +
		   DbgSplinesRenderable::Instance().m_items.size() + DbgTerrainCircleRenderable::Instance().m_items.size() +
		   DbgTerrainRectRenderable::Instance().m_items.size() + DbgPolygonesRenderable::Instance().m_items.size() +
		   DbgBoxRenderable::Instance().m_items.size() + DbgTriangleRenderable::Instance().m_items.size();
}

// Appends a built item under the renderables lock, after the auto-clear.
template <class Container, class Item>
void DbgAppendItem(Container& container, Item&& item)
{
	// One lock spans the count, the clear and the append, so two adding threads cannot both pass
	// the limit test. The clear below takes the same lock again, which works because it is
	// recursive.
	std::lock_guard lock(DebugRenderablesLock());
	// The count is cast to a signed type so that a negative limit compares as negative instead of
	// as a huge unsigned number.
	if (int64_t(DbgGeometryItemCount()) >= DbgAutoClearLimit.m_value)
		ClearDebugRenderables();
	container.m_items.push_back(std::forward<Item>(item));
}

template <class Container>
void DbgClearItems(Container& container)
{
	std::lock_guard lock(DebugRenderablesLock());
	container.m_items.clear();
}

// The unit circle of n points, cached per thread: circles of one size reuse it.
const std::vector<std::pair<double, double>>& DbgUnitCircle(int32_t n)
{
	thread_local std::vector<std::pair<double, double>> circle;
	// Rebuilt just when the size changes. The returned reference therefore holds its values until
	// the same thread asks for a different n.
	if (circle.size() != size_t(n)) {
		circle.resize(size_t(n));
		for (int32_t i = 0; i < n; ++i) {
			const double a = 2 * std::numbers::pi * i / n;
			circle[size_t(i)] = {std::cos(a), std::sin(a)};
		}
	}
	return circle;
}

// Halves move away from zero on both sides: 2.5 becomes 3 and -2.5 becomes -3, which keeps circles
// symmetric about the origin.
int32_t DbgRoundHalfAway(double v) { return MOR::SaturateTrunc(v >= 0 ? v + 0.5 : v - 0.5); }

// --- Drawing --------------------------------------------------------------------------------

void DbgSetDepthBits(ImmBuffer& imm)
{
	// Replaces the depth-test bit by the current switch and forces depth writing on; the other
	// pipeline bits stay as they were.
	imm.m_pipeline = uint16_t((imm.m_pipeline & ~kImmDepthTest) | kImmDepthWrite |
							  (DbgVectorZTest.load(std::memory_order_relaxed) ? kImmDepthTest : 0));
}

// Chains the items of one list into a single batch. Of three items the first gets Keep, the second
// Open and Keep, the third Open; a lone item gets 0, so it opens and ends the batch itself.
int32_t DbgBatchFlags(size_t i, size_t count)
{
	return (i + 1 < count ? kImmBatchKeep : 0) | (i > 0 ? kImmBatchOpen : 0);
}

// Needs an open line-list batch whose colour is already set.
void DbgLine(ImmBuffer& imm, const MOR::Pointf& a, const MOR::Pointf& b)
{
	imm.Vertex(a.x, a.y, a.z);
	imm.Vertex(b.x, b.y, b.z);
}

// A line strip through the points, closed back to the first unless open.
void DbgStrip(ImmBuffer& imm, uint32_t colour, const std::vector<MOR::Pointf>& points, bool close)
{
	// Each strip has its own Begin and End, since a shared strip would draw a line from one item
	// to the next. The points must not be empty when closing, which the callers check.
	imm.Begin(ImmLineStrip, kImmFormatColor);
	imm.SetColor(colour);
	for (const MOR::Pointf& p : points)
		imm.Vertex(p.x, p.y, p.z);
	if (close)
		imm.Vertex(points[0].x, points[0].y, points[0].z);
	imm.End();
}

} // namespace

BoneIndexSet* AnimDebugBoneSet() { return DbgBoneSetStorage().get(); }

// Recursive because the auto-clear and DrawDebugRenderables call functions that lock again on the
// same thread.
std::recursive_mutex& DebugRenderablesLock()
{
	static std::recursive_mutex lock;
	return lock;
}

// Recursive because adding a text at the limit calls ClearDebugTexts with this lock already held.
std::recursive_mutex& DebugTextsLock()
{
	static std::recursive_mutex lock;
	return lock;
}

void BS3_EvalSpline(const MOR::BS3SplineCoefs& coefs, int32_t t, MOR::Point& out)
{
	// The position is computed first, marker or not, and z is then overwritten if one of its four
	// terms was missing; x and y stay usable.
	MOR::BS3SplinePos(coefs, t, &out);
	for (int32_t z : {coefs.p0.z, coefs.c.z, coefs.b.z, coefs.a.z})
		if (z == MOR::nInvalidZ)
			out.z = MOR::nInvalidZ;
}

// --- Vectors and segments -------------------------------------------------------------------

DbgVectorsRenderable& DbgVectorsRenderable::Instance()
{
	static DbgVectorsRenderable instance;
	return instance;
}

void DbgVectorsRenderable::Add(const MOR::Point& origin, const MOR::Point& vector, uint32_t colour)
{
	// Just the origin is a place in the world and gets a height and the offset. The vector is a
	// displacement, so it is stored as given, and a missing z makes the arrow horizontal.
	DbgVector item{DbgResolved(origin, DbgRealmTerrain(), DbgVectorOffset.Load()), vector, colour};
	if (!item.vector.IsValidZ())
		item.vector.z = 0;
	DbgAppendItem(Instance(), item);
}

void DbgVectorsRenderable::Draw(ImmBuffer& imm)
{
	if (m_items.empty())
		return;
	std::lock_guard lock(DebugRenderablesLock());
	DbgSetDepthBits(imm);
	imm.m_colorSource = imm.m_alphaSource = 0;
	for (size_t i = 0; i < m_items.size(); ++i) {
		const DbgVector& v = m_items[i];
		// Arrows are stored in world units and converted here. The displacement scales by the same
		// factor as the origin.
		ImmDrawArrow(imm, DbgVecMetres(v.origin), DbgVecMetres(v.vector), v.colour, DbgBatchFlags(i, m_items.size()));
	}
}

DbgSegmentRenderable& DbgSegmentRenderable::Instance()
{
	static DbgSegmentRenderable instance;
	return instance;
}

void DbgSegmentRenderable::Add(const MOR::Point& a, const MOR::Point& b, uint32_t colour)
{
	const VEX::Terrain* terrain = DbgRealmTerrain();
	const MOR::Point offset = DbgVectorOffset.Load();
	// Both ends use one loaded offset but find their own ground height. The line between them is
	// straight and does not follow the terrain.
	DbgAppendItem(Instance(), DbgSegment{DbgResolved(a, terrain, offset), DbgResolved(b, terrain, offset), colour});
}

void DbgSegmentRenderable::Draw(ImmBuffer& imm)
{
	if (m_items.empty())
		return;
	std::lock_guard lock(DebugRenderablesLock());
	DbgSetDepthBits(imm);
	imm.m_colorSource = imm.m_alphaSource = 0;
	for (size_t i = 0; i < m_items.size(); ++i) {
		const DbgSegment& s = m_items[i];
		ImmDrawSegment(imm, DbgVecMetres(s.a), DbgVecMetres(s.b), s.colour, DbgBatchFlags(i, m_items.size()));
	}
}

// --- Splines and polygons -------------------------------------------------------------------

DbgSplinesRenderable& DbgSplinesRenderable::Instance()
{
	static DbgSplinesRenderable instance;
	return instance;
}

void DbgSplinesRenderable::Add(const MOR::Point& p0, const MOR::Point& p1, const MOR::Point& p2, const MOR::Point& p3,
							   uint32_t colour, int32_t samples)
{
	const VEX::Terrain* terrain = DbgWorldTerrain();
	if (!terrain)
		return;
	MOR::BS3SplineCoefs coefs;
	MOR::BS3_CalcSplineCoefs(MOR::BS3Spline{{p0, p1, p2, p3}}, coefs);
	// A negative count asks for one sample per 1000 units of length, between 11 and kDbgMaxPoints:
	// a length of 25000 gives 25 samples, one of 3000 gives 11.
	if (samples < 0) {
		const uint32_t length = MOR::BS3SplineLength(coefs, 4);
		if (length == 0)
			return;
		samples = int32_t(std::max<uint32_t>(11, std::min<uint32_t>(length / 1000, kDbgMaxPoints)));
	}
	// One sample would divide by zero below: it counts as two.
	samples = std::min(samples == 1 ? 2 : samples, kDbgMaxPoints);
	const MOR::Point offset = DbgVectorOffset.Load();
	DbgSpline item{colour, {}};
	item.points.reserve(size_t(samples));
	for (int32_t i = 0; i < samples; ++i) {
		MOR::Point p;
		// Dividing by samples - 1 puts the first sample at 0 and the last exactly at kSplineRange,
		// so both ends are drawn. With 0 samples the loop does not run and the division is not
		// reached.
		BS3_EvalSpline(coefs, int32_t(int64_t(i) * MOR::kSplineRange / (samples - 1)), p);
		// A sample whose z is missing takes the ground height at its own x and y, so such a spline
		// follows the terrain.
		item.points.push_back(DbgMetres(DbgResolved(p, terrain, offset)));
	}
	DbgAppendItem(Instance(), std::move(item));
}

void DbgSplinesRenderable::Draw(ImmBuffer& imm)
{
	if (m_items.empty())
		return;
	std::lock_guard lock(DebugRenderablesLock());
	DbgSetDepthBits(imm);
	for (const DbgSpline& s : m_items)
		if (!s.points.empty())
			DbgStrip(imm, s.colour, s.points, false);
}

DbgPolygonesRenderable& DbgPolygonesRenderable::Instance()
{
	static DbgPolygonesRenderable instance;
	return instance;
}

// The array must hold count points. Invalid ones are dropped and their neighbours joined: A,
// invalid, C becomes a line from A to C. If none is valid, an empty item is still stored and
// counts toward the limit.
void DbgPolygonesRenderable::Add(const MOR::Point* points, int32_t count, uint32_t colour, bool open)
{
	const VEX::Terrain* terrain = DbgWorldTerrain();
	if (!terrain || count <= 0)
		return;
	const MOR::Point offset = DbgVectorOffset.Load();
	DbgPolygon item{colour, {}, open};
	item.points.reserve(size_t(count));
	for (int32_t i = 0; i < count; ++i)
		if (points[i].IsValid())
			item.points.push_back(DbgMetres(DbgResolved(points[i], terrain, offset)));
	DbgAppendItem(Instance(), std::move(item));
}

void DbgPolygonesRenderable::Draw(ImmBuffer& imm)
{
	if (m_items.empty())
		return;
	std::lock_guard lock(DebugRenderablesLock());
	DbgSetDepthBits(imm);
	for (const DbgPolygon& p : m_items)
		if (!p.points.empty())
			DbgStrip(imm, p.colour, p.points, !p.open);
}

// --- Terrain rectangles and circles ---------------------------------------------------------

DbgTerrainRectRenderable& DbgTerrainRectRenderable::Instance()
{
	static DbgTerrainRectRenderable instance;
	return instance;
}

// Uses just x and y of the box. Its outline is sampled along the ground, so it bends with the
// terrain instead of cutting through it.
void DbgTerrainRectRenderable::Add(const MOR::Box& box, uint32_t colour)
{
	const VEX::Terrain* terrain = DbgRealmTerrain();
	if (!terrain)
		return;
	const MOR::Point offset = DbgVectorOffset.Load();
	const int32_t x1 = box.min.x, y1 = box.min.y, x2 = box.max.x, y2 = box.max.y;
	// The fifth corner repeats the first, so that the fourth edge can read corners[edge + 1].
	const MOR::Point corners[5] = {{x1, y1, 0}, {x1, y2, 0}, {x2, y2, 0}, {x2, y1, 0}, {x1, y1, 0}};
	DbgTerrainRect item{{}, colour};
	for (int edge = 0; edge < 4; ++edge) {
		const MOR::Point& p = corners[edge];
		const int64_t dx = int64_t(corners[edge + 1].x) - p.x, dy = int64_t(corners[edge + 1].y) - p.y;
		const int64_t length = int64_t(MOR::ISqrt64(uint64_t(dx * dx) + uint64_t(dy * dy)));
		// An edge of 3500 gets 4 points, at 0, 1167, 2333 and 3500. The minimum of 2 keeps n - 1
		// from being zero, even for an edge of no length.
		const int64_t n = std::max<int64_t>(2, length / 1000 + 1);
		for (int64_t i = 0; i < n; ++i) {
			MOR::Point q{int32_t(p.x + MOR::DivRound(dx * i, n - 1)), int32_t(p.y + MOR::DivRound(dy * i, n - 1)), 0};
			q.z = terrain->GetHeight(q);
			// The offset comes after the height lookup, so the outline keeps the ground shape of
			// the unshifted rectangle.
			item.points.push_back(DbgWithOffset(q, offset));
		}
	}
	DbgAppendItem(Instance(), std::move(item));
}

void DbgTerrainRectRenderable::Draw(ImmBuffer& imm)
{
	if (m_items.empty())
		return;
	std::lock_guard lock(DebugRenderablesLock());
	DbgSetDepthBits(imm);
	imm.Begin(ImmLineList, kImmFormatColor);
	for (const DbgTerrainRect& r : m_items) {
		if (r.points.empty())
			continue;
		imm.SetColor(r.colour);
		// Starting from the last point closes the loop. The last sample lies on the first corner,
		// so the first line has no length.
		MOR::Pointf previous = DbgMetres(r.points.back());
		for (const MOR::Point& p : r.points) {
			const MOR::Pointf current = DbgMetres(p);
			DbgLine(imm, previous, current);
			previous = current;
		}
	}
	imm.End();
}

DbgTerrainCircleRenderable& DbgTerrainCircleRenderable::Instance()
{
	static DbgTerrainCircleRenderable instance;
	return instance;
}

void DbgTerrainCircleRenderable::Add(const MOR::Point& centre, int32_t radius, uint32_t colour, int32_t segments,
									 int32_t height)
{
	const VEX::Terrain* terrain = DbgWorldTerrain();
	if (!terrain || radius <= 0)
		return;
	// This is the circumference, with 22/7 for pi, in steps of 500 units: a radius of 5000 gives
	// 62. The product is 64-bit because radius * 88 leaves int32 above a radius of 24403223.
	if (segments < 0)
		segments = int32_t(int64_t(radius) * 88 / 7000);
	// At least 11 segments keep small circles round: a radius of 500 computes 6 and is raised to
	// 11.
	const int32_t n = std::clamp(segments, 11, kDbgMaxPoints);
	const MOR::Point offset = DbgVectorOffset.Load();
	const std::vector<std::pair<double, double>>& unit = DbgUnitCircle(n);
	DbgTerrainCircle item{std::vector<MOR::Point>(size_t(n)), colour};
	for (int32_t i = 0; i < n; ++i) {
		MOR::Point p{DbgRoundHalfAway(centre.x + radius * unit[size_t(i)].first),
					 DbgRoundHalfAway(centre.y + radius * unit[size_t(i)].second), centre.z};
		// Without a centre height each point sits at its own ground height plus the height
		// argument. With one, the circle is flat at that height and the argument is ignored.
		if (!centre.IsValidZ())
			p.z = WrapAdd(terrain->GetHeight(p), height);
		item.points[size_t(i)] = DbgWithOffset(p, offset);
	}
	DbgAppendItem(Instance(), std::move(item));
}

void DbgTerrainCircleRenderable::Draw(ImmBuffer& imm)
{
	if (m_items.empty())
		return;
	std::lock_guard lock(DebugRenderablesLock());
	DbgSetDepthBits(imm);
	for (const DbgTerrainCircle& c : m_items) {
		if (c.points.empty())
			continue;
		imm.Begin(ImmLineStrip, kImmFormatColor);
		imm.SetColor(c.colour);
		for (const MOR::Point& p : c.points) {
			const MOR::Pointf m = DbgMetres(p);
			imm.Vertex(m.x, m.y, m.z);
		}
		// The stored ring stops one step before the full turn, so the first point is sent again to
		// close it.
		const MOR::Pointf first = DbgMetres(c.points.front());
		imm.Vertex(first.x, first.y, first.z);
		imm.End();
	}
}

// --- Boxes and triangles --------------------------------------------------------------------

DbgBoxRenderable& DbgBoxRenderable::Instance()
{
	static DbgBoxRenderable instance;
	return instance;
}

void DbgBoxRenderable::Add(const MOR::Box& box, uint32_t colour)
{
	if (!VEX::g_Realm)
		return;
	int32_t x1 = box.min.x, y1 = box.min.y, z1 = box.min.z, x2 = box.max.x, y2 = box.max.y, z2 = box.max.z;
	const bool heights = z1 != MOR::nInvalidZ && z2 != MOR::nInvalidZ;
	// Tested on the bounds as given, before the maximum is lowered below; a reversed axis drops
	// the whole box.
	if (x2 < x1 || y2 < y1 || (heights && z2 < z1))
		return;
	// The maximum counts as exclusive, so the drawn corner is one unit inside: 0 to 1000 is drawn
	// from 0 to 0.999 m.
	x2 = WrapAdd(x2, -1);
	y2 = WrapAdd(y2, -1);
	if (z2 != MOR::nInvalidZ)
		z2 = WrapAdd(z2, -1);
	// If either height is missing, both are replaced by one level: the higher ground of two
	// opposite corners plus the offset's z. The box then becomes a flat rectangle.
	if (!heights) {
		const VEX::Terrain* terrain = DbgRealmTerrain();
		const MOR::Point offset = DbgVectorOffset.Load();
		z1 = terrain ? DbgOffsetZ(std::max(terrain->GetHeight({x1, y1, 0}), terrain->GetHeight({x2, y2, 0})), offset)
					 : MOR::nInvalidZ;
		z2 = z1;
	}
	DbgBox item;
	const int32_t xs[4] = {x1, x1, x2, x2}, ys[4] = {y1, y2, y2, y1};
	// Works on the lowered maximum: heights 0 to 1 leave a difference of 0 and are flat, 0 to 2
	// leave 1 and are not. The 64-bit subtraction cannot overflow.
	const bool flat = int64_t(z2) - z1 < 1;
	for (int i = 0; i < 4; ++i) {
		// Corners i and i + 4 stand above each other, and neighbours in the loop share an edge;
		// Draw builds its lines from that order.
		item.corners[i] = DbgMetres({xs[i], ys[i], z1});
		item.corners[i + 4] = flat ? item.corners[i] : DbgMetres({xs[i], ys[i], z2});
	}
	item.colour = colour;
	DbgAppendItem(Instance(), item);
}

void DbgBoxRenderable::Draw(ImmBuffer& imm)
{
	if (m_items.empty())
		return;
	std::lock_guard lock(DebugRenderablesLock());
	DbgSetDepthBits(imm);
	imm.Begin(ImmLineList, kImmFormatColor);
	for (const DbgBox& b : m_items) {
		imm.SetColor(b.colour);
		const MOR::Pointf* c = b.corners;
		for (int i = 0; i < 4; ++i)
			DbgLine(imm, c[i], c[(i + 1) % 4]);
		// A flat box has identical bottom and top loops, so its four bottom edges are enough and
		// the other eight lines are skipped.
		if (std::memcmp(c, c + 4, 4 * sizeof(MOR::Pointf)) == 0)
			continue;
		for (int i = 0; i < 4; ++i)
			DbgLine(imm, c[4 + i], c[4 + (i + 1) % 4]);
		for (int i = 0; i < 4; ++i)
			DbgLine(imm, c[i], c[i + 4]);
	}
	imm.End();
}

DbgTriangleRenderable& DbgTriangleRenderable::Instance()
{
	static DbgTriangleRenderable instance;
	return instance;
}

void DbgTriangleRenderable::Add(const MOR::Point& a, const MOR::Point& b, const MOR::Point& c, uint32_t colour)
{
	const VEX::Terrain* terrain = DbgWorldTerrain();
	if (!terrain)
		return;
	const MOR::Point offset = DbgVectorOffset.Load();
	DbgTriangle item;
	const MOR::Point* vertices[3] = {&a, &b, &c};
	for (int i = 0; i < 3; ++i) {
		MOR::Point p = *vertices[i];
		// A given height is kept as it is; a height taken from the ground gets the offset's z.
		if (!p.IsValidZ())
			p.z = DbgOffsetZ(terrain->GetHeight(p), offset);
		item.vertices[i] = DbgMetres(p);
	}
	item.colour = colour;
	DbgAppendItem(Instance(), item);
}

void DbgTriangleRenderable::Draw(ImmBuffer& imm)
{
	if (m_items.empty())
		return;
	std::lock_guard lock(DebugRenderablesLock());
	DbgSetDepthBits(imm);
	imm.Begin(ImmTriangleList, kImmFormatColor);
	for (const DbgTriangle& t : m_items) {
		imm.SetColor(t.colour);
		for (const MOR::Pointf& v : t.vertices)
			imm.Vertex(v.x, v.y, v.z);
	}
	imm.End();
}

// --- Texts ----------------------------------------------------------------------------------

DbgTextRenderable::DbgTextRenderable() { UIL::RegisterRenderer(this, kUILOrderDebugTexts); }

DbgTextRenderable& DbgTextRenderable::Instance()
{
	// The initialiser runs once, even with several threads. Callers must not hold the texts lock
	// on the first call, or the game lock would be taken after it, against the order described
	// below.
	static DbgTextRenderable* instance = [] {
		// The registration takes the game lock: it is taken first, in the
		// order of the UI build, which renders the texts under the texts lock.
		std::lock_guard game(VEX::GameLock);
		std::lock_guard lock(DebugTextsLock());
		static DbgTextRenderable made;
		return &made;
	}();
	return *instance;
}

void DbgTextRenderable::Add(const char* text, const MOR::Point& pos, uint32_t colour, int32_t font,
							uint32_t background)
{
	const VEX::Terrain* terrain = DbgWorldTerrain();
	if (!terrain || !text || !*text)
		return;
	DbgText item;
	item.pos = DbgWithHeight(pos, terrain);
	item.colour = colour;
	item.background = background;
	item.font = font < 0 ? GetSystemFontID() : font;
	// The size is measured once, when adding. Without a font face the half sizes stay 0 and the
	// text is still stored.
	if (GetFontFace(item.font)) {
		const MOR::Point size = MeasureText(text, text + strlen(text), item.font);
		item.halfWidth = size.x / 2;
		item.halfHeight = size.y / 2;
		// Halving the marker would make it look like a real depth.
		item.halfDepth = size.z == MOR::nInvalidZ ? MOR::nInvalidZ : size.z / 2;
	}
	item.text = text;
	// Fetched before the lock is taken, because the first call takes the game lock;
	// ClearDebugTexts keeps the same order.
	DbgTextRenderable& texts = Instance();
	std::lock_guard lock(DebugTextsLock());
	if (int64_t(texts.m_items.size()) >= DbgAutoClearLimitTexts.m_value)
		ClearDebugTexts();
	texts.m_items.push_back(std::move(item));
	// Nothing else may rebuild the UI's stream: the new text asks for it.
	UIL::Invalidate();
}

void DbgTextRenderable::Render()
{
	std::lock_guard lock(DebugTextsLock());
	// Returning before the Invalidate at the end lets the constant rebuilding stop once the list
	// is empty.
	if (m_items.empty())
		return;
	TCamera camera;
	if (VEX::ViewSet* views = VEX::g_ViewSet) {
		// The camera is copied under its lock, which is then released, so projecting many texts
		// does not block its users.
		std::lock_guard cameraLock(VEX::g_CameraLock);
		camera = views->View(-1).m_camera;
	}
	static constexpr float kNoUV[4] = {}; // the atlas's white area
	for (const DbgText& t : m_items) {
		MOR::Point screen;
		// A text that cannot be projected is skipped for this rebuild but stays in the list.
		if (!camera.GameToScreen(t.pos, screen, false))
			continue;
		const auto around = [](int32_t centre, int32_t half, int32_t sign) {
			return centre == MOR::nInvalidZ || half == MOR::nInvalidZ ? MOR::nInvalidZ
																		: WrapAdd(centre, sign * half);
		};
		const MOR::Box box{{WrapAdd(screen.x, -t.halfWidth), WrapAdd(screen.y, -t.halfHeight),
							around(screen.z, t.halfDepth, -1)},
						   {WrapAdd(screen.x, t.halfWidth), WrapAdd(screen.y, t.halfHeight),
							around(screen.z, t.halfDepth, 1)}};
		// A box with depth needs a real depth range for its background. A half depth of 0 makes
		// both ends equal, so the background is left out while the text is still drawn.
		const bool depthOpen = !box.HasZ() || box.min.z < box.max.z;
		// The background goes into the stream before its text, and just when its top byte, the
		// alpha, is not zero.
		if (t.background && (t.background >> 24) && !box.IsEmpty() && depthOpen) {
			const uint32_t colours[4] = {t.background, t.background, t.background, t.background};
			UIL::AppendSolid(box, colours, 0, kNoUV);
		}
		UIL::AppendText(std::string_view(t.text), box, t.font, t.colour, 0, 0.0f, nullptr, 0xFF000000);
	}
	// Texts follow the camera: the stream is rebuilt next frame too.
	UIL::Invalidate();
}

// --- Clearing and drawing -------------------------------------------------------------------

void ClearDebugRenderables()
{
	// Each list is locked and emptied in turn. In the auto-clear the caller already holds the
	// lock, so no other thread can add between the steps.
	DbgClearItems(DbgVectorsRenderable::Instance());
	DbgClearItems(DbgSegmentRenderable::Instance());
	DbgClearItems(DbgSplinesRenderable::Instance());
	DbgClearItems(DbgTerrainRectRenderable::Instance());
	DbgClearItems(DbgTerrainCircleRenderable::Instance());
	DbgClearItems(DbgPolygonesRenderable::Instance());
	DbgClearItems(DbgBoxRenderable::Instance());
	DbgClearItems(DbgTriangleRenderable::Instance());
}

void ClearDebugTexts()
{
	DbgTextRenderable& texts = DbgTextRenderable::Instance();
	std::lock_guard lock(DebugTextsLock());
	texts.m_items.clear();
}

void DrawDebugRenderables(ImmBuffer& imm)
{
	// Held across all eight lists, so an auto-clear on another thread cannot empty some of them
	// halfway through the drawing.
	std::lock_guard lock(DebugRenderablesLock());
	DbgVectorsRenderable::Instance().Draw(imm);
	DbgSegmentRenderable::Instance().Draw(imm);
	DbgSplinesRenderable::Instance().Draw(imm);
	DbgPolygonesRenderable::Instance().Draw(imm);
	DbgTerrainRectRenderable::Instance().Draw(imm);
	DbgTerrainCircleRenderable::Instance().Draw(imm);
	DbgBoxRenderable::Instance().Draw(imm);
	DbgTriangleRenderable::Instance().Draw(imm);
}

} // namespace BT
