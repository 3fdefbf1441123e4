// Writing entity definitions back as entity XML in normal form, and the
// resave of every entity file (module geEntity).
#include <algorithm>
#include <charconv>
#include <cstring>

#include "MOR/core/crDebug.h"
#include "MOR/fs/fsFileOps.h"
#include "MOR/fs/fsPath.h"
#include "VEX/collision/geCollision.h"
#include "VEX/entities/geEntityPersist.h"

namespace VEX {

namespace {

using Point = EntityPersist::Point;

// Appends v as "%.<decimals>f" writes it in the C locale.
void AppendFixed(std::string& out, float v, int decimals)
{
	// The largest float has 39 digits before the point, so with a sign, the point and six decimals
	// the text takes 47 characters at most. std::to_chars sets no terminator, so the end comes
	// from written.ptr.
	char text[64];
	const auto written = std::to_chars(text, text + sizeof text, double(v), std::chars_format::fixed, decimals);
	out.append(text, written.ptr);
}

// Numbers joined by commas, each with the given decimals.
std::string FormatNumbers(std::initializer_list<float> values, int decimals, int lastDecimals)
{
	std::string text;
	size_t i = 0;
	for (float v : values) {
		if (i)
			text += ',';
		// i is raised before the comparison, so only the last value gets lastDecimals. With 6 and
		// 4, the values 0, 0, 0.5, 1 become "0.000000,0.000000,0.500000,1.0000".
		AppendFixed(text, v, ++i == values.size() ? lastDecimals : decimals);
	}
	return text;
}

std::string FormatTriple(const Point& p) { return FormatNumbers({p.x, p.y, p.z}, 3, 3); }

// The caller decides about z, so that a list can keep the same number of coordinates for all its
// points.
void AppendPoint(std::string& out, const Point& p, bool withZ)
{
	AppendFixed(out, p.x, 3);
	out += ',';
	AppendFixed(out, p.y, 3);
	if (withZ) {
		out += ',';
		AppendFixed(out, p.z, 3);
	}
}

// An exact test with no tolerance: 0.0001 counts as set, although three decimals write it as
// 0.000.
bool IsZero(const Point& p) { return p.x == 0 && p.y == 0 && p.z == 0; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

// A string that has ended reads as 0, so a prefix sorts first: "ab" against "ABC" gives 0 - 'c',
// which is negative. The loop ends at the first difference or when both strings have ended. The
// uint8_t casts keep bytes above 127 positive.
int CompareNoCase(const std::string& a, const std::string& b)
{
	for (size_t i = 0;; ++i) {
		const int ca = i < a.size() ? uint8_t(AsciiLower(a[i])) : 0;
		const int cb = i < b.size() ? uint8_t(AsciiLower(b[i])) : 0;
		if (ca != cb || !ca)
			return ca - cb;
	}
}

// The Z-order of points: whole numbers offset to unsigned keys, compared
// four bits of x, y and z at a time from the top, then one bit further at a
// time.
uint32_t ZKey(float v)
{
	// Converting a float outside int32 is undefined, so such values become INT32_MIN. NaN fails
	// both comparisons and ends there too. Fractions are dropped: 1.2 and 1.9 share a key.
	const int32_t i = v >= -2147483648.0f && v < 2147483648.0f ? int32_t(v) : INT32_MIN;
	return uint32_t(i) + 0x80000000u;
}

// True when a stands before b. For a = (1,0,0) and b = (0,2,0) the mask 0x1E is the first to show
// a difference: x gives 0 and 0, y gives 0 and 2, so a comes first although its x is larger.
bool ZLess(const Point& a, const Point& b)
{
	const uint32_t ka[3] = {ZKey(a.x), ZKey(a.y), ZKey(a.z)};
	const uint32_t kb[3] = {ZKey(b.x), ZKey(b.y), ZKey(b.z)};
	for (uint32_t m = 0xF0000000u; m; m >>= 1)
		for (int c = 0; c < 3; ++c)
			if ((ka[c] & m) != (kb[c] & m))
				return (ka[c] & m) < (kb[c] & m);
	// Points with equal whole parts are equivalent, and the stable sorts that use this leave them
	// in the order they had.
	return false;
}

// The sums of a surface's first three points, its place among surfaces of
// its type.
Point SurfaceSortKey(const EntityPersist::SurfaceDef& surface)
{
	// A surface without points keeps the key (0,0,0). The first point is assigned rather than
	// added, so a surface of one point has exactly that point as its key.
	Point sum{0, 0, 0};
	for (size_t i = 0; i < 3 && i < surface.m_points.size(); ++i)
		sum = i ? sum + surface.m_points[i] : surface.m_points[i];
	return sum;
}

// Sorts pointers and leaves the list itself in its order. The pointers lead into the list, so it
// must not grow or shrink while they are in use; the items may be changed through them, as
// WriteState does with its moments.
template <class T, class Less>
std::vector<T*> SortedRefs(std::vector<T>& list, Less less)
{
	std::vector<T*> refs;
	refs.reserve(list.size());
	for (T& item : list)
		refs.push_back(&item);
	std::stable_sort(refs.begin(), refs.end(), [&](const T* a, const T* b) { return less(*a, *b); });
	return refs;
}

// An empty file name writes no element at all, so callers can pass optional names unchecked.
void WriteFileChild(MOR::IXmlWriter& out, const char* element, const std::string& file)
{
	if (file.empty())
		return;
	out.BeginElement(element);
	out.WriteAttribute("file", file.c_str());
	out.EndElement();
}

void WriteBSphere(MOR::IXmlWriter& out, const Point& centre, float radius)
{
	out.BeginElement("bsphere");
	out.WriteAttribute("value", FormatNumbers({centre.x, centre.y, centre.z, radius}, 3, 3).c_str());
	out.EndElement();
}

void WriteBox(MOR::IXmlWriter& out, const Point& min, const Point& max)
{
	out.BeginElement("box");
	out.WriteAttribute("min", FormatTriple(min).c_str());
	out.WriteAttribute("max", FormatTriple(max).c_str());
	out.EndElement();
}

} // namespace

// A z equal to kNoZ marks a flat point and is left out: (1, 2, kNoZ) becomes "1.000,2.000", while
// a z of 0 is written as a third number.
std::string FormatPoint(const Point& p)
{
	std::string text;
	AppendPoint(text, p, p.z != kNoZ);
	return text;
}

std::string FormatPointList(const Point* points, size_t count)
{
	// One point with a z gives every point of the list three numbers; a kNoZ among them is then
	// written as its number. Only a list that is flat throughout is written in pairs. An empty
	// list gives an empty text.
	const bool withZ = std::any_of(points, points + count, [](const Point& p) { return p.z != kNoZ; });
	std::string text;
	for (size_t i = 0; i < count; ++i) {
		if (i)
			text += ';';
		AppendPoint(text, points[i], withZ);
	}
	return text;
}

// The body of a state, or of the root state (the elements that stand outside
// every state). What the builder reads is kept whenever it is set, also
// without an animation.
void EntityPersist::WriteState(MOR::IXmlWriter& out, StateDef& state, bool root)
{
	// The root state has no src, mesh reference, surfaces or moments; the other elements below are
	// shared by both forms.
	if (!root) {
		WriteFileChild(out, "src", state.m_src);
		// A mesh reference and surfaces of the state's own are alternatives: when the reference is
		// set, m_surfaces is not written.
		if (!state.m_meshRef.empty()) {
			out.BeginElement("mesh_ref");
			out.WriteAttribute("ref", state.m_meshRef.c_str());
			out.EndElement();
		} else {
			WriteSurfaces(out, state.m_surfaces, FindMeshDef(state.m_meshRef));
		}
	}
	// An action moment of -1 means unset, so 0 is a real value and is written. Any single field
	// that is set brings in the element, and duration then always goes with it: looping alone
	// gives duration 0 and looping 1.
	if (!state.m_animFile.empty() || state.m_duration != 0 || state.m_actionMoment != -1 || state.m_looping ||
		!state.m_compensate.empty()) {
		out.BeginElement("anim");
		if (!state.m_animFile.empty())
			out.WriteAttribute("file", state.m_animFile.c_str());
		if (!state.m_compensate.empty())
			out.WriteAttribute("compensate", state.m_compensate.c_str());
		out.WriteAttribute("duration", state.m_duration);
		if (state.m_actionMoment != -1)
			out.WriteAttribute("action_moment", state.m_actionMoment);
		if (state.m_looping)
			out.WriteAttribute("looping", int32_t(1));
		out.EndElement();
	}
	// The flag keeps a sphere whose values are all zero, and the value tests keep one that was set
	// without the flag. The box below follows the same rule.
	if ((state.m_flags & sfBSphere) || !IsZero(state.m_bsphereCenter) || state.m_bsphereRadius > 0)
		WriteBSphere(out, state.m_bsphereCenter, state.m_bsphereRadius);
	if ((state.m_flags & sfBox) || !IsZero(state.m_boxMin) || !IsZero(state.m_boxMax))
		WriteBox(out, state.m_boxMin, state.m_boxMax);
	if (!root) {
		// This sorts the definition's own list, so writing changes the order in memory. Time
		// decides first, then the id without regard to case.
		std::stable_sort(state.m_moments.begin(), state.m_moments.end(), [](const MomentDef& a, const MomentDef& b) {
			return a.m_time != b.m_time ? a.m_time < b.m_time : CompareNoCase(a.m_id, b.m_id) < 0;
		});
		for (const MomentDef& moment : state.m_moments) {
			out.BeginElement("moment");
			out.WriteAttribute("id", moment.m_id.c_str());
			out.WriteAttribute("time", moment.m_time);
			out.EndElement();
		}
	}
	// The axis (0,0,1) is the default, so it alone does not call for an element. Once one field
	// differs, all four attributes are written.
	if (state.m_stepLength > 0 || !IsZero(state.m_stepVector) || state.m_stepAngle != 0 ||
		state.m_stepAxis != Point{0, 0, 1}) {
		out.BeginElement("step");
		out.WriteAttribute("length", state.m_stepLength);
		out.WriteAttribute("vector", FormatTriple(state.m_stepVector).c_str());
		out.WriteAttribute("axis", FormatTriple(state.m_stepAxis).c_str());
		out.WriteAttribute("angle", state.m_stepAngle);
		out.EndElement();
	}
}

void EntityPersist::WriteLods(MOR::IXmlWriter& out, std::vector<LodDef>& lods)
{
	// The casts compare as unsigned, which puts negative numbers last: an idx of -1 counts as
	// 4294967295 and follows 0, 1 and 2. The list is sorted in place.
	std::stable_sort(lods.begin(), lods.end(), [](const LodDef& a, const LodDef& b) {
		if (a.m_idx != b.m_idx)
			return uint32_t(a.m_idx) < uint32_t(b.m_idx);
		return uint32_t(a.m_distance) < uint32_t(b.m_distance);
	});
	for (const LodDef& lod : lods) {
		out.BeginElement("lod");
		out.WriteAttribute("idx", lod.m_idx);
		out.WriteAttribute("distance", lod.m_distance);
		WriteFileChild(out, "mesh", lod.m_mesh);
		WriteFileChild(out, "material", lod.m_material);
		// A lod has no flags to consult, so a sphere or box of zeros is left out here, unlike in
		// WriteState.
		if (!IsZero(lod.m_bsphereCenter) || lod.m_bsphereRadius > 0)
			WriteBSphere(out, lod.m_bsphereCenter, lod.m_bsphereRadius);
		if (!IsZero(lod.m_boxMin) || !IsZero(lod.m_boxMax))
			WriteBox(out, lod.m_boxMin, lod.m_boxMax);
		WriteFileChild(out, "src", lod.m_src);
		out.EndElement();
	}
}

void EntityPersist::WriteAttaches(MOR::IXmlWriter& out, std::vector<AttachDef>& attaches)
{
	// Attaches are written in the order they stand in, not sorted like lods, colliders and
	// surfaces. The normalized name stays in the definition after the write.
	for (AttachDef& attach : attaches) {
		NormalizeSpotName(attach.m_name);
		out.BeginElement("attach");
		if (!attach.m_name.empty())
			out.WriteAttribute("name", attach.m_name.c_str());
		if (!attach.m_bone.empty())
			out.WriteAttribute("bone", attach.m_bone.c_str());
		if (!attach.m_note.empty())
			out.WriteAttribute("spot_note", attach.m_note.c_str());
		// Unset is x 0, y 0 and kNoZ together. A spot at (0,0,0) is therefore written, as
		// "0.000,0.000,0.000".
		if (!(attach.m_pos.x == 0 && attach.m_pos.y == 0 && attach.m_pos.z == kNoZ))
			out.WriteAttribute("spot_pos", FormatTriple(attach.m_pos).c_str());
		// A w of 0 stands for no rotation, whatever x, y and z hold.
		if (attach.m_rot.w != 0)
			out.WriteAttribute("spot_rot",
				FormatNumbers({attach.m_rot.x, attach.m_rot.y, attach.m_rot.z, attach.m_rot.w}, 6, 4).c_str());
		// 100 is the default scale and is left out.
		if (attach.m_scale != 100)
			out.WriteAttribute("spot_scale", attach.m_scale);
		out.EndElement();
	}
}

void EntityPersist::WriteColliders(MOR::IXmlWriter& out, std::vector<ColliderDef>& colliders)
{
	std::stable_sort(colliders.begin(), colliders.end(), [](const ColliderDef& a, const ColliderDef& b) {
		if (a.m_kind != b.m_kind)
			return a.m_kind < b.m_kind;
		if (a.m_mask != b.m_mask)
			return a.m_mask < b.m_mask;
		// Mesh colliders of equal mask compare as equal here, so the stable sort keeps their
		// order; the other kinds are placed by their centre.
		return a.m_kind != ckMesh && ZLess(a.m_center, b.m_center);
	});
	for (const ColliderDef& c : colliders) {
		out.BeginElement("collider");
		out.WriteAttribute("kind", ColliderKindName(c.m_kind));
		if (!c.m_mask.empty())
			out.WriteAttribute("mask", c.m_mask.c_str());
		// Each kind writes just the fields listed for it, so values left in other fields of the
		// definition do not reach the file.
		switch (c.m_kind) {
		case ckBox:
		case ckObb:
		case ckCapsule:
			out.WriteAttribute("center", FormatPoint(c.m_center).c_str());
			out.WriteAttribute("extent", FormatPoint(c.m_extent).c_str());
			if (c.m_kind == ckObb)
				out.WriteAttribute("rot", FormatNumbers({c.m_rot.x, c.m_rot.y, c.m_rot.z, c.m_rot.w}, 3, 3).c_str());
			if (c.m_kind == ckCapsule)
				out.WriteAttribute("radius", FormatNumbers({c.m_radius}, 3, 3).c_str());
			break;
		case ckSphere:
			out.WriteAttribute("center", FormatPoint(c.m_center).c_str());
			out.WriteAttribute("radius", FormatNumbers({c.m_radius}, 3, 3).c_str());
			break;
		case ckMesh:
			out.WriteAttribute("flags", c.m_flags.c_str());
			// Whole triangles only: a last incomplete one has no form.
			for (size_t i = 0; i + 3 <= c.m_triPoints.size(); i += 3) {
				out.BeginElement("collider_tri");
				// The points are formatted one triangle at a time, so whether z is written is
				// decided for each triangle by itself.
				out.WriteAttribute("points", FormatPointList(&c.m_triPoints[i], 3).c_str());
				out.EndElement();
			}
			break;
		default:
			break;
		}
		out.EndElement();
	}
}

void EntityPersist::WriteSurfaces(MOR::IXmlWriter& out, std::vector<SurfaceDef>& surfaces, const MeshDef* mesh)
{
	// Sorting comes first, so the elements and CalcSurfaceHashes below both see the surfaces in
	// the same order.
	std::stable_sort(surfaces.begin(), surfaces.end(), [](const SurfaceDef& a, const SurfaceDef& b) {
		if (a.m_type != b.m_type)
			return a.m_type < b.m_type;
		return ZLess(SurfaceSortKey(a), SurfaceSortKey(b));
	});
	for (const SurfaceDef& surface : surfaces) {
		out.BeginElement("surf");
		// A type outside the table, or one without a name, leaves out the attribute but keeps the
		// surface. The range test must stand before the table is indexed.
		if (surface.m_type >= 0 && surface.m_type < kSurfaceTypeCount && !SurfaceTypeNames[size_t(surface.m_type)].IsEmpty())
			out.WriteAttribute("type", SurfaceTypeNames[size_t(surface.m_type)].Text());
		if (!surface.m_name.empty())
			out.WriteAttribute("name", surface.m_name.c_str());
		if (!surface.m_points.empty())
			out.WriteAttribute("points", FormatPointList(surface.m_points.data(), surface.m_points.size()).c_str());
		out.EndElement();
	}
	if (surfaces.empty())
		return;
	// The hashes start at zero, and a type whose hash is still zero afterwards gets no element.
	SurfaceHashes hashes{};
	CalcSurfaceHashes(surfaces, hashes, mesh);
	for (size_t type = 0; type < hashes.size(); ++type) {
		if (!hashes[type])
			continue;
		// std::to_chars adds no terminator; the size passed is one short, which keeps room for the
		// zero set at the end of the digits.
		char value[16];
		*std::to_chars(value, value + sizeof value - 1, hashes[type]).ptr = 0;
		out.BeginElement("surf_hash");
		out.WriteAttribute("type", SurfaceTypeNames[type].Text());
		out.WriteAttribute("value", value);
		out.EndElement();
	}
}

// Returns null on success, else the error text. It is not const: the outer lists are sorted
// through pointers, but the lists inside states and meshes are sorted in place and spot names are
// normalized.
const char* EntityPersist::WriteTo(MOR::RCPtr<MOR::IBlock> block)
{
	MOR::RCPtr<MOR::IXmlWriter> writer = MOR::CreateXmlWriter(std::move(block));
	if (!writer)
		return MOR::kAllocationError;
	// The writer keeps its first error, which Finish returns: single writes
	// need no checks.
	MOR::IXmlWriter& out = *writer;
	out.WriteHeader();
	out.BeginElement("entity");
	out.WriteAttribute("path", m_path.c_str());
	out.WriteAttribute("name", m_name.c_str());
	// The root state's elements stand directly under the entity, before any inherit, state, mesh
	// or mask.
	WriteState(out, m_root, true);

	for (const InheritDef* inherit : SortedRefs(m_inherits, [](const InheritDef& a, const InheritDef& b) {
			 return a.m_entity != b.m_entity ? a.m_entity < b.m_entity : a.m_meshRef < b.m_meshRef;
		 })) {
		out.BeginElement("inherit");
		out.WriteAttribute("entity", inherit->m_entity.c_str());
		out.WriteAttribute("mesh_ref", inherit->m_meshRef.c_str());
		out.EndElement();
	}
	// Ids are compared with plain <, not with CompareNoCase as moments are.
	for (StateDef* state : SortedRefs(m_states, [](const StateDef& a, const StateDef& b) { return a.m_id < b.m_id; })) {
		out.BeginElement("state");
		out.WriteAttribute("id", state->m_id.c_str());
		WriteState(out, *state, false);
		out.EndElement();
	}
	for (MeshDef* mesh : SortedRefs(m_meshes, [](const MeshDef& a, const MeshDef& b) { return a.m_id < b.m_id; })) {
		out.BeginElement("mesh_description");
		out.WriteAttribute("id", mesh->m_id.c_str());
		WriteLods(out, mesh->m_lods);
		WriteAttaches(out, mesh->m_attaches);
		WriteColliders(out, mesh->m_colliders);
		WriteSurfaces(out, mesh->m_surfaces, mesh);
		out.EndElement();
	}
	for (const AnimMaskDef* mask :
		 SortedRefs(m_animMasks, [](const AnimMaskDef& a, const AnimMaskDef& b) { return a.m_id < b.m_id; })) {
		out.BeginElement("anim_mask");
		out.WriteAttribute("id", mask->m_id.c_str());
		// Bones keep the order of the definition.
		for (const BoneWeightDef& bone : mask->m_bones) {
			out.BeginElement("bone");
			out.WriteAttribute("id", bone.m_id.c_str());
			out.WriteAttribute("weight", bone.m_weight);
			out.EndElement();
		}
		out.EndElement();
	}
	out.EndElement();
	return out.Finish();
}

const char* EntityPersist::Write(const char* path)
{
	// A null path returns before the logging below, which prints the path.
	if (!path)
		return FS::kInvalidParameter;
	// A failed write leaves the old file whole.
	FS::SavingFile file;
	const char* error = file.Open(path, FS::ofRead | FS::ofWrite | FS::ofCreate | FS::ofTruncate);
	// WriteTo runs first and its result is handed to Finish, so an error from the XML and one from
	// closing the file come back through the same variable.
	if (!error)
		error = file.Finish(WriteTo(file.File()));
	if (error)
		MOR::LogEntity.PrintError("%s: %s", path, error);
	return error;
}

void ResaveEntityFiles()
{
	std::vector<std::string> files;
	// When the listing fails, the function returns without a message and no file is touched.
	if (FS::ListFiles(&files, "Entities", "*.ent", false))
		return;
	for (const std::string& path : files) {
		// A fresh definition for each file, so nothing read from one can reach the next.
		EntityPersist definition;
		if (definition.LoadFile(path.c_str()))
			continue; // left as it is
		std::string native;
		// A path that cannot be resolved ends the whole run, while a file that fails to load is
		// only skipped.
		if (const char* error = FS::GetFullPath(path.c_str(), &native)) {
			MOR::LogEntity.PrintError("%s: %s", path.c_str(), error);
			return;
		}
		// The result is not needed here, as Write logs its own errors, and the loop goes on to the
		// next file.
		definition.Write(native.c_str());
	}
}

} // namespace VEX
