// The procedural-mesh script functions: rule registration, the pstr methods
// that write vertex streams and uniform blocks, sphere and format helpers, and
// the checksum that commits a mesh object's slots.
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "BT/frame/reCodeRenderable.h"
#include "BT/frame/reProcMesh.h"
#include "BT/frame/reProcMeshResources.h"
#include "MOR/core/appRegistry.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/script/luaAlloc.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"

namespace BT {

namespace {

constexpr char kChecksumName[] = "BT::lua_CRWriteChecksum";
constexpr char kConvertName[] = "BT::lua_ProcMeshConvertVertexFormat";
constexpr char kVertexColorName[] = "BT::lua_ProcMeshGetVertexColor";
constexpr char kAppendVertexName[] = "BT::lua_PStrAppendVertexToStream";
constexpr char kGenerateNormalsName[] = "BT::lua_PStrGenerateVertexStreamNormals";
constexpr char kAppendUniformName[] = "BT::lua_PStrAppendUniform";
constexpr char kMaxTexCoordsName[] = "BT::lua_PstrGetMaxTexCoords";
constexpr char kPosInvalid[] = "pos.IsValid()";
constexpr char kNoGameTerrain[] = "VEX::GetGameTerrain()";
constexpr char kBadUniformType[] = "Bad type";
constexpr char kExpectedTable[] = "Expected table";
constexpr char kExpectedString[] = "Expected string";
constexpr char kTooManyDefines[] = "RegisterProceduralMeshRules: more than 32 distinct defines";
constexpr char kNegativePadding[] = "padding must not be negative";

// Each define name owns one bit of a rule's keyHigh, so its position in s_defineNames, 0 to 31, is
// also its bit number.
constexpr int kMaxProcMeshDefines = 32;
constexpr uint32_t kSphereColor = 0xFFFE7F9C;
constexpr int32_t kSphereRadius = 1000;
// Fixed-point 1.0 for normals, the same scale that ScaleBy divides out of the sine and cosine.
constexpr int32_t kUnitNormal = 4096;

// Rule define names in first-use order; an array so the names the define
// table points to never move. Game thread only.
std::array<std::string, kMaxProcMeshDefines> s_defineNames;
int s_defineNameCount = 0;
// Shader file names that earlier rules have queued, so that a file shared by several rules is
// queued once.
std::unordered_set<std::string> s_ruleShaderFiles;

// --- Rule registration ----------------------------------------------------------------

int FindDefineName(const std::string& name)
{
	for (int i = 0; i < s_defineNameCount; ++i)
		if (s_defineNames[size_t(i)] == name)
			return i;
	return -1;
}

// The texts of rule.defines at the table on the stack top; false on an
// entry that is neither text nor number.
bool ReadRuleDefines(lua_State* L, std::vector<std::string>& out)
{
	out.clear();
	// A missing or non-table field gives an empty list and still succeeds, so a rule needs no
	// defines. Each return path leaves the rule table on the stack top again for the caller.
	if (lua_getfield(L, -1, "defines") != LUA_TTABLE) {
		lua_pop(L, 1);
		return true;
	}
	const lua_Integer count = lua_Integer(lua_rawlen(L, -1));
	for (lua_Integer i = 1; i <= count; ++i) {
		const int type = lua_rawgeti(L, -1, i);
		if (type != LUA_TSTRING && type != LUA_TNUMBER) {
			lua_pop(L, 2);
			return false;
		}
		size_t length = 0;
		// lua_tolstring turns a number into text in place, but it does so in the copy lua_rawgeti
		// pushed, so the script's table keeps its number.
		const char* text = lua_tolstring(L, -1, &length);
		out.emplace_back(text, length);
		lua_pop(L, 1);
	}
	lua_pop(L, 1);
	return true;
}

// An integer field; floats are floored, anything else counts as 0.
int64_t RuleIntegerField(lua_State* L, const char* name, int64_t missing)
{
	const int type = lua_getfield(L, -1, name);
	int64_t value = missing;
	if (type != LUA_TNIL) {
		const double number = lua_tonumberx(L, -1, nullptr);
		// The clamp stays inside the int64 range, which ends near 9.22e18, so the cast is defined.
		// 2.7 gives 2, -0.5 gives -1, and infinity or NaN gives 0.
		value = std::isfinite(number) ? int64_t(std::floor(std::clamp(number, -9.0e18, 9.0e18))) : 0;
	}
	lua_pop(L, 1);
	return value;
}

// RegisterProceduralMeshRules(rules): every rule is checked before any is
// registered, so a bad table leaves the rules as they were.
int l_RegisterProceduralMeshRules(lua_State* L)
{
	if (!lua_istable(L, 1)) {
		VEX::LuaReportError(L, kExpectedTable, 1);
		return 0;
	}
	const lua_Integer count = lua_Integer(lua_rawlen(L, 1));
	std::vector<std::vector<std::string>> defines(size_t(std::max<lua_Integer>(count, 0)));
	std::vector<std::string> newNames;
	// The checking pass keeps each rule's define texts for the second pass and collects unknown
	// names once, so a new name used by three rules counts once against the limit.
	for (lua_Integer i = 1; i <= count; ++i) {
		if (lua_rawgeti(L, 1, i) != LUA_TTABLE) {
			lua_pop(L, 1);
			VEX::LuaReportError(L, kExpectedTable, 1);
			return 0;
		}
		const bool read = ReadRuleDefines(L, defines[size_t(i - 1)]);
		lua_pop(L, 1);
		if (!read) {
			VEX::LuaReportError(L, kExpectedString, 1);
			return 0;
		}
		for (const std::string& name : defines[size_t(i - 1)])
			if (FindDefineName(name) < 0 && std::find(newNames.begin(), newNames.end(), name) == newNames.end())
				newNames.push_back(name);
	}
	// With 30 names known and 3 new ones the sum is 33 and the whole call is refused. This test is
	// what lets the second pass raise s_defineNameCount without checking the array's bound.
	if (s_defineNameCount + int(newNames.size()) > kMaxProcMeshDefines) {
		VEX::LuaReportError(L, kTooManyDefines, 1);
		return 0;
	}

	size_t first = 0;
	{
		// All slots are claimed in one step, so the rules of one call get consecutive indices.
		// Until the loop below stores them, they hold default rules.
		std::lock_guard guard(ProcMeshRulesLock);
		first = ProcMeshRules.size();
		ProcMeshRules.resize(first + size_t(count));
	}
	for (lua_Integer i = 1; i <= count; ++i) {
		const size_t index = first + size_t(i - 1);
		lua_rawgeti(L, 1, i);
		ProcMeshRule rule;

		std::string file;
		const int fileType = lua_getfield(L, -1, "shaderid");
		// Other types are skipped because lua_tostring returns null for them, which a std::string
		// cannot be assigned from. The text is copied before the pop, while the stack still keeps
		// it alive.
		if (fileType == LUA_TSTRING || fileType == LUA_TNUMBER)
			file = lua_tostring(L, -1);
		lua_pop(L, 1);
		rule.shaderFile = MOR::StrID(file.c_str());
		if (s_ruleShaderFiles.insert(file).second)
			QueueCodeRenderShaderFile(rule.shaderFile);

		for (const std::string& name : defines[size_t(i - 1)]) {
			int position = FindDefineName(name);
			if (position < 0) {
				position = s_defineNameCount++;
				// The name is stored before its c_str is taken, and the slot is not written again,
				// so the pointer in the define entry stays good.
				s_defineNames[size_t(position)] = name;
				ShaderDefine entry{};
				entry.name = s_defineNames[size_t(position)].c_str();
				// Match and mask get the same single bit that keyHigh gets below: position 3 gives
				// 8 in both.
				entry.match[1] = entry.mask[1] = uint64_t(1) << position;
				AppendCodeRenderDefine(entry);
			}
			rule.keyHigh |= uint64_t(1) << position;
		}

		const int64_t pass = RuleIntegerField(L, "pass_type", 2);
		const int64_t topology = RuleIntegerField(L, "topology", 0);
		const int64_t cull = RuleIntegerField(L, "cull_mode", 0);
		const int64_t blend = RuleIntegerField(L, "blend_mode", 0);
		// The shift binds tighter than the mask, so topology and cull are moved into place and
		// then cut to their fields, while blend is cut to four bits first. Topology 1, cull 1 and
		// blend 1 stand for 128, 32 and 1024 before masking.
		rule.keyLow = (uint64_t(topology) << 7 & kCodeKeyTopologyMask) | (uint64_t(cull) << 5 & kCodeKeyCullMask) |
					  (uint64_t(blend & 0xF) << 10) | uint64_t(pass) << kCodeKeyPassShift;

		// The script learns the rule's zero-based index in ProcMeshRules through its own table: if
		// 5 rules existed before the call, its second rule gets 6.
		lua_pushinteger(L, lua_Integer(index));
		lua_setfield(L, -2, "ref_id");

		lua_getfield(L, -1, "depth_test");
		const char* depth = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
		// Other texts, and a missing or non-string field, mean mode 0. The comparison comes before
		// the pop because depth points into the string on the stack; the pop then removes that
		// field and the rule table together.
		rule.depthTestMode = !strcmp(depth, "always") ? 1 : !strcmp(depth, "runtime") ? 2 : 0;
		lua_pop(L, 2);

		// The rule is built outside the lock and stored under it in one assignment, so a reader
		// that holds the lock finds either the default rule or the complete one.
		std::lock_guard guard(ProcMeshRulesLock);
		ProcMeshRules[index] = rule;
	}
	return 0;
}

// --- Mesh objects -----------------------------------------------------------------------

// The pstr a mesh object's slot 0 names, or null.
VEX::LuaPStr* StreamPStrOf(const VEX::GameObject* object)
{
	const VEX::ComponentCustomData* data = object->GetComponentCustomData();
	if (!data || !data->m_dwCustom[0])
		return nullptr;
	// Both bits must be set before the slot is read as a pstr; one alone is not enough for the
	// cast below.
	const uint64_t bits = CodeSlotIsString(0) | CodeSlotIsPStr(0);
	if ((data->m_kinds & bits) != bits)
		return nullptr;
	return reinterpret_cast<VEX::LuaPStr*>(const_cast<char*>(VEX::LuaHeapPointer(data->m_dwCustom[0])));
}

// Commits a mesh object's slots in three ordered steps: take the snapshot, store the checksum of
// slots 1 and 4, then set the checksum slot's dirty bit. The last two use release order, so a
// thread that acquires either value also sees the snapshot's writes. Moving the snapshot later
// would announce a mesh before its data is ready.
int l_CodeRenderableWriteChecksum(lua_State* L)
{
	VEX::GameObject* object = nullptr;
	if (const char* error = VEX::LuaGetExactArgs(L, object)) {
		VEX::LuaReportArgError(L, kChecksumName, error, 1);
		return 0;
	}
	VEX::ComponentCustomData* data = object->GetComponentCustomData();
	if (!data)
		return 0;
	TakeProcMeshSnapshot(object, *data);
	std::atomic_ref<uint32_t>(data->m_dwCustom[kCodeChecksumSlot])
		.store(ProcMeshChecksum(data->m_dwCustom[1], data->m_dwCustom[4]), std::memory_order_release);
	// The render side clears dirty bits of the low half concurrently.
	std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(data) +
														   offsetof(VEX::ComponentCustomData, m_kinds)))
		.fetch_or(uint32_t(CodeSlotDirty(kCodeChecksumSlot)), std::memory_order_release);
	return 0;
}

// Widens the stream of a "Mesh" object in place from 20-byte vertices to ProcMeshVertex and gives
// each vertex the normal (0, 0, 4096). The stream is taken to be in the old layout without a test,
// so the call belongs once to each stream.
int l_ProcMeshConvertVertexFormat(lua_State* L)
{
	VEX::GameObject* object = nullptr;
	if (const char* error = VEX::LuaGetExactArgs(L, object)) {
		VEX::LuaReportArgError(L, kConvertName, error, 1);
		return 0;
	}
	static const MOR::StrID mesh("Mesh");
	const VEX::CStaticClass* cls = object->GetStaticClass();
	VEX::LuaPStr* pstr = cls && cls->IsKindOf({mesh}) ? StreamPStrOf(object) : nullptr;
	if (!pstr)
		return 0;
	constexpr int32_t kOldSize = 20;
	// Bytes after the last whole vertex are dropped: 50 bytes count as 2 vertices.
	const int32_t count = std::max(pstr->m_nLength, 0) / kOldSize;
	// The stream length is a signed 32-bit number, so the new size is tested in 64 bits first. If
	// it is too large or the reserve fails, length and contents are still those of the old layout.
	if (int64_t(count) * int64_t(sizeof(ProcMeshVertex)) > 0x7FFFFFFF ||
		!pstr->Reserve(L, size_t(count) * sizeof(ProcMeshVertex)))
		return 0;
	pstr->m_nLength = count * int32_t(sizeof(ProcMeshVertex));
	// The loop runs from the last vertex down because the new places lie farther along than the
	// old ones. A forward pass would write vertex 0's normal over old vertex 1 before that was
	// moved. Old and new places of one vertex can overlap too, hence memmove.
	for (int32_t k = count - 1; k >= 0; --k) {
		char* vertex = pstr->m_pData + size_t(k) * sizeof(ProcMeshVertex);
		std::memmove(vertex, pstr->m_pData + size_t(k) * kOldSize, kOldSize);
		const int32_t normal[3] = {0, 0, kUnitNormal};
		std::memcpy(vertex + offsetof(ProcMeshVertex, nx), normal, sizeof normal);
	}
	return 0;
}

// Returns the colour of the vertex at a zero-based index, or nothing when the object has no stream
// or the vertex does not lie wholly inside it.
int l_ProcMeshGetVertexColor(lua_State* L)
{
	VEX::GameObject* object = nullptr;
	int64_t index = 0;
	if (const char* error = VEX::LuaGetExactArgs(L, object, index)) {
		VEX::LuaReportArgError(L, kVertexColorName, error, 1);
		return 0;
	}
	const VEX::LuaPStr* pstr = StreamPStrOf(object);
	if (!pstr || index < 0 || (index + 1) * int64_t(sizeof(ProcMeshVertex)) > pstr->m_nLength)
		return 0;
	uint32_t color = 0;
	std::memcpy(&color, pstr->m_pData + index * int64_t(sizeof(ProcMeshVertex)) + offsetof(ProcMeshVertex, color),
				sizeof color);
	lua_pushinteger(L, lua_Integer(color));
	return 1;
}

// --- Streams ----------------------------------------------------------------------------

void AppendProcMeshVertex(lua_State* L, VEX::LuaPStr& pstr, const ProcMeshVertex& vertex)
{
	// The stream is marked binary only when the bytes went in; a failed append leaves the flags
	// alone.
	if (pstr.Append(L, &vertex, sizeof vertex))
		pstr.m_uFlags |= VEX::pstrfBinary;
}

// Returns the last whole vertex as the template for the next one, so colour, texture coordinates
// and normal carry over until a script changes them. A stream without a whole vertex gives colour
// 0xFFFFFFFF, zero texture coordinates and an upward normal.
ProcMeshVertex LastProcMeshVertex(const VEX::LuaPStr& pstr)
{
	ProcMeshVertex last{};
	last.color = 0xFFFFFFFF;
	last.nz = kUnitNormal;
	if (pstr.m_nLength >= int32_t(sizeof(ProcMeshVertex)))
		std::memcpy(&last, pstr.m_pData + (pstr.m_nLength / int32_t(sizeof last) - 1) * int32_t(sizeof last),
					sizeof last);
	return last;
}

// An integer argument that is present; false for anything else.
bool OptionalInteger(lua_State* L, int index, int count, int64_t& out)
{
	// A float, a numeric string or nil counts as absent here, even 2.0, and out then keeps its
	// value.
	if (index > count || !lua_isinteger(L, index))
		return false;
	out = lua_tointeger(L, index);
	return true;
}

// pstr:AppendVertex(x, y [, z [, colour [, u [, v [, normal]]]]]) or
// pstr:AppendVertex(point [, colour [, u [, v [, normal]]]]).
int l_PStrAppendVertex(lua_State* L)
{
	VEX::LuaArgsStatus status;
	// Argument 2 decides the form. The counts include the pstr at index 1, so the 6 of the point
	// form are pstr, point, colour, u, v and normal.
	const bool pointForm = VEX::LuaToPoint(L, 2) != nullptr;
	const int count = status.Begin(L, pointForm ? 6 : 8, pointForm ? 2 : 3);
	VEX::LuaPStr* pstr = VEX::lua_topstr(L, 1);
	if (!pstr) {
		VEX::LuaReportArgError(L, kAppendVertexName, "'pstr' expected", 1);
		return 0;
	}
	const int minimum = pointForm ? 2 : 3;
	if (count < minimum) {
		VEX::LuaReportArgError(L, kAppendVertexName, VEX::ErrInvalidArgCount, 1);
		// Once the pstr is known, errors still return it with its stream unchanged, so a chain of
		// method calls can go on.
		lua_settop(L, 1);
		return 1;
	}
	// z starts out invalid, so a call that omits it or passes nil reaches the terrain lookup
	// below, as does a point with no valid z of its own.
	MOR::Point pos{0, 0, MOR::nInvalidZ};
	int next = 0;
	if (pointForm) {
		pos = *VEX::LuaToPoint(L, 2);
		next = 3;
	} else {
		int32_t* coordinates[3] = {&pos.x, &pos.y, &pos.z};
		for (int i = 0; i < 3; ++i) {
			if (i == 2 && (count < 4 || lua_isnil(L, 4)))
				break;
			if (const char* error = VEX::LuaReadArg(L, 2 + i, *coordinates[i])) {
				VEX::LuaReportArgError(L, kAppendVertexName, error, 1);
				lua_settop(L, 1);
				return 1;
			}
		}
		next = 5;
	}
	if (pos.x == INT32_MIN || pos.y == INT32_MIN || pos.z == INT32_MIN) {
		VEX::LuaReportArgError(L, kAppendVertexName, kPosInvalid, 1);
		lua_settop(L, 1);
		return 1;
	}
	if (pos.z == MOR::nInvalidZ) {
		const VEX::Terrain* terrain = VEX::GetTerrain();
		if (!terrain) {
			VEX::LuaReportArgError(L, kAppendVertexName, kNoGameTerrain, 1);
			lua_settop(L, 1);
			return 1;
		}
		pos.z = terrain->GetHeight(pos);
	}

	ProcMeshVertex vertex = LastProcMeshVertex(*pstr);
	vertex.x = pos.x, vertex.y = pos.y, vertex.z = pos.z;
	int64_t value = 0;
	if (OptionalInteger(L, next, count, value))
		vertex.color = uint32_t(value);
	// A texture coordinate outside 0 to 65535 is ignored instead of being cut to 16 bits, so the
	// previous vertex's value stays.
	if (OptionalInteger(L, next + 1, count, value) && value >= 0 && value <= 65535)
		vertex.u = uint16_t(value);
	if (OptionalInteger(L, next + 2, count, value) && value >= 0 && value <= 65535)
		vertex.v = uint16_t(value);
	if (next + 3 <= count)
		if (const MOR::Point* normal = VEX::LuaToPoint(L, next + 3))
			vertex.nx = normal->x, vertex.ny = normal->y, vertex.nz = normal->z;
	AppendProcMeshVertex(L, *pstr, vertex);
	lua_settop(L, 1);
	return 1;
}

// Gives the three vertices of each triangle the cross product of its edges from vertex 0, not
// scaled to unit length. For (0,0,0), (10,0,0), (0,10,0) the edges are (10,0,0) and (0,10,0), so
// the normal is (0,0,100); swapping the last two vertices turns it to (0,0,-100).
int l_PStrGenerateNormals(lua_State* L)
{
	VEX::LuaPStr* pstr = nullptr;
	if (const char* error = VEX::LuaGetExactArgs(L, pstr)) {
		VEX::LuaReportArgError(L, kGenerateNormalsName, error, 1);
		return 0;
	}
	// Triangles share no vertices in the stream: 7 vertices make 2 triangles, and the seventh
	// keeps its normal.
	const int32_t triangles = std::max(pstr->m_nLength, 0) / int32_t(sizeof(ProcMeshVertex)) / 3;
	for (int32_t t = 0; t < triangles; ++t) {
		ProcMeshVertex v[3];
		char* at = pstr->m_pData + size_t(t) * 3 * sizeof(ProcMeshVertex);
		std::memcpy(v, at, sizeof v);
		const int64_t e1[3] = {int64_t(v[1].x) - v[0].x, int64_t(v[1].y) - v[0].y, int64_t(v[1].z) - v[0].z};
		const int64_t e2[3] = {int64_t(v[2].x) - v[0].x, int64_t(v[2].y) - v[0].y, int64_t(v[2].z) - v[0].z};
		// If one corner has no z, the height differences mean nothing; nz depends on x and y alone
		// and is still computed.
		const bool flat = v[0].z == kProcMeshNoZ || v[1].z == kProcMeshNoZ || v[2].z == kProcMeshNoZ;
		// Products wrap in 64 bits; the low 32 bits are kept.
		const auto low32 = [](int64_t a, int64_t b, int64_t c, int64_t d) {
			return int32_t(uint32_t(uint64_t(a) * uint64_t(b) - uint64_t(c) * uint64_t(d)));
		};
		const int32_t nz = low32(e1[0], e2[1], e1[1], e2[0]);
		const int32_t nx = flat ? 0 : low32(e1[1], e2[2], e1[2], e2[1]);
		const int32_t ny = flat ? 0 : low32(e1[2], e2[0], e1[0], e2[2]);
		for (ProcMeshVertex& vertex : v)
			vertex.nx = nx, vertex.ny = ny, vertex.nz = nz;
		std::memcpy(at, v, sizeof v);
	}
	return 0;
}

// pstr:AppendUniform(type, ...): the pstr, or nothing after an argument error.
int l_PStrAppendUniform(lua_State* L)
{
	const int count = lua_gettop(L);
	VEX::LuaPStr* pstr = VEX::lua_topstr(L, 1);
	const char* type = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
	const auto fail = [L](const char* message) {
		VEX::LuaReportArgError(L, kAppendUniformName, message, 1);
		return 0;
	};
	if (!pstr)
		return fail("'pstr' expected");
	if (!type)
		return fail(count < 2 ? VEX::ErrInvalidArgCount : kExpectedString);
	// Three words are the most one call appends, for "point3".
	uint32_t words[3];
	int wordCount = 0;
	const auto integerAt = [L](int index, int64_t& out) -> const char* {
		return VEX::LuaReadArg(L, index, out);
	};
	int64_t a = 0, b = 0;
	if (!strcmp(type, "float")) {
		if (count != 4)
			return fail(VEX::ErrInvalidArgCount);
		if (const char* error = integerAt(3, a); error || (error = integerAt(4, b)))
			return fail(error);
		// The fraction comes as two integers: 1 and 4 append 0.25.
		const float value = float(a) / float(b);
		std::memcpy(&words[wordCount++], &value, 4);
	} else if (!strcmp(type, "double")) {
		if (count != 3)
			return fail(VEX::ErrInvalidArgCount);
		if (!lua_isnumber(L, 3))
			return fail(VEX::ErrExpectedNumber);
		// Despite the type's name the value is stored as a 32-bit float, so it takes one word.
		const float value = float(lua_tonumber(L, 3));
		std::memcpy(&words[wordCount++], &value, 4);
	} else if (!strcmp(type, "integer") || !strcmp(type, "color")) {
		if (count < 3)
			return fail(VEX::ErrInvalidArgCount);
		if (const char* error = integerAt(3, a))
			return fail(error);
		// Only the low 32 bits are kept, so -1 and 0xFFFFFFFF append the same word.
		words[wordCount++] = uint32_t(uint64_t(a));
	} else if (!strcmp(type, "point2") || !strcmp(type, "point3")) {
		if (count < 3)
			return fail(VEX::ErrInvalidArgCount);
		MOR::Point p;
		if (const char* error = VEX::LuaReadArg(L, 3, p))
			return fail(error);
		// A positive scale divides the coordinates and stores floats: "point2" with (500, 1000)
		// and scale 1000 appends 0.5 and 1.0. An absent, nil, zero or negative scale stores the
		// raw integers.
		int64_t scale = 0;
		if (count >= 4 && !lua_isnil(L, 4))
			if (const char* error = integerAt(4, scale))
				return fail(error);
		const int32_t values[3] = {p.x, p.y, p.z};
		const int n = type[5] == '2' ? 2 : 3;
		for (int i = 0; i < n; ++i) {
			if (scale > 0) {
				const float value = float(values[i]) / float(scale);
				std::memcpy(&words[wordCount++], &value, 4);
			} else {
				words[wordCount++] = uint32_t(values[i]);
			}
		}
	} else if (!strcmp(type, "padding")) {
		if (count < 3)
			return fail(VEX::ErrInvalidArgCount);
		if (const char* error = integerAt(3, a))
			return fail(error);
		if (a < 0 || a > 0x7FFFFFFF - int64_t(pstr->m_nLength))
			return fail(kNegativePadding);
		// Room for n more bytes; the uniform block itself does not change.
		pstr->Realloc(L, int32_t(pstr->m_nLength + a));
		pstr->m_uFlags |= VEX::pstrfBinary;
		lua_settop(L, 1);
		return 1;
	} else {
		// An unknown type is reported but still returns the pstr, unlike the argument errors
		// above, which return nothing.
		VEX::LuaReportError(L, kBadUniformType, 1);
		lua_settop(L, 1);
		return 1;
	}
	if (pstr->Append(L, words, size_t(wordCount) * 4))
		pstr->m_uFlags |= VEX::pstrfBinary;
	lua_settop(L, 1);
	return 1;
}

// Returns the largest u and the largest v over the whole vertices of the stream. The two are found
// separately and may come from different vertices; an empty stream gives 0 and 0.
int l_PStrGetMaxTexCoords(lua_State* L)
{
	VEX::LuaPStr* pstr = lua_gettop(L) >= 1 ? VEX::lua_topstr(L, 1) : nullptr;
	if (!pstr) {
		VEX::LuaReportArgError(L, kMaxTexCoordsName, lua_gettop(L) < 1 ? VEX::ErrInvalidArgCount : "'pstr' expected", 1);
		return 0;
	}
	uint16_t maxU = 0, maxV = 0;
	const int32_t count = std::max(pstr->m_nLength, 0) / int32_t(sizeof(ProcMeshVertex));
	for (int32_t i = 0; i < count; ++i) {
		ProcMeshVertex vertex;
		std::memcpy(&vertex, pstr->m_pData + size_t(i) * sizeof vertex, sizeof vertex);
		maxU = std::max(maxU, vertex.u);
		maxV = std::max(maxV, vertex.v);
	}
	lua_pushinteger(L, maxU);
	lua_pushinteger(L, maxV);
	return 2;
}

// --- The wire sphere --------------------------------------------------------------------

// radius x trig / 4096 per factor, as the fixed-point sine and cosine give.
int32_t ScaleBy(int64_t value, int32_t trig) { return int32_t(value * trig / 4096); }

// Builds a wire sphere around the origin as a new pstr, two vertices to a line. One hemisphere is
// computed ring by ring and each line is repeated with z negated for the other. The default radius
// of 1000 gives 5 ring passes of 8 steps with 8 vertices each, 320 in all.
int l_CreateSphereVertices(lua_State* L)
{
	VEX::LuaArgsStatus status;
	const int count = status.Begin(L, 2, 0);
	int64_t radius = kSphereRadius;
	uint32_t color = kSphereColor;
	// An argument that is not a number leaves the default in place.
	if (count >= 1 && lua_isnumber(L, 1))
		radius = lua_tointegerx(L, 1, nullptr);
	if (count >= 2 && lua_isnumber(L, 2))
		color = uint32_t(uint64_t(lua_tointegerx(L, 2, nullptr)));
	// With the radius within 2^30 either way, scaling by at most 4096/4096 keeps each coordinate
	// inside 32 bits.
	radius = std::clamp<int64_t>(radius, -(int64_t(1) << 30), int64_t(1) << 30);

	// Larger spheres get finer curves, and the steps thin out the lines drawn: above 1500 every
	// second ring and every fourth meridian, above 15000 every ring and every second meridian. The
	// test is on the signed radius, so a negative one takes the coarsest setting.
	int rings = 4, segments = 8, ringStep = 1, segmentStep = 1;
	if (radius > 15000)
		rings = 16, segments = 32, ringStep = 1, segmentStep = 2;
	else if (radius > 1500)
		rings = 16, segments = 32, ringStep = 2, segmentStep = 4;

	VEX::LuaPStr* pstr = VEX::LuaPStr::Create(L, nullptr, 0, 1024, VEX::pstrfBinary);
	ProcMeshVertex vertex{};
	vertex.color = color;
	vertex.nz = kUnitNormal;
	const auto append = [&](const MOR::Point& p) {
		vertex.x = p.x, vertex.y = p.y, vertex.z = p.z;
		AppendProcMeshVertex(L, *pstr, vertex);
	};
	const auto mirrored = [](MOR::Point p) {
		p.z = -p.z;
		return p;
	};
	for (int i = 0; i <= rings; ++i) {
		// Angles are in minutes of arc, 5400 to a quarter turn and 21600 to a full one. With 4
		// rings, pass 0 spans latitudes 0 to 1350, which is 22.5 degrees.
		const int32_t a = int32_t(MOR::DivRound(5400 * i, rings));
		const int32_t b = int32_t(MOR::DivRound(5400 * (i + 1), rings));
		const int32_t zA = ScaleBy(radius, MOR::Sin(a)), zB = ScaleBy(radius, MOR::Sin(b));
		MOR::Point previousB{};
		for (int j = 0; j <= segments; ++j) {
			const int32_t theta = int32_t(MOR::DivRound(21600 * j, segments));
			const int32_t cosTheta = MOR::Cos(theta), sinTheta = MOR::Sin(theta);
			// The radius is scaled by the longitude's cosine or sine and then by the latitude's
			// cosine; each step drops its fraction, so a ring can be slightly smaller than the
			// exact one.
			const MOR::Point pointB{ScaleBy(ScaleBy(radius, cosTheta), MOR::Cos(b)),
									ScaleBy(ScaleBy(radius, sinTheta), MOR::Cos(b)), zB};
			const MOR::Point pointA{ScaleBy(ScaleBy(radius, cosTheta), MOR::Cos(a)),
									ScaleBy(ScaleBy(radius, sinTheta), MOR::Cos(a)), zA};
			// Step 0 has no previous point and only fills previousB. The last step is a full turn,
			// which closes the ring.
			if (j > 0) {
				if (i % ringStep == 0) {
					append(pointB), append(previousB);
					append(mirrored(pointB)), append(mirrored(previousB));
				}
				if (j % segmentStep == 0) {
					// The meridian piece joins this pass's two latitudes, so successive passes
					// continue one line.
					append(pointB), append(pointA);
					append(mirrored(pointB)), append(mirrored(pointA));
				}
			}
			previousB = pointB;
		}
	}
	pstr->m_uFlags |= VEX::pstrfBinary;
	return 1;
}

// --- Registration -----------------------------------------------------------------------

void RegisterProcMeshFunctions(lua_State* L)
{
	// The methods go into the table that g_LuaPStrMetaRef refers to, so that reference has to be
	// set before this runs. If it yields no table, the methods are skipped and the constants and
	// global functions are still registered.
	lua_rawgeti(L, LUA_REGISTRYINDEX, VEX::g_LuaPStrMetaRef);
	static const luaL_Reg methods[] = {{"AppendVertex", l_PStrAppendVertex},
									   {"GenerateNormals", l_PStrGenerateNormals},
									   {"AppendUniform", l_PStrAppendUniform},
									   {"GetMaxTexCoords", l_PStrGetMaxTexCoords},
									   {nullptr, nullptr}};
	if (lua_istable(L, -1))
		luaL_setfuncs(L, methods, 0);
	lua_pop(L, 1);

	// The vertex size comes from sizeof, so scripts that compute stream offsets from
	// pstrVertexSize follow a change to ProcMeshVertex.
	static const struct {
		const char* name;
		lua_Integer value;
	} constants[] = {{"pstrVertexSize", lua_Integer(sizeof(ProcMeshVertex))},
					 {"mfWorldSpace", mfWorldSpace},
					 {"mfOffsetByTerrainCursor", mfOffsetByTerrainCursor},
					 {"mfTerrainHeightFieldSnapped", mfTerrainHeightFieldSnapped},
					 {"mfPassabilityFieldSnapped", mfPassabilityFieldSnapped},
					 {"mfTerrainDistorted", mfTerrainDistorted}};
	VEX::LuaGetGlobalTable(L, "const");
	for (const auto& constant : constants) {
		lua_pushinteger(L, constant.value);
		lua_setfield(L, -2, constant.name);
	}
	lua_pop(L, 1);

	static const luaL_Reg functions[] = {{"RegisterProceduralMeshRules", l_RegisterProceduralMeshRules},
										 {"ProceduralMeshBindResource", l_ProcMeshBindResource},
										 {"ProceduralMeshCheckResource", l_ProcMeshCheckResource},
										 {"ProceduralMeshReleaseResource", l_ProcMeshReleaseResource},
										 {"ProceduralMeshConvertVertexFormat", l_ProcMeshConvertVertexFormat},
										 {"ProceduralMeshGetVertexColor", l_ProcMeshGetVertexColor},
										 {"CreateSphereVertices", l_CreateSphereVertices},
										 {"CodeRenderableWriteChecksum", l_CodeRenderableWriteChecksum}};
	for (const luaL_Reg& function : functions)
		lua_register(L, function.name, function.func);
}

// Constructing this object at static initialisation hands the function above to the script module
// list, so nothing here calls it directly.
VEX::LuaModuleRegistration s_procMeshModule("LuaPStr", RegisterProcMeshFunctions);

} // namespace

} // namespace BT
