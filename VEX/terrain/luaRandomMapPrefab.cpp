// Prefab object placements: a prefab stores its objects relative to an
// origin, and map generation places it at many positions and angles. These
// functions turn a stored placement into a world one (turned with the
// prefab, lifted above the ground, aligned with the ground's normal) and
// apply placements to objects.
//
// A stored axis or normal is kept as (x, y, z - 4096), so that "up" is
// (0, 0, 0).
#include <cmath>
#include <cstdint>
#include <numbers>

#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "VEX/terrain/luaRandomMap.h"

namespace VEX {

namespace {

using PrefabMarkGrid = MOR::ComputeGrid<MOR::uint16>;

constexpr char kGetPrefabName[] = "VEX::lua_GetPrefabObjPos";
constexpr char kSetPrefabName[] = "VEX::lua_SetPrefabObjPos";
constexpr char kAdjustPrefabName[] = "VEX::lua_AdjustPrefabObj";

constexpr char kPrefabPosValid[] = "ptPos.IsValid()";
constexpr char kPrefabMarkKind[] = "!gGrid || gGrid->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID";
constexpr char kPrefabMaxSlope[] = "nMaxSlopeCos >= 0 && nMaxSlopeCos <= 4096";
constexpr char kPrefabNoObject[] = "pObj";
constexpr char kPrefabNormalValid[] = "ptNormalOrig.IsValid() && ptNormalOrig.IsValidZ()";

constexpr int32_t kPrefabUnit = 4096;
constexpr int32_t kPrefabInvalid = int32_t(0x80000000);

int ReportPrefabNothing(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

// v / 4096 rounded half away from zero.
int64_t PrefabNearest(int64_t v) { return (v >= 0 ? v + 2048 : v - 2048) / kPrefabUnit; }

// The angle whose cosine is k / 4096 (k < 4096), in arc-minutes.
int32_t PrefabArcCos(int64_t k)
{
	if (k < -4095)
		return 10800;
	const double minutes = std::asin(double(k < 0 ? -k : k) / kPrefabUnit) * (10800.0 / std::numbers::pi);
	const int32_t as = int32_t(std::lround(minutes));
	return 5400 - (k < 0 ? -as : as);
}

// The axis that turns n onto the ground normal t.
MOR::Point PrefabTurnAxis(const MOR::Point& t, const MOR::Point& n)
{
	return {int32_t((int64_t(t.z) * n.y - int64_t(n.z) * t.y) / kPrefabUnit),
			int32_t((int64_t(n.z) * t.x - int64_t(t.z) * n.x) / kPrefabUnit),
			int32_t((int64_t(t.y) * n.x - int64_t(t.x) * n.y) / kPrefabUnit)};
}

int32_t PrefabWrapAngle(int64_t a) { return int32_t(((a % 21600) + 21600) % 21600); }

bool PrefabIsUp(const MOR::Point& a) { return a.x == 0 && a.y == 0 && a.z > 0; }

// Optional arguments of GetPrefabObjPos: another kind keeps the default.
bool PrefabPointAt(lua_State* L, int index, MOR::Point& out)
{
	return lua_gettop(L) >= index && !LuaReadArg(L, index, out);
}
bool PrefabIntAt(lua_State* L, int index, int32_t& out)
{
	return lua_type(L, index) == LUA_TNUMBER && !LuaReadArg(L, index, out);
}

} // namespace

// --- GetPrefabObjPos -----------------------------------------------------------------------------

int lua_GetPrefabObjPos(lua_State* L)
{
	MOR::Point rel{0, 0, 0}, axis{0, 0, 0}, origin{0, 0, 0}, normal{0, 0, MOR::nInvalidZ};
	int32_t angle = 0, allowance = 0, prefabAngle = 0, height = 0, required = 0, maxSlope = 0;
	PrefabPointAt(L, 1, rel);
	PrefabIntAt(L, 2, angle);
	PrefabPointAt(L, 3, axis);
	PrefabIntAt(L, 4, allowance);
	PrefabPointAt(L, 5, origin);
	PrefabIntAt(L, 6, prefabAngle);
	const bool lifted = PrefabIntAt(L, 7, height);
	if (!PrefabPointAt(L, 8, normal)) {
		int32_t nz = 0;
		if (PrefabIntAt(L, 8, nz))
			normal = {0, 0, nz};
	}
	LuaGrid* marks = nullptr;
	if (lua_gettop(L) >= 9 && LuaCheckGrid(L, 9, marks))
		marks = nullptr;
	PrefabIntAt(L, 10, required);
	PrefabIntAt(L, 15, maxSlope);

	if (rel.x == kPrefabInvalid || rel.y == kPrefabInvalid || rel.z == kPrefabInvalid)
		return ReportPrefabNothing(L, kGetPrefabName, kPrefabPosValid);
	if (marks && marks->GetPersistID() != PrefabMarkGrid::PersistID)
		return ReportPrefabNothing(L, kGetPrefabName, kPrefabMarkKind);
	if (maxSlope < 0 || maxSlope > kPrefabUnit)
		return ReportPrefabNothing(L, kGetPrefabName, kPrefabMaxSlope);
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return ReportPrefabNothing(L, kGetPrefabName, kNoMapP);

	int64_t x = rel.x, y = rel.y;
	if (prefabAngle != 0) {
		int16_t s, c;
		MOR::SinCos(prefabAngle, s, c);
		x = PrefabNearest(int64_t(c) * rel.x - int64_t(s) * rel.y);
		y = PrefabNearest(int64_t(s) * rel.x + int64_t(c) * rel.y);
	}
	const bool noZ = rel.z == MOR::nInvalidZ || origin.z == MOR::nInvalidZ;
	MOR::Point P{int32_t(x + origin.x), int32_t(y + origin.y), noZ ? MOR::nInvalidZ : rel.z + origin.z};

	const int64_t B = terrain->m_passOrigin;
	const int64_t inset = allowance > 0 && 1000 * int64_t(allowance) < B ? B - 1000 * int64_t(allowance) : 0;
	if (P.x < inset || P.x >= terrain->m_worldWidth - inset || P.y < inset || P.y >= terrain->m_worldHeight - inset)
		return 0;
	if (maxSlope > 0 && terrain->GetScaledNormal(P, kPrefabUnit).z < maxSlope)
		return 0;

	MOR::Point A{axis.x, axis.y, axis.z + kPrefabUnit};
	int32_t D = angle + prefabAngle;
	if (!PrefabIsUp(A)) {
		const MOR::Quaternion q = MOR::ComposeRotations(angle, A, prefabAngle, MOR::Point{0, 0, kPrefabUnit});
		D = q.angle, A = q.axis;
	}
	if (lifted)
		P.z = height + terrain->GetHeight(P);
	if (normal.z != MOR::nInvalidZ) {
		MOR::Point N{normal.x, normal.y, normal.z + kPrefabUnit};
		if (D != 0) {
			float s, c;
			MOR::SinCosF(PrefabWrapAngle(D), s, c);
			N = MOR::RotateAxisSinCos(N, A, s, c);
		}
		const MOR::Point T = terrain->GetScaledNormal(P, kPrefabUnit);
		const int64_t k = PrefabNearest(int64_t(T.z) * N.z + int64_t(T.x) * N.x + int64_t(T.y) * N.y);
		if (k < kPrefabUnit) {
			const MOR::Quaternion q = MOR::ComposeRotations(D, A, PrefabArcCos(k), PrefabTurnAxis(T, N));
			D = q.angle, A = q.axis;
		}
	}
	int64_t mark = 0;
	if (marks) {
		const auto& g = static_cast<const PrefabMarkGrid&>(*marks);
		const int64_t cx = int64_t(g.m_width) * P.x / terrain->m_worldWidth;
		const int64_t cy = int64_t(g.m_height) * P.y / terrain->m_worldHeight;
		if (cx >= 0 && cy >= 0 && cx < g.m_width && cy < g.m_height)
			mark = g.m_data[size_t(cy) * g.m_width + size_t(cx)];
	}
	if (required != 0 && mark != required)
		return 0;
	LuaPushPoint(L, P);
	lua_pushinteger(L, D);
	if (PrefabIsUp(A))
		lua_pushnil(L);
	else
		LuaPushPoint(L, A);
	lua_pushinteger(L, mark);
	return 4;
}

// --- SetPrefabObjPos, AdjustPrefabObj ------------------------------------------------------------

int lua_SetPrefabObjPos(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point pos{};
	int32_t angle = 0;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 7, 3, object, pos, angle))
		return ReportPrefabNothing(L, kSetPrefabName, status.Text());
	const int count = LuaCountArgs(L);
	const int32_t time = object->GetObjectTime();
	MOR::Point axis{};
	if (count >= 4 && !LuaReadArg(L, 4, axis))
		object->SetAxis(axis, time, 0);
	object->SetAngle(angle, time, 0);
	int32_t scale = 0;
	if (count >= 5 && lua_type(L, 5) == LUA_TNUMBER && !LuaReadArg(L, 5, scale))
		object->SetScale(scale, 0);
	int64_t color = 0;
	if (count >= 6 && lua_type(L, 6) == LUA_TNUMBER && !LuaReadArg(L, 6, color))
		object->SetColorModifier(uint64_t(color), time, 0);
	if (count >= 7 && (lua_isboolean(L, 7) || lua_isnil(L, 7)))
		object->SetMirrored(lua_toboolean(L, 7));
	object->SetPos(pos, time, 0);
	return 0;
}

int lua_AdjustPrefabObj(lua_State* L)
{
	GameObject* object = nullptr;
	if (lua_gettop(L) < 1 || LuaReadArg(L, 1, object))
		return ReportPrefabNothing(L, kAdjustPrefabName, kPrefabNoObject);
	MOR::Point P = object->GetPos();
	if (P.x == kPrefabInvalid || P.y == kPrefabInvalid || P.z == kPrefabInvalid)
		return 0;
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return ReportPrefabNothing(L, kAdjustPrefabName, kNoMapP);
	const int32_t time = object->GetObjectTime();
	MOR::Point N{};
	if (lua_gettop(L) >= 2 && !LuaReadArg(L, 2, N)) {
		if (N.x == kPrefabInvalid || N.y == kPrefabInvalid || N.z == MOR::nInvalidZ || N.z == kPrefabInvalid)
			return ReportPrefabNothing(L, kAdjustPrefabName, kPrefabNormalValid);
		const MOR::Point T = terrain->GetScaledNormal(P, kPrefabUnit);
		const int64_t k = PrefabNearest(int64_t(T.x) * N.x + int64_t(N.z) * T.z + int64_t(T.y) * N.y);
		if (k < kPrefabUnit)
			object->Rotate(PrefabTurnAxis(T, N), PrefabArcCos(k), time, 0);
	}
	int32_t height = 0;
	if (lua_type(L, 3) == LUA_TNUMBER && !LuaReadArg(L, 3, height)) {
		P.z = height + terrain->GetHeight(P);
		object->SetPos(P, time, 0);
	}
	return 0;
}

} // namespace VEX
