// Operations of the script table "async" that run on "Game Task" workers or
// wait for the renderer: a substring search (optionally ignoring case, or
// whole words only), and the map objects whose surfaces touch a cylinder or
// a cone around a segment.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "MOR/math/crCone.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/HandleRegistry.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/serial/asyncFileOp.h"
#include "VEX/serial/luaPStr.h"

namespace VEX {

// --- AsyncStringSearch ---------------------------------------------------------------

class AsyncStringSearch final : public AsyncGameTaskOp {
public:
	int ReadParams(lua_State* L) override
	{
		const char* error = nullptr;
		if (AsyncArgCount(L, 2) < 2)
			error = "Invalid Number of Arguments";
		else if (!ReadText(L, 1, m_text) || !ReadText(L, 2, m_pattern))
			error = "Expected string";
		if (error)
			return AsyncParamsError(L, "VEX::AsyncStringSearch::ReadParams", "!err", error);
		m_ignoreCase = lua_toboolean(L, 3) != 0;
		m_wholeWord = lua_toboolean(L, 4) != 0;
		return 0;
	}

	void Execute() override
	{
		m_offset = -1;
		// Both are used up to their first zero byte.
		const char* text = m_text.c_str();
		const char* pattern = m_pattern.c_str();
		const size_t length = strlen(text);
		const size_t patternLength = strlen(pattern);
		if (length == 0)
			return;
		for (const char* at = text;;) {
			const char* candidate = m_ignoreCase ? FindIgnoringCase(at, pattern) : strstr(at, pattern);
			if (!candidate)
				return;
			const char* end = candidate + patternLength;
			const bool joinedBefore = candidate > text && IsWordChar(candidate[-1]);
			const bool joinedAfter = end < text + length && IsWordChar(*end);
			if (!m_wholeWord || (!joinedBefore && !joinedAfter)) {
				m_offset = int32_t(candidate - text);
				return;
			}
			// An empty pattern ends where it starts: the next try moves on.
			at = std::max(end, candidate + 1);
			if (at >= text + length)
				return;
		}
	}

	int PushResults(lua_State* L) override
	{
		if (m_offset < 0)
			return 0;
		lua_pushnil(L);
		lua_pushinteger(L, m_offset);
		return 2;
	}

private:
	static bool ReadText(lua_State* L, int index, std::string& out)
	{
		size_t n;
		const char* text = lua_type(L, index) == LUA_TNUMBER ? lua_tolstring(L, index, &n)
															  : LuaToStringOrPStr(L, index, &n);
		if (!text)
			return false;
		out.assign(text, n);
		return true;
	}
	static bool IsWordChar(char c) { return c == '_' || isalnum(static_cast<unsigned char>(c)); }
	static int Lower(char c) { return tolower(static_cast<unsigned char>(c)); }
	static const char* FindIgnoringCase(const char* text, const char* pattern)
	{
		if (!*pattern)
			return nullptr;
		for (const char* at = text; *at; ++at) {
			size_t k = 0;
			while (pattern[k] && at[k] && Lower(at[k]) == Lower(pattern[k]))
				++k;
			if (!pattern[k])
				return at;
			if (!at[k])
				return nullptr; // the text ended inside a partial match
		}
		return nullptr;
	}

	std::string m_text;
	std::string m_pattern;
	bool m_ignoreCase = false;
	bool m_wholeWord = false;
	int32_t m_offset = -1;
};

// --- The obstacle intersections ------------------------------------------------------

namespace {

constexpr char kIntersectBadParams[] = "bad params";
constexpr int32_t kIntersectSurfaceKinds = 11;

using IntersectCopiedTriangle = std::array<MOR::Point, 3>;

// What the worker needs of one object near the shape, copied on the game
// thread when the operation starts: the game may move or delete the object
// while the worker runs.
struct IntersectCandidate {
	ObjectHandle object;
	MOR::Point sphereCentre;
	int32_t sphereRadius = 0; // at the object's scale
	// The world triangles of each selected surface kind, degenerate ones left out.
	std::array<std::vector<IntersectCopiedTriangle>, kIntersectSurfaceKinds> triangles;
};

bool IsDegenerateTriangle(const MOR::Point& a, const MOR::Point& b, const MOR::Point& c)
{
	return a == b || b == c || a == c;
}

MOR::Pointf IntersectToFloat(const MOR::Point& p) { return {float(p.x), float(p.y), float(p.z)}; }

} // namespace

// The two shapes share their arguments' first part, the candidates and the
// result list; the shape decides the coarse radius, the segment end and
// the triangle test.
class AsyncIntersectWithObstacles : public AsyncMapTaskOp {
public:
	void Execute() override
	{
		for (size_t i = 0; i < m_candidates.size(); ++i) {
			const IntersectCandidate& c = m_candidates[i];
			if (!CoarseTest(c))
				continue;
			for (int32_t kind = 0; kind < kIntersectSurfaceKinds; ++kind) {
				if (!(m_surfaceMask & (1 << kind)))
					continue;
				for (const IntersectCopiedTriangle& t : c.triangles[size_t(kind)]) {
					if (TestTriangle(t)) {
						m_result.push_back(uint32_t(i)); // once per kind that hits
						break;
					}
				}
			}
		}
	}

	int PushResults(lua_State* L) override
	{
		if (m_result.empty())
			return 0;
		std::vector<GameObject*> objects;
		objects.reserve(m_result.size());
		for (uint32_t i : m_result)
			objects.push_back(m_candidates[i].object.GetAlive());
		lua_pushnil(L);
		return 1 + LuaPushObjectArray(L, objects);
	}

protected:
	// Reads the shared arguments 1..3 and then the rest through readRest.
	// 0, or the count of error values pushed.
	template <class ReadRest>
	int ReadShapeParams(lua_State* L, const char* context, int maximum, ReadRest readRest)
	{
		const int count = std::min(AsyncArgCount(L, 3), maximum);
		const char* error = count < 3 ? "Invalid Number of Arguments" : nullptr;
		if (!error)
			error = LuaReadArg(L, 1, m_first);
		if (!error)
			error = LuaReadArg(L, 2, m_second);
		if (!error)
			error = LuaReadArg(L, 3, m_radiusA);
		if (!error)
			error = readRest(count);
		if (error)
			return AsyncParamsError(L, context, error, kIntersectBadParams);
		return 0;
	}
	// An optional argument at index when within count.
	template <class T>
	static const char* ReadOptional(lua_State* L, int index, int count, T& out)
	{
		return index <= count ? LuaReadArg(L, index, out) : nullptr;
	}

	// On the game thread: the frame of the shape and copies of the objects
	// near it that have surfaces of the selected kinds.
	void CollectCandidates(const MOR::Point& end, int32_t enumRadius)
	{
		m_length = MOR::MakeAxisFrame(m_first, m_second, m_side, m_up, m_forward);
		m_end = end;
		m_candidates.reserve(32);
		m_result.reserve(32);
		if (!MapGridExists())
			return;
		const EntityTables& tables = GetEntityTables();
		const int32_t largest = std::max(tables.m_maxEntityExtent, tables.m_maxSurfacesRadius);
		const MOR::Point a{m_first.x, m_first.y, MOR::nInvalidZ}, b{m_second.x, m_second.y, MOR::nInvalidZ};
		const int64_t radius = std::clamp<int64_t>(int64_t(enumRadius) + largest, INT32_MIN, INT32_MAX);
		MapEnumSegment(
			MOR::Capsule{a, b, int32_t(radius)},
			[&](GameObject* object) {
				if (object->GetEntity() && (object->GetSurfacesMask(false) & m_surfaceMask))
					Copy(object);
				return esContinue;
			},
			uint32_t(m_enumFlags) | 1, 0);
	}

	virtual bool CoarseTest(const IntersectCandidate& c) const = 0;
	virtual bool TestTriangle(const IntersectCopiedTriangle& t) const = 0;

	// The object's bounding sphere reaches the segment from the first point
	// to end within radius.
	bool SphereNearSegment(const IntersectCandidate& c, int32_t radius) const
	{
		const float d2 = IntersectToFloat(c.sphereCentre)
							 .DistToSegment2(IntersectToFloat(m_first), IntersectToFloat(m_end));
		const int64_t reach = int64_t(radius) + c.sphereRadius;
		return float(reach * reach) >= d2;
	}

	MOR::Point m_first{0, 0, MOR::nInvalidZ};
	MOR::Point m_second{0, 0, MOR::nInvalidZ};
	int32_t m_radiusA = 0;
	int32_t m_enumFlags = 0;
	int32_t m_surfaceMask = 5;
	// The frame from the first point to the second, and the end the coarse
	// test measures to.
	int32_t m_length = 0;
	MOR::Point m_side, m_up, m_forward;
	MOR::Point m_end{0, 0, MOR::nInvalidZ};

private:
	void Copy(GameObject* object)
	{
		IntersectCandidate c;
		object->GetBSphere(object->GetStateIndex(), c.sphereCentre, c.sphereRadius);
		for (int32_t kind = 0; kind < kIntersectSurfaceKinds; ++kind) {
			if (!(m_surfaceMask & (1 << kind)))
				continue;
			std::vector<IntersectCopiedTriangle>& out = c.triangles[size_t(kind)];
			object->EnumSurfaces(
				kind,
				[&](const MOR::Point& p0, const MOR::Point& p1, const MOR::Point& p2, uint32_t) {
					if (!IsDegenerateTriangle(p0, p1, p2))
						out.push_back({p0, p1, p2});
					return true;
				},
				false);
		}
		c.object = HandleRegistry::Instance().Acquire(object);
		m_candidates.push_back(std::move(c));
	}

	std::vector<IntersectCandidate> m_candidates;
	std::vector<uint32_t> m_result; // candidate indices
};

class AsyncIntersectCylinderWithObstacles final : public AsyncIntersectWithObstacles {
public:
	int ReadParams(lua_State* L) override
	{
		if (int n = ReadShapeParams(L, "VEX::AsyncIntersectCylinderWithObstacles::ReadParams", 6, [&](int count) {
				const char* error = ReadOptional(L, 4, count, m_enumFlags);
				if (!error)
					error = ReadOptional(L, 5, count, m_surfaceMask);
				if (!error)
					error = ReadOptional(L, 6, count, m_offset);
				return error;
			}))
			return n;
		// The frame is needed for the end; CollectCandidates makes it again.
		MOR::Point side, up, forward;
		const int32_t length = MOR::MakeAxisFrame(m_first, m_second, side, up, forward);
		const int64_t cut = int64_t(length) - m_offset;
		MOR::Point end{0, 0, MOR::nInvalidZ};
		if (cut > 0 && length != 0) {
			const bool hasZ = m_first.z != MOR::nInvalidZ && m_second.z != MOR::nInvalidZ;
			const MOR::Point delta{int32_t(uint32_t(m_second.x) - uint32_t(m_first.x)),
								   int32_t(uint32_t(m_second.y) - uint32_t(m_first.y)),
								   hasZ ? int32_t(uint32_t(m_second.z) - uint32_t(m_first.z)) : MOR::nInvalidZ};
			const MOR::Point scaled = delta.MulDivRound(int32_t(cut), length);
			end = {int32_t(uint32_t(m_first.x) + uint32_t(scaled.x)), int32_t(uint32_t(m_first.y) + uint32_t(scaled.y)),
				   hasZ ? int32_t(uint32_t(m_first.z) + uint32_t(scaled.z)) : MOR::nInvalidZ};
		}
		CollectCandidates(end, m_radiusA);
		m_cutLength = int32_t(std::clamp<int64_t>(cut, INT32_MIN, INT32_MAX));
		return 0;
	}

private:
	bool CoarseTest(const IntersectCandidate& c) const override { return SphereNearSegment(c, m_radiusA); }
	bool TestTriangle(const IntersectCopiedTriangle& t) const override
	{
		return MOR::IntersectTriangleAxisVolume(t[0], t[1], t[2], m_first, m_cutLength, m_side, m_up, m_forward,
												m_radiusA);
	}

	int32_t m_offset = 0;
	int32_t m_cutLength = 0;
};

class AsyncIntersectConeWithObstacles final : public AsyncIntersectWithObstacles {
public:
	int ReadParams(lua_State* L) override
	{
		static const char* const context = "VEX::AsyncIntersectConeWithObstacles::ReadParams";
		if (int n = ReadShapeParams(L, context, 7, [&](int count) {
				const char* error = ReadOptional(L, 4, count, m_radiusB);
				if (!error)
					error = ReadOptional(L, 5, count, m_enumFlags);
				if (!error)
					error = ReadOptional(L, 6, count, m_surfaceMask);
				if (!error)
					error = ReadOptional(L, 7, count, m_flag);
				return error;
			}))
			return n;
		if (m_radiusA == m_radiusB)
			return AsyncParamsError(L, context, "nRadiusA != nRadiusB", kIntersectBadParams);
		CollectCandidates(m_second, m_radiusB);
		MakeCone();
		return 0;
	}

private:
	int32_t Larger() const { return std::max(m_radiusA, m_radiusB); }

	// The cone through the two circles: its apex where the radius, linear
	// from radius A at the first point to radius B at the second, reaches 0,
	// its axis pointing to the wider end.
	void MakeCone()
	{
		const double dx = double(m_second.x) - m_first.x, dy = double(m_second.y) - m_first.y,
					 dz = double(m_second.z) - m_first.z;
		const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
		m_hasCone = length > 0;
		if (!m_hasCone)
			return;
		const double growth = (double(m_radiusB) - m_radiusA) / length; // radius per unit along the axis
		const double apexAt = -double(m_radiusA) / growth;
		const double sign = growth > 0 ? 1 : -1;
		m_apex = {float(m_first.x + dx / length * apexAt), float(m_first.y + dy / length * apexAt),
				  float(m_first.z + dz / length * apexAt)};
		m_axis = {float(sign * dx / length), float(sign * dy / length), float(sign * dz / length)};
		m_cos2 = float(1.0 / (1.0 + growth * growth));
	}

	bool CoarseTest(const IntersectCandidate& c) const override { return SphereNearSegment(c, Larger()); }
	bool TestTriangle(const IntersectCopiedTriangle& t) const override
	{
		if (!MOR::IntersectTriangleAxisVolume(t[0], t[1], t[2], m_first, m_length, m_side, m_up, m_forward, Larger()))
			return false;
		return !m_hasCone || MOR::IntersectTriangleCone(t[0], t[1], t[2], m_apex, m_axis, m_cos2);
	}

	int32_t m_radiusB = 0;
	bool m_flag = false; // read and kept; without effect
	bool m_hasCone = false;
	MOR::Pointf m_apex, m_axis;
	float m_cos2 = 1;
};

namespace {

AsyncStarterRow s_searchRows[] = {
	{13, "AsyncStringSearch", LuaStartAsyncOp<AsyncStringSearch>},
	{18, "AsyncIntersectCylinderWithObstacles", LuaStartAsyncOp<AsyncIntersectCylinderWithObstacles>},
	{19, "AsyncIntersectConeWithObstacles", LuaStartAsyncOp<AsyncIntersectConeWithObstacles>},
};

} // namespace

} // namespace VEX
