/*
 * Collects timed debug shapes from the engine and draws them as lines or triangles in the
 * immediate buffer. The Add functions pack their arguments into a general Entry with an end time
 * and append it under the collector's lock. Draw walks the entries in order and joins neighbours
 * of the same shape and depth switches into one batch, passing batch flags to the ImmDraw
 * functions. RemoveExpired runs from a frame hook and drops finished entries; a duration of 0
 * lasts until that next pass. Static initialisers install both the hook and the engine's shape
 * interface, so no explicit setup call is needed.
 */
#include "BT/debug/btDelayedRenderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>

#include "BT/debug/btImmBuffer.h"
#include "BT/frame/btFrameFeatures.h"
#include "MOR/math/crRenderMath.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geDebugShapes.h"

namespace BT {

// With these defaults a sphere has 3 rings in each half (steps 0, 6 and 12 of 16) and 8 meridians
// (each 4th of 32 steps), which makes 448 lines.
VEX::LuaInt BSphereVSeg("bt.BSphereVSeg", 16);
VEX::LuaInt BSphereHSeg("bt.BSphereHSeg", 32);
VEX::LuaInt BSphereVSegFreq("bt.BSphereVSegFreq", 6);
VEX::LuaInt BSphereHSegFreq("bt.BSphereHSegFreq", 4);
// CapsuleSeg is the number of steps in each end ring, and half of it in each cap arc. CapsuleVSeg
// is the number of planes through the axis that carry side lines and arcs.
VEX::LuaInt CapsuleSeg("bt.CapsuleSeg", 16);
VEX::LuaInt CapsuleVSeg("bt.CapsuleVSeg", 3);

namespace {

// The frame loop's removal pass.
const bool s_delayedRendererHooked = [] {
	// Installed during static initialisation; the bool exists so that this lambda runs. The hook
	// takes the lock itself because RemoveExpired does not.
	g_FrameFeatures.m_compactDebugDrawing = [] {
		std::lock_guard lock(DelayedRenderer::Lock());
		DelayedRenderer::Instance().RemoveExpired(VEX::RealTime());
	};
	return true;
}();

// An entry of the kind with its colour, switches and end time; the adders
// fill in the geometry.
DelayedRenderer::Entry DelayedEntry(DelayedShape shape, uint32_t colour, bool depthTest, bool depthWrite,
	int32_t duration)
{
	DelayedRenderer::Entry e;
	e.m_shape = shape;
	e.m_endTime = DelayedRenderer::EndTimeOf(duration);
	e.m_color = colour;
	e.m_depthWrite = depthWrite;
	e.m_depthTest = depthTest;
	return e;
}

// For shapes described by two vectors and one number. What a, b and scalar mean depends on the
// shape, so an adder and its case in Draw must agree.
void AddDelayed(DelayedShape shape, const glm::vec3& a, const glm::vec3& b, float scalar, uint32_t colour,
	bool depthTest, bool depthWrite, int32_t duration)
{
	DelayedRenderer::Entry e = DelayedEntry(shape, colour, depthTest, depthWrite, duration);
	e.m_a = a;
	e.m_b = b;
	e.m_scalar = scalar;
	DelayedRenderer::AddEntry(std::move(e));
}

// Opens the shape's batch (unless it is open) and sets its colour.
void OpenShape(ImmBuffer& imm, int32_t topology, uint32_t colour, int32_t batchFlags)
{
	// With the Open flag the previous shape's batch is still running and Begin is skipped. The
	// colour is set either way, so shapes of different colours can share a batch.
	if (!(batchFlags & kImmBatchOpen))
		imm.Begin(topology, kImmFormatColor);
	imm.SetColor(colour);
}

void CloseShape(ImmBuffer& imm, int32_t batchFlags)
{
	// With the Keep flag the batch stays open, and ending it is up to the caller.
	if (!(batchFlags & kImmBatchKeep))
		imm.End();
}

void ImmPoint(ImmBuffer& imm, const glm::vec3& p) { imm.Vertex(p.x, p.y, p.z); }

void ImmLine(ImmBuffer& imm, const glm::vec3& a, const glm::vec3& b)
{
	ImmPoint(imm, a);
	ImmPoint(imm, b);
}

// The first three row products of the matrix with (p, 1).
glm::vec3 MapByRows(const MOR::Matrix4& m, const glm::vec3& p)
{
	// Points are column vectors, with the translation in the fourth column. The fourth row is not
	// used, so there is no perspective division.
	glm::vec3 out;
	for (int r = 0; r < 3; ++r)
		out[r] = m.m[r][0] * p.x + m.m[r][1] * p.y + m.m[r][2] * p.z + m.m[r][3];
	return out;
}

// Degenerate shapes draw this cross at their point: never non-finite
// vertices.
constexpr float kDegenerateCross = 0.1f;

// True when the length is usable as a divisor (not zero, not NaN).
bool UsableLength(float length) { return length > 1e-6f && std::isfinite(length); }

// Needs an open line-list batch and leaves it open, so callers still have to close their shape
// afterwards.
void DrawDegenerateCross(ImmBuffer& imm, const glm::vec3& at)
{
	for (int axis = 0; axis < 3; ++axis) {
		glm::vec3 half(0.0f);
		half[axis] = kDegenerateCross;
		ImmLine(imm, at - half, at + half);
	}
}

// The 12 edges of the box whose corner c takes max on the axes of its bits.
template <class Map>
void DrawBoxEdges(ImmBuffer& imm, const glm::vec3& min, const glm::vec3& max, Map map)
{
	// Corner 5 is binary 101, so it takes the maximum in x and z and the minimum in y.
	const auto corner = [&](int c) {
		return map(glm::vec3(c & 1 ? max.x : min.x, c & 2 ? max.y : min.y, c & 4 ? max.z : min.z));
	};
	// An edge joins two corners that differ in one bit and is drawn from the corner where that bit
	// is clear. That turns the 24 pairs of corner and axis into 12 edges, none drawn twice.
	for (int c = 0; c < 8; ++c)
		for (int bit = 1; bit < 8; bit <<= 1)
			if (!(c & bit))
				ImmLine(imm, corner(c), corner(c | bit));
}

// The results serve as divisors of %, so a setting of 0 or less becomes 1, meaning that each step
// is drawn.
int32_t AtLeastOne(int64_t value) { return value < 1 ? 1 : int32_t(std::min<int64_t>(value, INT32_MAX)); }

constexpr float kShapePi = std::numbers::pi_v<float>;

// The cone's local points (x, y, w) and its triangles.
constexpr float kConePoints[20][3] = {
	{0, 0, 0}, {0, 0, 1},
	{0.666f, 0, 1}, {0.333f, 0.576756f, 1}, {-0.333f, 0.576756f, 1}, {-0.666f, 0, 1}, {-0.333f, -0.576756f, 1},
	{0.333f, -0.576756f, 1},
	{1, 0, 1}, {0.866f, 0.5f, 1}, {0.5f, 0.866f, 1}, {0, 1, 1}, {-0.5f, 0.866f, 1}, {-0.866f, 0.5f, 1}, {-1, 0, 1},
	{-0.866f, -0.5f, 1}, {-0.5f, -0.866f, 1}, {0, -1, 1}, {0.5f, -0.866f, 1}, {0.866f, -0.5f, 1},
};
// Rows are indices into kConePoints, so they must stay below 20. ImmDrawCone draws each row as
// three lines.
constexpr uint8_t kConeTriangles[36][3] = {
	{2, 1, 3}, {3, 1, 4}, {4, 1, 5}, {5, 1, 6}, {6, 1, 7}, {7, 1, 2},
	{8, 2, 9}, {9, 2, 3}, {9, 3, 10}, {10, 3, 11}, {11, 3, 4}, {11, 4, 12}, {12, 4, 13}, {13, 4, 5}, {13, 5, 14},
	{14, 5, 15}, {15, 5, 6}, {15, 6, 16}, {16, 6, 17}, {17, 6, 7}, {17, 7, 18}, {18, 7, 19}, {19, 7, 2}, {19, 2, 8},
	{9, 0, 8}, {10, 0, 9}, {11, 0, 10}, {12, 0, 11}, {13, 0, 12}, {14, 0, 13}, {15, 0, 14}, {16, 0, 15}, {17, 0, 16},
	{18, 0, 17}, {19, 0, 18}, {8, 0, 19},
};

// Frustum faces by plane index mod 6: red, yellow, magenta, green, cyan, blue.
constexpr uint32_t kFrustumFaceColours[6] = {0xFF0000, 0xFFFF00, 0xFF00FF, 0x00FF00, 0x00FFFF, 0x0000FF};

} // namespace

// --- Entries ---------------------------------------------------------------------------

DelayedRenderer& DelayedRenderer::Instance()
{
	static DelayedRenderer instance;
	return instance;
}

// Code that touches m_entries must hold this lock. It is recursive, so a thread that already holds
// it can still add entries.
std::recursive_mutex& DelayedRenderer::Lock()
{
	static std::recursive_mutex lock;
	return lock;
}

// At clock 5000 a duration of 2000 ends at 7000. The value 0 is reserved for entries that go at
// the next removal, whatever the clock says.
int32_t DelayedRenderer::EndTimeOf(int32_t duration)
{
	// The clock wraps; expiry compares by signed difference.
	return duration == 0 ? 0 : int32_t(uint32_t(VEX::RealTime()) + uint32_t(duration));
}

// Takes the entry over by move, including the frustum copy it may own. The adders here all end in
// this function, so the locking is in one place.
void DelayedRenderer::AddEntry(Entry&& entry)
{
	std::lock_guard lock(Lock());
	Instance().m_entries.push_back(std::move(entry));
}

void DelayedRenderer::AddBox(const glm::vec3& min, const glm::vec3& max, uint32_t colour, bool depthTest, bool depthWrite,
	int32_t duration)
{
	AddDelayed(DelayedShape::Box, min, max, 0, colour, depthTest, depthWrite, duration);
}

void DelayedRenderer::AddSphere(const glm::vec3& centre, float radius, uint32_t colour, bool depthTest,
	bool depthWrite, int32_t duration)
{
	// A sphere has one point; the second vector is filled with the same centre and is not read
	// when drawing.
	AddDelayed(DelayedShape::Sphere, centre, centre, radius, colour, depthTest, depthWrite, duration);
}

void DelayedRenderer::AddCapsule(const glm::vec3& a, const glm::vec3& b, float radius, uint32_t colour, bool depthTest,
	bool depthWrite, int32_t duration)
{
	AddDelayed(DelayedShape::Capsule, a, b, radius, colour, depthTest, depthWrite, duration);
}

void DelayedRenderer::AddSegment(const glm::vec3& a, const glm::vec3& b, uint32_t colour, bool depthTest, bool depthWrite,
	int32_t duration)
{
	AddDelayed(DelayedShape::Segment, a, b, 0, colour, depthTest, depthWrite, duration);
}

namespace {

// The engine's debug shapes land in the collector.
struct CollectorDebugShapes final : VEX::IDebugShapes {
	void AddBox(const glm::vec3& min, const glm::vec3& max, uint32_t colour, bool depthTest, bool depthWrite,
		int32_t duration) override
	{
		DelayedRenderer::AddBox(min, max, colour, depthTest, depthWrite, duration);
	}
	void AddSphere(const glm::vec3& centre, float radius, uint32_t colour, bool depthTest, bool depthWrite,
		int32_t duration) override
	{
		DelayedRenderer::AddSphere(centre, radius, colour, depthTest, depthWrite, duration);
	}
	void AddCapsule(const glm::vec3& a, const glm::vec3& b, float radius, uint32_t colour, bool depthTest,
		bool depthWrite, int32_t duration) override
	{
		DelayedRenderer::AddCapsule(a, b, radius, colour, depthTest, depthWrite, duration);
	}
	void AddSegment(const glm::vec3& a, const glm::vec3& b, uint32_t colour, bool depthTest, bool depthWrite,
		int32_t duration) override
	{
		DelayedRenderer::AddSegment(a, b, colour, depthTest, depthWrite, duration);
	}
};
// The engine receives a pointer to this object, so it is a static. It must stay above the
// installer: globals of one source file are initialised from top to bottom.
CollectorDebugShapes s_debugShapes;

struct InstallDebugShapes {
	InstallDebugShapes() { VEX::SetDebugShapes(&s_debugShapes); }
} s_installDebugShapes;

} // namespace

void DelayedRenderer::AddCross(const glm::vec3& centre, const glm::vec3& halfExtents, uint32_t colour, bool depthTest,
	bool depthWrite, int32_t duration)
{
	// The second vector holds half lengths per axis, not a second point.
	AddDelayed(DelayedShape::Cross, centre, halfExtents, 0, colour, depthTest, depthWrite, duration);
}

void DelayedRenderer::AddArrow(const glm::vec3& origin, const glm::vec3& vector, uint32_t colour, bool depthTest,
	bool depthWrite, int32_t duration)
{
	// The second vector is the displacement from the origin to the tip, unlike a segment's, which
	// is the far end itself.
	AddDelayed(DelayedShape::Arrow, origin, vector, 0, colour, depthTest, depthWrite, duration);
}

void DelayedRenderer::AddOrientedBox(const glm::vec3& min, const glm::vec3& max, const MOR::Matrix4& matrix,
	uint32_t colour, bool depthTest, bool depthWrite, int32_t duration)
{
	Entry e = DelayedEntry(DelayedShape::OrientedBox, colour, depthTest, depthWrite, duration);
	// The bounds stay in the box's local space; the matrix is applied to each corner when drawing.
	e.m_a = min;
	e.m_b = max;
	e.m_matrix = matrix;
	AddEntry(std::move(e));
}

void DelayedRenderer::AddCone(float range, float angle, const MOR::Matrix4& apex, uint32_t colour, bool depthTest,
	bool depthWrite, int32_t duration)
{
	Entry e = DelayedEntry(DelayedShape::Cone, colour, depthTest, depthWrite, duration);
	// The entry has a single scalar, which the range takes, so the angle travels in m_a.x, where
	// Draw reads it back.
	e.m_a = glm::vec3(angle, 0, 0);
	e.m_scalar = range;
	e.m_matrix = apex;
	AddEntry(std::move(e));
}

void DelayedRenderer::AddAxes(const MOR::Matrix4& frame, float length, bool depthTest, bool depthWrite, int32_t duration)
{
	// The colour is a filler, since the three axes are drawn in fixed colours.
	Entry e = DelayedEntry(DelayedShape::Axes, 0xFFFFFFFF, depthTest, depthWrite, duration);
	e.m_scalar = length;
	e.m_matrix = frame;
	AddEntry(std::move(e));
}

void DelayedRenderer::AddPlane(const glm::vec4& plane, const glm::vec3& point, float size, uint32_t colour,
	bool depthTest, bool depthWrite, int32_t duration)
{
	Entry e = DelayedEntry(DelayedShape::Plane, colour, depthTest, depthWrite, duration);
	e.m_plane = plane;
	e.m_a = point;
	e.m_scalar = size;
	AddEntry(std::move(e));
}

void DelayedRenderer::AddFrustum(const TFrustum& frustum, uint32_t colour, bool depthTest, bool depthWrite,
	int32_t duration)
{
	Entry e = DelayedEntry(DelayedShape::Frustum, colour, depthTest, depthWrite, duration);
	// The entry owns a copy, so the caller's frustum may change or go away before the drawing. Of
	// the entry's colour just the top byte, the alpha, is used later.
	e.m_frustum = std::make_unique<TFrustum>(frustum);
	AddEntry(std::move(e));
}

// The caller holds the lock, as the frame hook does.
void DelayedRenderer::RemoveExpired(int32_t now)
{
	// Removed entries free their frustum copies as they are overwritten or
	// erased.
	const auto expired = [now](const Entry& e) {
		// An end of 7000 is kept at 6999 and removed at 7000. The unsigned subtraction survives
		// the wrap: an end of -2147483548 seen at 2147483548 is 200 ahead and stays.
		return e.m_endTime == 0 || int32_t(uint32_t(e.m_endTime) - uint32_t(now)) <= 0;
	};
	// remove_if keeps the order of the remaining entries, so neighbours that Draw can batch stay
	// neighbours.
	m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), expired), m_entries.end());
}

void DelayedRenderer::Draw(ImmBuffer& imm)
{
	std::lock_guard lock(Lock());
	imm.ResetState();
	// The entry that began the current batch; its shape and depth switches decide whether the next
	// entry may join.
	const Entry* opener = nullptr;
	for (const Entry& e : m_entries) {
		if (uint32_t(e.m_shape) > uint32_t(DelayedShape::Segment))
			continue;
		int32_t flags;
		// The count is tested before a shape is added, so a batch can pass 2048 by up to one
		// shape. The m_inBatch test matters after planes and frustums, which end their own
		// batches.
		if (opener && imm.m_inBatch && e.m_shape == opener->m_shape && e.m_depthWrite == opener->m_depthWrite &&
			e.m_depthTest == opener->m_depthTest && imm.m_count < 2048) {
			flags = kImmBatchOpen | kImmBatchKeep;
		} else {
			// The old batch ends before the depth bits change, so the new switches do not apply to
			// shapes already recorded. The first entry gets here too, with no batch open.
			imm.End();
			opener = &e;
			imm.m_pipeline = uint16_t((imm.m_pipeline & ~(kImmDepthWrite | kImmDepthTest)) |
				(e.m_depthWrite ? kImmDepthWrite : 0) | (e.m_depthTest ? kImmDepthTest : 0));
			// Begins a batch and leaves it open, in case the next entry can join it.
			flags = kImmBatchKeep;
		}
		switch (e.m_shape) {
		case DelayedShape::Box: ImmDrawBox(imm, e.m_a, e.m_b, e.m_color, flags); break;
		case DelayedShape::Sphere: ImmDrawSphere(imm, glm::vec4(e.m_a, e.m_scalar), e.m_color, flags); break;
		case DelayedShape::Capsule: ImmDrawCapsule(imm, e.m_a, e.m_b, e.m_scalar, e.m_color, flags); break;
		case DelayedShape::OrientedBox: ImmDrawOrientedBox(imm, e.m_a, e.m_b, e.m_matrix, e.m_color, flags); break;
		case DelayedShape::Cone: ImmDrawCone(imm, e.m_scalar, e.m_a.x, e.m_matrix, e.m_color, flags); break;
		case DelayedShape::Cross: ImmDrawCross(imm, e.m_a, e.m_b, e.m_color, flags); break;
		case DelayedShape::Axes: ImmDrawAxes(imm, e.m_matrix, e.m_scalar, flags); break;
		case DelayedShape::Arrow: ImmDrawArrow(imm, e.m_a, e.m_b, e.m_color, flags); break;
		// Planes and frustums take no batch flags, so two of them in a row still use separate
		// batches.
		case DelayedShape::Plane: ImmDrawPlane(imm, e.m_plane, e.m_a, e.m_scalar, e.m_color); break;
		case DelayedShape::Frustum:
			if (e.m_frustum)
				ImmDrawFrustum(imm, *e.m_frustum, uint8_t(e.m_color >> 24));
			break;
		case DelayedShape::Segment: ImmDrawSegment(imm, e.m_a, e.m_b, e.m_color, flags); break;
		}
	}
	// The last shape was told to keep its batch open, so it is ended here.
	imm.End();
}

// --- Shapes ------------------------------------------------------------------------------

void ImmDrawBox(ImmBuffer& imm, const glm::vec3& min, const glm::vec3& max, uint32_t colour, int32_t batchFlags)
{
	OpenShape(imm, ImmLineList, colour, batchFlags);
	DrawBoxEdges(imm, min, max, [](const glm::vec3& p) { return p; });
	CloseShape(imm, batchFlags);
}

void ImmDrawOrientedBox(ImmBuffer& imm, const glm::vec3& min, const glm::vec3& max, const MOR::Matrix4& matrix,
	uint32_t colour, int32_t batchFlags)
{
	OpenShape(imm, ImmLineList, colour, batchFlags);
	DrawBoxEdges(imm, min, max, [&](const glm::vec3& p) { return MapByRows(matrix, p); });
	CloseShape(imm, batchFlags);
}

void ImmDrawCross(ImmBuffer& imm, const glm::vec3& centre, const glm::vec3& halfExtents, uint32_t colour,
	int32_t batchFlags)
{
	OpenShape(imm, ImmLineList, colour, batchFlags);
	for (int axis = 0; axis < 3; ++axis) {
		// Written as a negated comparison so that NaN is skipped along with zero and negative
		// extents.
		if (!(halfExtents[axis] > 0))
			continue;
		glm::vec3 half(0.0f);
		half[axis] = halfExtents[axis];
		ImmLine(imm, centre - half, centre + half);
	}
	CloseShape(imm, batchFlags);
}

void ImmDrawSegment(ImmBuffer& imm, const glm::vec3& a, const glm::vec3& b, uint32_t colour, int32_t batchFlags)
{
	OpenShape(imm, ImmLineList, colour, batchFlags);
	ImmLine(imm, a, b);
	CloseShape(imm, batchFlags);
}

void ImmDrawAxes(ImmBuffer& imm, const MOR::Matrix4& matrix, float length, int32_t batchFlags)
{
	static constexpr uint32_t kAxisColours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
	if (!(batchFlags & kImmBatchOpen))
		imm.Begin(ImmLineList, kImmFormatColor);
	// The fourth column is the frame's origin and the first three are its axes. They are not
	// normalised, so a scaled matrix draws scaled axes.
	const glm::vec3 origin(matrix.m[0][3], matrix.m[1][3], matrix.m[2][3]);
	for (int axis = 0; axis < 3; ++axis) {
		imm.SetColor(kAxisColours[axis]);
		const glm::vec3 column(matrix.m[0][axis], matrix.m[1][axis], matrix.m[2][axis]);
		ImmLine(imm, origin, origin + column * length);
	}
	CloseShape(imm, batchFlags);
}

void ImmDrawArrow(ImmBuffer& imm, const glm::vec3& origin, const glm::vec3& vector, uint32_t colour,
	int32_t batchFlags)
{
	OpenShape(imm, ImmLineList, colour, batchFlags);
	const float length = glm::length(vector);
	// A zero or non-finite vector has no direction to divide out, so a cross marks the origin
	// instead.
	if (!UsableLength(length)) {
		DrawDegenerateCross(imm, origin);
		CloseShape(imm, batchFlags);
		return;
	}
	const glm::vec3 tip = origin + vector;
	const glm::vec3 n = vector / length;
	// Picks a helper axis that cannot be parallel to the vector, or the cross product would be
	// zero. For (0, 0, 5) it is x, which gives p1 = (0, 1, 0) and p2 = (1, 0, 0).
	const glm::vec3 h = std::fabs(vector.x) > std::fabs(vector.y) ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
	const glm::vec3 p1 = glm::normalize(glm::cross(vector, h));
	const glm::vec3 p2 = glm::normalize(glm::cross(p1, vector));
	// The head is a twentieth of the length within fixed bounds: length 2 gives 0.1, length 0.5 is
	// raised to 0.05 and length 10 is cut to 0.3.
	const float r = std::clamp(0.05f * length, 0.05f, 0.3f);
	ImmLine(imm, origin, tip);
	// Each of the four barbs goes sideways by r and back from the tip by half of r.
	ImmLine(imm, tip, tip + r * (p1 - n * 0.5f));
	ImmLine(imm, tip, tip + r * (-p1 - n * 0.5f));
	ImmLine(imm, tip, tip + r * (p2 - n * 0.5f));
	ImmLine(imm, tip, tip + r * (-p2 - n * 0.5f));
	CloseShape(imm, batchFlags);
}

void ImmDrawSphere(ImmBuffer& imm, const glm::vec4& sphere, uint32_t colour, int32_t batchFlags)
{
	OpenShape(imm, ImmLineList, colour, batchFlags);
	const int64_t vs = BSphereVSeg.m_value, hs = BSphereHSeg.m_value;
	const int64_t vf = AtLeastOne(BSphereVSegFreq.m_value), hf = AtLeastOne(BSphereHSegFreq.m_value);
	const glm::vec3 c(sphere);
	const float r = sphere.w;
	if (hs >= 0)
		for (int64_t i = 0; i < vs; ++i) {
			// Angles from the equator to the pole, used for both halves through the sign of side.
			// Rings lie at phi1, so with 16 steps the first pair is 5.625 degrees above and below
			// the equator.
			const float phi0 = float(i) * (kShapePi / 2) / float(vs), phi1 = float(i + 1) * (kShapePi / 2) / float(vs);
			glm::vec3 pu, pd; // the ring points of j - 1
			for (int64_t j = 0; j <= hs; ++j) {
				// With 0 horizontal steps just j = 0 runs, which draws nothing; the test avoids
				// the division by zero.
				const float theta = hs ? float(j) * 2 * kShapePi / float(hs) : 0.0f;
				const float ct = std::cos(theta), st = std::sin(theta);
				const auto at = [&](float phi, float side) {
					return c + glm::vec3(r * ct * std::cos(phi), r * st * std::cos(phi), side * r * std::sin(phi));
				};
				const glm::vec3 upper = at(phi1, 1), lower = at(phi1, -1);
				// Step 0 has no previous point, so it just fills pu and pd. The loop runs on to j
				// = hs, which returns to angle 0 and closes the ring.
				if (j > 0 && i % vf == 0) {
					ImmLine(imm, upper, pu);
					ImmLine(imm, lower, pd);
				}
				if (j > 0 && j % hf == 0) {
					ImmLine(imm, upper, at(phi0, 1));
					ImmLine(imm, lower, at(phi0, -1));
				}
				// Updated for each step, even where no line is drawn, because they must hold the
				// points of the step before.
				pu = upper;
				pd = lower;
			}
		}
	CloseShape(imm, batchFlags);
}

void ImmDrawCapsule(ImmBuffer& imm, const glm::vec3& a, const glm::vec3& b, float radius, uint32_t colour,
	int32_t batchFlags)
{
	OpenShape(imm, ImmLineList, colour, batchFlags);
	const float length = glm::length(b - a);
	if (!UsableLength(length)) {
		DrawDegenerateCross(imm, a);
		CloseShape(imm, batchFlags);
		return;
	}
	const glm::vec3 x = (b - a) / length;
	// Swapping two components and negating one gives a vector perpendicular to x. The comparison
	// picks a pair that is not all zero, so normalize has a length to work with.
	const glm::vec3 w = glm::normalize(std::fabs(x.x) > std::fabs(x.y) ? glm::vec3(-x.z, 0, x.x) : glm::vec3(0, x.z, -x.y));
	const glm::vec3 u = glm::normalize(glm::cross(x, w));
	const auto offset = [&](float theta) { return radius * (u * std::sin(theta) + w * std::cos(theta)); };
	const int64_t n = CapsuleSeg.m_value, m = CapsuleVSeg.m_value;
	for (int64_t i = 0; i < n; ++i) {
		const glm::vec3 o0 = offset(float(i) * 2 * kShapePi / float(n)), o1 = offset(float(i + 1) * 2 * kShapePi / float(n));
		ImmLine(imm, a + o0, a + o1);
		ImmLine(imm, b + o0, b + o1);
	}
	// A cap arc covers half a turn, so it takes half the steps of a ring: 8 of the default 16.
	const int64_t h = n / 2;
	for (int64_t i = 0; i < m; ++i) {
		// The planes cover half a turn because -q serves the other side: 3 planes at 0, 60 and 120
		// degrees give 6 side lines.
		const glm::vec3 q = offset(float(i) * kShapePi / float(m));
		ImmLine(imm, a + q, b + q);
		ImmLine(imm, a - q, b - q);
		// Runs from q at 0 over the tip, radius along the axis, at a quarter turn, to -q at a half
		// turn. It is added at b and subtracted at a, so both caps bulge outward.
		const auto arc = [&](float psi) { return radius * x * std::sin(psi) + q * std::cos(psi); };
		for (int64_t j = 0; j < h; ++j) {
			const glm::vec3 s0 = arc(float(j) * kShapePi / float(h)), s1 = arc(float(j + 1) * kShapePi / float(h));
			ImmLine(imm, a - s0, a - s1);
			ImmLine(imm, b + s0, b + s1);
		}
	}
	CloseShape(imm, batchFlags);
}

void ImmDrawCone(ImmBuffer& imm, float range, float angle, const MOR::Matrix4& matrix, uint32_t colour,
	int32_t batchFlags)
{
	OpenShape(imm, ImmLineList, colour, batchFlags);
	// The angle is the full opening in radians, so its half gives the radius of the rim on a unit
	// cone.
	const float s = std::sin(angle * 0.5f);
	MOR::Matrix4 scale = MOR::Matrix4::Identity();
	scale.m[0][0] = scale.m[1][1] = scale.m[2][2] = range;
	// The scale applies first: the cap lies at the range from the apex.
	MOR::Matrix4 m;
	MOR::Matrix4x4Product(m, matrix, scale);
	glm::vec3 points[20];
	for (int i = 0; i < 20; ++i) {
		const float* p = kConePoints[i];
		// Points with w = 1 land on the unit sphere, which makes the cap round. For an opening of
		// 60 degrees s is 0.5, and the rim point (1, 0, 1) becomes (0.5, 0, 0.866). The max keeps
		// the root from seeing a negative number.
		const float z = std::sqrt(std::max(p[2] - s * s * (p[0] * p[0] + p[1] * p[1]), 0.0f));
		points[i] = MapByRows(m, glm::vec3(s * p[0], s * p[1], z));
	}
	// Draws the triangles as outlines, 108 lines in all; an edge shared by two triangles is drawn
	// twice.
	for (const auto& t : kConeTriangles) {
		ImmLine(imm, points[t[0]], points[t[1]]);
		ImmLine(imm, points[t[1]], points[t[2]]);
		ImmLine(imm, points[t[2]], points[t[0]]);
	}
	CloseShape(imm, batchFlags);
}

void ImmDrawPlane(ImmBuffer& imm, const glm::vec4& plane, const glm::vec3& point, float size, uint32_t colour)
{
	OpenShape(imm, ImmLineList, colour, 0);
	const glm::vec3 normal(plane);
	const float k = glm::length(normal);
	if (!UsableLength(k)) {
		DrawDegenerateCross(imm, point);
		CloseShape(imm, 0);
		return;
	}
	const glm::vec3 n = normal / k;
	const float w = plane.w / k;
	// Moves the point onto the plane along the normal. For the plane (0, 0, 2, -6) and the point
	// (1, 1, 5), n is (0, 0, 1), w is -3, the distance is 2 and the centre is (1, 1, 3).
	const glm::vec3 centre = point - ((glm::dot(n, point) + w) / glm::dot(n, n)) * n;
	// Either direction along x needs the other helper axis.
	const glm::vec3 h = std::fabs(n.x) > 0.9999f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
	const glm::vec3 t1 = glm::normalize(glm::cross(h, n));
	const glm::vec3 t2 = glm::normalize(glm::cross(n, t1));
	// Limited before the conversion below, since turning a non-finite or too large float into an
	// int is undefined.
	const float truncated = std::isfinite(size) ? std::trunc(std::clamp(size, -1e9f, 1e9f)) : 0.0f;
	// The grid gets one step per whole unit of size, from 5 to 20: 12.7 gives 12, 3 gives 5 and 50
	// gives 20.
	const int32_t steps = int32_t(std::clamp(truncated, 5.0f, 20.0f));
	// The corners lie at distance size from the centre, so a side of the square is size times the
	// root of 2.
	const float step = size * std::numbers::sqrt2_v<float> / float(steps);
	for (const float v : {-1.0f, 1.0f}) {
		// Each pass starts at one side of the square and slides it along d to the opposite side.
		// Including i = steps draws both borders, and the two values of v give the two directions
		// of the grid.
		const glm::vec3 d = glm::normalize(-(v * t1 + t2));
		for (int32_t i = 0; i <= steps; ++i) {
			const glm::vec3 along = float(i) * step * d;
			ImmLine(imm, centre + v * size * t1 + along, centre + size * t2 + along);
		}
	}
	CloseShape(imm, 0);
}

void ImmDrawFrustum(ImmBuffer& imm, const TFrustum& frustum, uint8_t alpha)
{
	// The count is limited to the array, so a bad value cannot read beyond the stored planes.
	const int32_t count = std::clamp(frustum.m_planeCount, 0, kFrustumMaxPlanes);
	if (count == 0)
		return;
	imm.Begin(ImmTriangleList, kImmFormatColor);
	std::vector<MOR::Pointf> polygon, clipped;
	for (int32_t i = 0; i < count; ++i) {
		const float* p = frustum.m_planes[i];
		MOR::Pointf quad[4];
		MOR::PlaneQuad({p[0], p[1], p[2], p[3]}, quad);
		polygon.assign(std::begin(quad), std::end(quad));
		// A face starts as a quad on its plane and is cut by each of the other planes in turn. It
		// stops early once fewer than 3 points are left, as no area remains.
		for (int32_t j = 0; j < count && polygon.size() >= 3; ++j) {
			if (j == i)
				continue;
			const float* q = frustum.m_planes[j];
			// The output gets room for twice the input points and is then cut to the number kept.
			// Swapping the two vectors reuses their memory for the next plane.
			clipped.resize(polygon.size() * 2);
			const int kept = MOR::ClipPolygonByPlane(polygon.data(), int(polygon.size()), {q[0], q[1], q[2], q[3]},
				clipped.data());
			clipped.resize(size_t(kept));
			polygon.swap(clipped);
		}
		if (polygon.size() < 3)
			continue;
		imm.SetColor(uint32_t(alpha) << 24 | kFrustumFaceColours[i % 6]);
		// A fan around the first point: 5 points give the triangles 0-1-2, 0-2-3 and 0-3-4.
		for (size_t k = 1; k + 1 < polygon.size(); ++k)
			for (const MOR::Pointf& v : {polygon[0], polygon[k], polygon[k + 1]})
				imm.Vertex(v.x, v.y, v.z);
	}
	imm.End();
}

} // namespace BT
