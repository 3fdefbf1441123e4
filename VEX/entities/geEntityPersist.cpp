// Reading entity XML files into EntityPersist records (module geEntity).
#include "VEX/entities/geEntityPersist.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsPath.h"
#include "VEX/collision/geCollision.h"

namespace VEX {

// The position in the list is the type number, so the order is part of the file format: "walk" is
// 2, "road" is 10, and 1, 11 and 12 have no name. An entry moved or dropped would renumber the
// types and with them the slots of SurfaceHashes.
const std::array<MOR::StrID, kSurfaceTypeCount> SurfaceTypeNames = {
	MOR::StrID("collision"), MOR::StrID(),           MOR::StrID("walk"),       MOR::StrID("blockpass"),
	MOR::StrID("height"),    MOR::StrID("hex_shape"), MOR::StrID("build"),      MOR::StrID("selection"),
	MOR::StrID("terrain_hole"), MOR::StrID("terrain"), MOR::StrID("road"),      MOR::StrID(),
	MOR::StrID(),            MOR::StrID("flat"),      MOR::StrID("clear_road"), MOR::StrID("service"),
	MOR::StrID("minheight"), MOR::StrID("maxheight"),
};

namespace {

// The vocabulary of the files, interned once; elements and attributes are
// matched by ID, so letter case counts.
struct Vocabulary {
	// Elements.
	MOR::StrID entity{"entity"}, inherit{"inherit"}, state{"state"}, meshDescription{"mesh_description"},
		lod{"lod"}, mesh{"mesh"}, material{"material"}, src{"src"}, meshRef{"mesh_ref"}, anim{"anim"},
		step{"step"}, bsphere{"bsphere"}, box{"box"}, moment{"moment"}, attach{"attach"}, collider{"collider"},
		colliderTri{"collider_tri"}, surf{"surf"}, surfHash{"surf_hash"}, animMask{"anim_mask"}, bone{"bone"};
	// Attributes (also "entity", "mesh_ref" and "bone").
	MOR::StrID path{"path"}, name{"name"}, id{"id"}, idx{"idx"}, distance{"distance"}, file{"file"}, ref{"ref"},
		duration{"duration"}, actionMoment{"action_moment"}, looping{"looping"}, compensate{"compensate"},
		length{"length"}, vector{"vector"}, axis{"axis"}, angle{"angle"}, value{"value"}, min{"min"}, max{"max"},
		time{"time"}, spotNote{"spot_note"}, spotPos{"spot_pos"}, spotRot{"spot_rot"}, spotScale{"spot_scale"},
		kind{"kind"}, mask{"mask"}, center{"center"}, extent{"extent"}, radius{"radius"}, rot{"rot"},
		flags{"flags"}, points{"points"}, type{"type"}, weight{"weight"};
};
const Vocabulary kNames;

// The range '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage return.
// Together with the two case helpers this keeps parsing independent of the C locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c; }

bool EqualNoCase(const char* a, const char* b)
{
	// The loop ends at the first difference or at the end of a. A shorter b ends it too, because
	// its terminator differs from the letter in a.
	for (; *a && AsciiLower(*a) == AsciiLower(*b); ++a, ++b) {
	}
	// True only when both texts ended together: "walk" against "walking" stops at the terminator
	// and 'i', which differ.
	return AsciiLower(*a) == AsciiLower(*b);
}

// A value the float type cannot hold, as the C library gives it: infinity
// beyond the largest float, zero below the smallest.
float OutOfRange(const char* first, const char* last)
{
	// A wider type settles most cases by conversion: "1e40" fits long double and becomes infinity
	// as a float, "1e-60" becomes zero.
	long double wide;
	if (std::from_chars(first, last, wide).ec == std::errc()) // beyond long double too: by the exponent's sign
		return float(wide);
	// Here even long double failed, so only the text can tell the two ends apart: "-1e9999" gives
	// minus infinity, "1e-9999" gives zero.
	const bool negative = *first == '-';
	for (const char* p = first; p + 1 < last; ++p)
		if ((*p == 'e' || *p == 'E') && p[1] == '-')
			return negative ? -0.0f : 0.0f;
	return negative ? -HUGE_VALF : HUGE_VALF;
}

// One number as "%f" reads it in the C locale: white space, an optional
// sign, a decimal number, "inf" or "nan". The end of the number, or null
// when none starts at p.
const char* ScanFloat(const char* p, const char* end, float& out)
{
	// std::from_chars accepts neither leading white space nor a '+', so both are stepped over by
	// hand.
	while (p < end && IsSpace(*p))
		++p;
	// The '+' stays when another sign follows, so that from_chars rejects the text. Dropping it
	// from "+-5" would let the rest be read as -5.
	if (p < end && *p == '+' && !(p + 1 < end && (p[1] == '-' || p[1] == '+')))
		++p;
	float value;
	const auto [next, ec] = std::from_chars(p, end, value);
	// out is not touched on this path, which is what lets callers preset defaults.
	if (ec == std::errc::invalid_argument)
		return nullptr;
	// On a range error from_chars leaves value unset but still moves next past the number, so p to
	// next is the text OutOfRange has to judge.
	out = ec == std::errc::result_out_of_range ? OutOfRange(p, next) : value;
	return next;
}

// Numbers separated by single commas ("%f,%f,..."), read into out until the
// first that does not match; the rest of out keeps its values.
void ScanFloats(const char* p, const char* end, float* out, int count)
{
	// With count 3, "1,2" sets two numbers and leaves the third. White space may follow a comma
	// but not precede it: "1, 2" gives both numbers, "1 ,2" only the first.
	for (int i = 0; i < count; ++i) {
		if (i > 0) {
			if (p == end || *p != ',')
				return;
			++p;
		}
		if (!(p = ScanFloat(p, end, out[i])))
			return;
	}
}

void ReadTriple(const char* text, EntityPersist::Point& point)
{
	// Writes through &point.x as an array of three, relying on x, y and z lying next to each other
	// in the vector. A missing attribute or a short text keeps the components already there;
	// unlike ReadPoint, a missing z does not become kNoZ.
	if (text)
		ScanFloats(text, text + strlen(text), &point.x, 3);
}

void ReadQuadruple(const char* text, float* values)
{
	// values must have room for four floats; those the text does not reach keep what the caller
	// put there.
	if (text)
		ScanFloats(text, text + strlen(text), values, 4);
}

// x and y, then z after the second comma; a point given with two numbers
// has no z. A text without a comma gives nothing.
void ReadPoint(const char* text, const char* end, EntityPersist::Point& point)
{
	const char* first = static_cast<const char*>(memchr(text, ',', size_t(end - text)));
	if (!first)
		return;
	ScanFloats(text, end, &point.x, 2);
	// z is found by its comma, not by where the scan of x and y stopped, so in "1,?,3" y keeps its
	// value and z is still 3. "10,20" gives z = kNoZ, "10,20,30" gives 30.
	if (const char* second = static_cast<const char*>(memchr(first + 1, ',', size_t(end - first - 1))))
		ScanFloat(second + 1, end, point.z);
	else
		point.z = kNoZ;
}

void ReadCentreForm(const char* text, EntityPersist::Point& point)
{
	// A missing attribute leaves the point as it was, but a value with two numbers marks it as
	// having no z.
	if (text)
		ReadPoint(text, text + strlen(text), point);
}

// The integer's 32-bit pattern: "4294967295" and "-1" are both 0xFFFFFFFF.
uint32_t ReadBitPattern(const char* text)
{
	// Read in 64 bits first because 4294967295 exceeds a signed 32-bit integer; the cast then
	// keeps the low 32 bits.
	return text ? uint32_t(uint64_t(strtoll(text, nullptr, 10))) : 0;
}

const char* Attribute(MOR::IXmlElement* element, MOR::StrID name) { return element->FindAttribute(name); }

bool IsNonEmpty(const char* text) { return text && *text; }

} // namespace

// --- Names and texts -------------------------------------------------------------------

bool SurfaceTypeFromName(const char* name, int32_t* number)
{
	if (!name)
		return false;
	// Numbers without a name are skipped, so no text can select them. On failure number is left
	// alone, which the surf_hash branch of OnElementStart uses for its default.
	for (int32_t type = 0; type < kSurfaceTypeCount; ++type)
		if (!SurfaceTypeNames[type].IsEmpty() && EqualNoCase(SurfaceTypeNames[type].Text(), name)) {
			*number = type;
			return true;
		}
	return false;
}

int32_t ColliderKindFromName(const std::string& name)
{
	// The result is the position plus one, so this list and the one in ColliderKindName must keep
	// the same order for a kind to survive being written and read back.
	static constexpr const char* kKinds[] = {"aabb", "obb", "sphere", "capsule", "mesh"};
	for (int32_t i = 0; i < 5; ++i)
		if (name == kKinds[i])
			return i + 1;
	return 0;
}

const char* ColliderKindName(int32_t kind)
{
	static constexpr const char* kKinds[] = {"aabb", "obb", "sphere", "capsule", "mesh"};
	// The range test guards the index. "none" is not in the list of ColliderKindFromName, so it
	// reads back as 0.
	return kind >= 1 && kind <= 5 ? kKinds[kind - 1] : "none";
}

uint32_t ParseColliderMask(const std::string& mask)
{
	// Only the empty text means the default. A text with no known letter, such as "x", yields 0, a
	// mask without bits.
	if (mask.empty())
		return cmDefaultObject;
	uint32_t bits = 0;
	for (char c : mask) {
		switch (c) {
		case 'T': bits |= cmTerrain; break;
		case 'P': bits |= cmPassability; break;
		case 'V': bits |= cmVisibility; break;
		case 'S': bits |= cmObstruction; break;
		case 'A': bits |= cmActionCamera; break;
		case 'I': bits |= cmInteraction; break;
		default: break;
		}
	}
	return bits;
}

namespace {

void AppendPointList(std::vector<EntityPersist::Point>& points, const char* text)
{
	if (!text)
		return;
	const char* end = text + strlen(text);
	// One more than the number of semicolons, an upper bound used only to reserve: "1,2;3,4;"
	// counts three parts but yields two points.
	size_t parts = 1;
	for (const char* p = text; (p = static_cast<const char*>(memchr(p, ';', size_t(end - p)))); ++p)
		++parts;
	points.reserve(points.size() + parts);
	// "1,2;;3,4,5" gives (1, 2, kNoZ), skips the empty middle part for want of a comma, and gives
	// (3, 4, 5). After the last part the pointer passes end and the loop stops.
	for (const char* part = text; part < end;) {
		const char* stop = static_cast<const char*>(memchr(part, ';', size_t(end - part)));
		if (!stop)
			stop = end;
		if (memchr(part, ',', size_t(stop - part))) {
			// Starting from zero makes unreadable coordinates 0: the part ",5" still counts as a
			// point and becomes (0, 0, kNoZ), since scanning stops at the missing x.
			EntityPersist::Point point{0, 0, 0};
			ReadPoint(part, stop, point);
			points.push_back(point);
		}
		part = stop + 1;
	}
}

} // namespace

void ParsePointList(std::vector<EntityPersist::Point>& points, const char* text)
{
	// Clearing comes first, so a null text leaves an empty list. The collider_tri branch calls
	// AppendPointList directly because its points must accumulate.
	points.clear();
	AppendPointList(points, text);
}

bool LessNameCommonFirst(MOR::StrID a, MOR::StrID b)
{
	auto common = [](const char* name) {
		static constexpr char kCommon[] = "common";
		// Stops at the first mismatch, the terminator included, so a name shorter than six letters
		// is not read past its end.
		for (int i = 0; i < 6; ++i)
			if (AsciiLower(name[i]) != kCommon[i])
				return false;
		return true;
	};
	const char* ta = a.Text();
	const char* tb = b.Text();
	const bool ca = common(ta), cb = common(tb);
	// When just one name is common, a comes first exactly if it is that one. "Common_b" therefore
	// precedes "abc", while two common names fall through to the byte comparison.
	if (ca != cb)
		return ca;
	return strcmp(ta, tb) < 0; // unsigned bytes
}

void NormalizeSpotName(std::string& name)
{
	// Everything is lowered first and the first character raised afterwards. A first character
	// that is no letter stays: "_SPOT" becomes "_spot".
	for (char& c : name)
		c = AsciiLower(c);
	if (!name.empty())
		name[0] = AsciiUpper(name[0]);
}

// --- Definitions -------------------------------------------------------------------------

EntityPersist::LodDef& EntityPersist::MeshDef::DefaultLod()
{
	for (LodDef& lod : m_lods)
		if (lod.m_idx == 0)
			return lod;
	// A new LodDef has idx 0, so the next call finds this one. The insertion shifts the list and
	// may reallocate it, so references to other LODs of this mesh do not survive the call.
	return *m_lods.insert(m_lods.begin(), LodDef{});
}

EntityPersist::MeshDef* EntityPersist::FindMeshDef(const std::string& id)
{
	// The returned pointer refers into m_meshes and goes stale once that list grows.
	for (MeshDef& mesh : m_meshes)
		if (mesh.m_id == id)
			return &mesh;
	return nullptr;
}

// The comparison is exact, which works for spots read from a file because NormalizeSpotName has
// already turned "ORIGIN" into "Origin". The added spot keeps the defaults, position zero and
// scale 100, and a second call adds nothing.
void EntityPersist::AddOriginSpots()
{
	for (MeshDef& mesh : m_meshes) {
		bool has = false;
		for (const AttachDef& attach : mesh.m_attaches)
			has = has || attach.m_name == "Origin";
		if (!has) {
			AttachDef origin;
			origin.m_name = "Origin";
			mesh.m_attaches.push_back(std::move(origin));
		}
	}
}

// --- Loading -----------------------------------------------------------------------------

const char* EntityPersist::LoadFile(const char* path)
{
	// A path that no mount has is a failure: an empty definition taken for
	// a loaded one would be built over the entity it should reload.
	bool exists = false;
	// The order matters: exists is looked at only after FileExists has run. An error from that
	// query is also reported as kFileNotFound.
	if (!path || !*path || FS::FileExists(path, &exists) || !exists)
		return FS::kFileNotFound;
	MOR::RCPtr<MOR::IBlock> block;
	if (const char* error = FS::OpenFile(block, path, FS::ofRead))
		return error;
	return LoadBlock(std::move(block), path);
}

// Only the nesting flags are reset, not the records, so a second load into the same object appends
// its states, meshes, masks and inherits to those already there.
const char* EntityPersist::LoadBlock(MOR::RCPtr<MOR::IBlock> block, const char* path)
{
	// The nesting flags are not a stack; what a broken file left set must not
	// place the elements of the next one.
	m_inState = m_inMesh = m_inAnimMask = m_inLod = m_surfValid = false;
	MOR::RCPtr<MOR::IXmlParser> parser = MOR::CreateXmlParser();
	if (!parser)
		return MOR::kAllocationError;
	// Parsing drives OnElementStart and OnElementEnd on this object. An error returns before the
	// path and name fallbacks below are applied.
	if (const char* error = parser->Parse(std::move(block), this))
		return error;
	if (!path)
		path = "";
	// Has to follow the parse, since the root entity element overwrites both m_path and m_name.
	if (m_path.empty())
		m_path = path;
	if (m_name.empty()) {
		const char* base = path;
		for (const char* p = path; *p; ++p)
			if (*p == '/' || *p == '\\')
				base = p + 1;
		// "Entities/oak.old.ent" gives "oak": the name starts after the last slash of either kind
		// and ends at the first dot.
		m_name.assign(base, strcspn(base, "."));
	}
	return nullptr;
}

EntityPersist::StateDef& EntityPersist::TargetState()
{
	// Inside a state this is the one opened last. Elsewhere it is m_root, also inside a mesh
	// description, so callers that care check m_inMesh first.
	return m_inState && !m_states.empty() ? m_states.back() : m_root;
}

EntityPersist::LodDef* EntityPersist::TargetLod()
{
	if (!m_inMesh || m_meshes.empty())
		return nullptr;
	MeshDef& mesh = m_meshes.back();
	// Merely asking for the target outside a lod element can create the idx 0 LOD.
	if (!m_inLod)
		return &mesh.DefaultLod();
	// The list can be empty although m_inLod is set, when a mesh description begins inside a lod
	// that belongs to no mesh.
	return mesh.m_lods.empty() ? nullptr : &mesh.m_lods.back();
}

// Elements are placed by the nesting flags, which this method sets and OnElementEnd clears, and by
// the last record of each list. Records are appended at the start tag and filled in place by the
// elements inside; colliders and surfaces are instead gathered in members and stored at their end
// tag.
const char* EntityPersist::OnElementStart(MOR::IXmlElement* element)
{
	const MOR::StrID name = element->GetNameID();
	const Vocabulary& n = kNames;
	// Taken before the branches run. The mesh_description branch grows m_meshes and can leave this
	// pointer dangling, so that branch must not use it.
	MeshDef* mesh = m_inMesh && !m_meshes.empty() ? &m_meshes.back() : nullptr;

	if (name == n.entity) {
		// Only the root element names the definition; an entity element further in changes
		// nothing.
		if (!element->GetParent()) {
			m_path = element->GetAttributeString(n.path);
			m_name = element->GetAttributeString(n.name);
		}
	} else if (name == n.inherit) {
		m_inherits.push_back({element->GetAttributeString(n.entity), element->GetAttributeString(n.meshRef)});
	} else if (name == n.state) {
		m_states.emplace_back().m_id = element->GetAttributeString(n.id);
		m_inState = true;
	} else if (name == n.meshDescription) {
		m_meshes.emplace_back().m_id = element->GetAttributeString(n.id);
		m_inMesh = true;
	} else if (name == n.lod) {
		if (mesh) {
			LodDef& lod = mesh->m_lods.emplace_back();
			lod.m_idx = element->GetAttributeInt(n.idx);
			lod.m_distance = element->GetAttributeInt(n.distance);
		}
		// Set even without a mesh, so that a box in such a stray lod is dropped and not taken for
		// the box of a state.
		m_inLod = true;
	} else if (name == n.mesh || name == n.material) {
		if (LodDef* lod = TargetLod())
			(name == n.mesh ? lod->m_mesh : lod->m_material) = element->GetAttributeString(n.file);
	} else if (name == n.src) {
		// A state wins over a mesh description when both are open. Outside both, TargetLod gives
		// null and the element is ignored.
		if (m_inState && !m_states.empty())
			m_states.back().m_src = element->GetAttributeString(n.file);
		else if (LodDef* lod = TargetLod())
			lod->m_src = element->GetAttributeString(n.file);
	} else if (name == n.meshRef) {
		if (m_inState && !m_states.empty())
			m_states.back().m_meshRef = element->GetAttributeString(n.ref);
	} else if (name == n.anim) {
		StateDef& state = TargetState();
		// A second anim element without a file keeps the earlier file name, but its other
		// attributes replace the earlier ones.
		if (const char* file = Attribute(element, n.file))
			state.m_animFile = file;
		state.m_duration = element->GetAttributeInt(n.duration);
		// Testing for the attribute keeps a moment at time 0 distinct from no moment at all.
		state.m_actionMoment = Attribute(element, n.actionMoment) ? element->GetAttributeInt(n.actionMoment) : -1;
		state.m_looping = element->GetAttributeInt(n.looping) != 0;
		state.m_compensate = element->GetAttributeString(n.compensate);
	} else if (name == n.step) {
		StateDef& state = TargetState();
		// Zero, negative and NaN lengths fail the test and leave the stored length as it is.
		if (const float length = element->GetAttributeFloat(n.length); length > 0)
			state.m_stepLength = length;
		if (const char* vector = Attribute(element, n.vector); IsNonEmpty(vector))
			ReadTriple(vector, state.m_stepVector);
		// The axis starts as (0, 0, 1), and a short text changes only its first components: "1,0"
		// gives (1, 0, 1).
		if (const char* axis = Attribute(element, n.axis); IsNonEmpty(axis))
			ReadTriple(axis, state.m_stepAxis);
		state.m_stepAngle = element->GetAttributeFloat(n.angle);
	} else if (name == n.bsphere) {
		Point* centre;
		float* radius;
		if (m_inMesh) {
			LodDef* lod = TargetLod();
			if (!lod)
				return nullptr;
			centre = &lod->m_bsphereCenter;
			radius = &lod->m_bsphereRadius;
		} else {
			StateDef& state = TargetState();
			// Only states record that a sphere was given; a LOD has no such flag.
			state.m_flags |= sfBSphere;
			centre = &state.m_bsphereCenter;
			radius = &state.m_bsphereRadius;
		}
		// Centre and radius are separate fields, so they pass through one array. It is preloaded
		// with the current values so that "1,2" changes x and y only.
		float values[4] = {centre->x, centre->y, centre->z, *radius};
		ReadQuadruple(Attribute(element, n.value), values);
		*centre = {values[0], values[1], values[2]};
		*radius = values[3];
	} else if (name == n.box) {
		Point *min, *max;
		if (m_inMesh || m_inLod) {
			// A lod outside every mesh description has no LOD to address.
			LodDef* lod = TargetLod();
			if (!lod)
				return nullptr;
			min = &lod->m_boxMin;
			max = &lod->m_boxMax;
		} else {
			StateDef& state = TargetState();
			state.m_flags |= sfBox;
			min = &state.m_boxMin;
			max = &state.m_boxMax;
		}
		ReadTriple(Attribute(element, n.min), *min);
		ReadTriple(Attribute(element, n.max), *max);
	} else if (name == n.moment) {
		if (m_inState && !m_states.empty())
			m_states.back().m_moments.push_back(
				{element->GetAttributeString(n.id), element->GetAttributeInt(n.time)});
	} else if (name == n.attach) {
		if (!mesh)
			return nullptr;
		AttachDef& attach = mesh->m_attaches.emplace_back();
		if (const char* text = Attribute(element, n.name)) {
			attach.m_name = text;
			NormalizeSpotName(attach.m_name);
		}
		if (const char* text = Attribute(element, n.bone))
			attach.m_bone = text;
		if (const char* text = Attribute(element, n.spotNote))
			attach.m_note = text;
		if (const char* text = Attribute(element, n.spotScale)) {
			// A decimal point marks a factor, its absence a percentage: "1.5" and "150" both give
			// 150, but "1" means one percent.
			if (strchr(text, '.')) {
				const float scale = element->GetAttributeFloat(n.spotScale) * 100;
				// The negated test also catches NaN, so NaN, negative values and anything under
				// one percent become 0. The upper bound comes before the cast because converting a
				// float of 2^31 or more to int32_t is undefined.
				attach.m_scale = !(scale >= 1) ? 0 : scale >= 2147483648.0f ? INT32_MAX : int32_t(scale);
			} else {
				attach.m_scale = element->GetAttributeInt(n.spotScale);
			}
		}
		ReadTriple(Attribute(element, n.spotPos), attach.m_pos);
		ReadQuadruple(Attribute(element, n.spotRot), &attach.m_rot.x);
	} else if (name == n.collider) {
		// Every collider starts afresh: fields of a previous collider would
		// go into the surface hash and change it when a resave sorts them.
		m_collider = ColliderDef{};
		// The kind must be known first, as it decides which attributes are read. An unrecognised
		// kind is 0: it takes only the mask, yet the collider is still stored at its end tag.
		m_collider.m_kind = ColliderKindFromName(element->GetAttributeString(n.kind));
		m_collider.m_mask = element->GetAttributeString(n.mask);
		const uint32_t kind = uint32_t(m_collider.m_kind);
		// Relies on the kinds from ckBox to ckCapsule being consecutive; 0 and ckMesh fall outside
		// and get no centre.
		if (kind >= ckBox && kind <= ckCapsule)
			ReadCentreForm(Attribute(element, n.center), m_collider.m_center);
		if (kind == ckBox || kind == ckObb || kind == ckCapsule)
			ReadCentreForm(Attribute(element, n.extent), m_collider.m_extent);
		if (kind == ckObb)
			ReadQuadruple(Attribute(element, n.rot), &m_collider.m_rot.x);
		if (kind == ckSphere || kind == ckCapsule)
			m_collider.m_radius = element->GetAttributeFloat(n.radius);
		if (kind == ckMesh)
			m_collider.m_flags = element->GetAttributeString(n.flags);
	} else if (name == n.colliderTri) {
		// Several collider_tri elements fill one list, and the grouping into threes runs across
		// their borders.
		AppendPointList(m_collider.m_triPoints, Attribute(element, n.points));
	} else if (name == n.surf) {
		m_surfValid = false;
		m_surfPoints.clear();
		// A failed lookup leaves the previous surface's number in m_surfType, so that number
		// counts only while m_surfValid is true. A surface of missing or unknown type is discarded
		// at its end tag.
		if (const char* type = Attribute(element, n.type); IsNonEmpty(type))
			m_surfValid = SurfaceTypeFromName(type, &m_surfType);
		if (const char* points = Attribute(element, n.points); IsNonEmpty(points))
			ParsePointList(m_surfPoints, points);
		m_surfName = element->GetAttributeString(n.name);
	} else if (name == n.surfHash) {
		const char* type = Attribute(element, n.type);
		// A road hash in the file is not kept, and on its own it does not set sfSurfHashes.
		if (type && EqualNoCase(type, "road"))
			return nullptr;
		int32_t number = 3; // "blockpass", for a missing or unknown type
		// Leaves 3 in place on failure, so number stays within 0..17 and is a valid index into the
		// hash array.
		SurfaceTypeFromName(type, &number);
		const uint32_t value = ReadBitPattern(Attribute(element, n.value));
		// An open mesh description takes the hash even inside a state. A repeated type overwrites
		// the earlier value.
		if (mesh) {
			mesh->m_surfHashes[size_t(number)] = value;
		} else {
			StateDef& state = TargetState();
			state.m_surfHashes[size_t(number)] = value;
			state.m_flags |= sfSurfHashes;
		}
	} else if (name == n.animMask) {
		m_animMasks.emplace_back().m_id = element->GetAttributeString(n.id);
		m_inAnimMask = true;
	} else if (name == n.bone) {
		// The same name is an attribute of attach; as an element it counts only inside an
		// anim_mask.
		if (m_inAnimMask && !m_animMasks.empty())
			m_animMasks.back().m_bones.push_back({element->GetAttributeString(n.id), element->GetAttributeInt(n.weight)});
	}
	return nullptr;
}

const char* EntityPersist::OnElementEnd(MOR::IXmlElement* element)
{
	const MOR::StrID name = element->GetNameID();
	const Vocabulary& n = kNames;
	// The flags hold no depth: once a state nested in another closes, the remaining elements of
	// the outer one go to m_root.
	if (name == n.state) {
		m_inState = false;
	} else if (name == n.meshDescription) {
		m_inMesh = false;
	} else if (name == n.animMask) {
		m_inAnimMask = false;
	} else if (name == n.lod) {
		m_inLod = false;
	} else if (name == n.collider) {
		if (m_inMesh && !m_meshes.empty()) {
			// Only whole triangles.
			std::vector<Point>& points = m_collider.m_triPoints;
			// Seven points become six; the incomplete last triangle is cut off before the collider
			// is stored.
			points.resize(points.size() - points.size() % 3);
			m_meshes.back().m_colliders.push_back(std::move(m_collider));
		}
		// Gives the moved-from collider defined contents again, and also drops one that stood
		// outside every mesh description.
		m_collider = ColliderDef{};
	} else if (name == n.surf) {
		// Needs a known type and an open mesh description, but not points: a surface without them
		// is stored with an empty list.
		if (m_surfValid && m_inMesh && !m_meshes.empty())
			m_meshes.back().m_surfaces.push_back({std::move(m_surfPoints), m_surfType, std::move(m_surfName)});
		m_surfValid = false;
		m_surfPoints.clear();
		m_surfName.clear();
	}
	return nullptr;
}

} // namespace VEX
