// Entity XML files: the editor's form of an entity definition, one entity per
// "*.ent" file under "Entities/". EntityPersist reads one file in a single
// pass of the XML reader into plain records (strings, numbers, lists): what
// the file says and nothing more. Nothing is resolved, interned into the
// entity tables or built here; the entity builder, the writer and the surface
// hashes all start from these records.
//
// The reader never fails on content: unknown elements and attributes are
// passed over, misplaced ones ignored, unreadable numbers read as 0. Only XML
// syntax and file errors fail a load.
//
// Lengths in the files are float centimetres. A point's z equal to kNoZ (the
// no-z world value as a float) marks a two-dimensional point.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "MOR/core/crStrID.h"
#include "MOR/streams/crBlock.h"
#include "MOR/streams/crXmlParser.h"
#include "MOR/streams/crXmlWriter.h"

namespace VEX {

inline constexpr float kNoZ = 2147483648.0f;

// Surface types are numbered 0..17; some numbers have no name.
inline constexpr int32_t kSurfaceTypeCount = 18;
// Hashes are computed for the types below this one.
inline constexpr int32_t kHashedSurfaceTypes = 11;
using SurfaceHashes = std::array<uint32_t, kSurfaceTypeCount>;

// Type names by number ("collision", "walk", ...); the empty ID for a number
// without a name. Filled before main runs, read only afterwards.
extern const std::array<MOR::StrID, kSurfaceTypeCount> SurfaceTypeNames;

class EntityPersist final : public MOR::IXmlReader {
public:
	using Point = glm::vec3;

	struct SurfaceDef {
		std::vector<Point> m_points; // the first three make its triangle
		int32_t m_type = 0;
		std::string m_name;
	};

	struct MomentDef {
		std::string m_id;
		int32_t m_time = 0;
	};

	// m_flags bits: what the file gave explicitly.
	enum : uint32_t {
		sfBSphere = 0x8,
		sfBox = 0x10,
		sfSurfHashes = 0x80,
	};

	struct StateDef {
		std::string m_id;
		std::string m_meshRef; // id of the mesh description it shows
		std::string m_animFile;
		std::string m_src;
		bool m_looping = false;
		std::string m_compensate;
		float m_stepLength = 0;
		Point m_stepVector{0, 0, 0};
		Point m_stepAxis{0, 0, 1};
		float m_stepAngle = 0;
		int32_t m_duration = 0;
		int32_t m_actionMoment = -1; // -1: none
		Point m_bsphereCenter{0, 0, 0};
		float m_bsphereRadius = 0;
		Point m_boxMin{0, 0, 0};
		Point m_boxMax{0, 0, 0};
		std::vector<SurfaceDef> m_surfaces; // the reader leaves it empty
		SurfaceHashes m_surfHashes{};
		std::vector<MomentDef> m_moments;
		uint32_t m_flags = 0;
	};

	struct LodDef {
		int32_t m_idx = 0;
		std::string m_mesh;
		std::string m_material;
		std::string m_src;
		int32_t m_distance = 0;
		Point m_boxMin{0, 0, 0};
		Point m_boxMax{0, 0, 0};
		Point m_bsphereCenter{0, 0, 0};
		float m_bsphereRadius = 0;
	};

	// A spot of a mesh.
	struct AttachDef {
		std::string m_name; // first letter upper case, the rest lower
		std::string m_bone;
		std::string m_note;
		Point m_pos{0, 0, 0};
		glm::vec4 m_rot{0, 0, 0, 0}; // axis x, y, z, angle in degrees
		int32_t m_scale = 100;       // percent
	};

	// Which fields count depends on the kind: aabb centre, extent; obb
	// centre, extent, rotation; sphere centre, radius; capsule centre,
	// extent, radius; mesh flags and triangle points.
	struct ColliderDef {
		int32_t m_kind = 0; // ckBox .. ckMesh of the collision module; 0 when unrecognised
		std::string m_mask; // collision mask letters (ParseColliderMask)
		Point m_center{0, 0, 0};
		Point m_extent{0, 0, 0}; // half sizes
		float m_radius = 0;
		glm::vec4 m_rot{0, 0, 0, 0}; // quaternion x, y, z, w
		std::vector<Point> m_triPoints; // three per triangle
		std::string m_flags;
	};

	struct MeshDef {
		std::string m_id;
		std::vector<LodDef> m_lods;
		std::vector<AttachDef> m_attaches;
		std::vector<ColliderDef> m_colliders;
		std::vector<SurfaceDef> m_surfaces;
		SurfaceHashes m_surfHashes{};

		// The first LOD with idx 0; made at the front of the list when there
		// is none. What a mesh description says outside its lod elements
		// describes this LOD.
		LodDef& DefaultLod();
	};

	struct BoneWeightDef {
		std::string m_id;
		int32_t m_weight = 0; // percent
	};

	struct AnimMaskDef {
		std::string m_id;
		std::vector<BoneWeightDef> m_bones;
	};

	struct InheritDef {
		std::string m_entity; // the parent entity's name
		std::string m_meshRef;
	};

	EntityPersist() = default;

	// Reads one file through the mounts into this object; null on success.
	// "File Not Found" when no mount has the path; an XML error leaves what
	// was read before it. Without a "path" or "name" in the file, the path
	// and its base name up to the first '.' stand in.
	const char* LoadFile(const char* path);
	// The same for a file already in memory; path only names it.
	const char* LoadBlock(MOR::RCPtr<MOR::IBlock> block, const char* path);

	// The reader callbacks; they never stop the parse.
	const char* OnElementStart(MOR::IXmlElement* element) override;
	const char* OnElementEnd(MOR::IXmlElement* element) override;

	// The first mesh description with that id, byte for byte; null when none.
	MeshDef* FindMeshDef(const std::string& id);
	// Gives every mesh description without a spot named "Origin" one at the
	// origin.
	void AddOriginSpots();

	// Writes the definition as entity XML in normal form: fixed order of
	// elements and attributes, sorted lists, fixed number formats, defaults
	// left out, surface hashes recomputed. It sorts the LODs, colliders,
	// surfaces and moments of this object in place and normalises its spot
	// names. The file is written beside the path and moved over it once
	// whole; a failure is logged on the "Entity" channel and returned.
	const char* Write(const char* path);
	// The same document into a block.
	const char* WriteTo(MOR::RCPtr<MOR::IBlock> block);

	std::string m_path;
	std::string m_name;
	StateDef m_root; // filled by elements that stand outside every state and mesh description
	std::vector<StateDef> m_states;
	std::vector<MeshDef> m_meshes;
	std::vector<AnimMaskDef> m_animMasks;
	std::vector<InheritDef> m_inherits;

private:
	// The parts of the document.
	void WriteState(MOR::IXmlWriter& out, StateDef& state, bool root);
	static void WriteLods(MOR::IXmlWriter& out, std::vector<LodDef>& lods);
	static void WriteAttaches(MOR::IXmlWriter& out, std::vector<AttachDef>& attaches);
	static void WriteColliders(MOR::IXmlWriter& out, std::vector<ColliderDef>& colliders);
	static void WriteSurfaces(MOR::IXmlWriter& out, std::vector<SurfaceDef>& surfaces, const MeshDef* mesh);

	StateDef& TargetState();
	// The LOD that mesh, material, src, bsphere and box address inside a
	// mesh description; null when there is none to address.
	LodDef* TargetLod();

	// Parse state, meaningless after the parse.
	bool m_inState = false;
	bool m_inMesh = false;
	bool m_inAnimMask = false;
	bool m_inLod = false;
	bool m_surfValid = false;
	std::vector<Point> m_surfPoints;
	int32_t m_surfType = 0;
	std::string m_surfName;
	ColliderDef m_collider;
};

// The number of a surface type name, letter case ignored; false (number
// unchanged) for a name no number has.
bool SurfaceTypeFromName(const char* name, int32_t* number);

// "aabb" 1, "obb" 2, "sphere" 3, "capsule" 4, "mesh" 5 (exact), else 0.
int32_t ColliderKindFromName(const std::string& name);
// The inverse; "none" for any other kind.
const char* ColliderKindName(int32_t kind);

// Collision-mask bits of a collider's mask letters: T terrain, P
// passability, V visibility, S obstruction, A action camera, I interaction;
// other characters (lower-case letters too) count for nothing. The empty
// text is the default object mask, cmDefaultObject.
uint32_t ParseColliderMask(const std::string& mask);

// Replaces the list with the points of a text "x,y,z;x,y;...". A point
// written with two numbers gets z = kNoZ; a part without a comma is no point.
void ParsePointList(std::vector<EntityPersist::Point>& points, const char* text);

// Spot names are kept with their first letter upper case and the rest lower
// case (letters A to Z only): "SPOT_A" is "Spot_a".
void NormalizeSpotName(std::string& name);

// "%.3f,%.3f,%.3f", or two numbers when z is kNoZ.
std::string FormatPoint(const EntityPersist::Point& p);
// Points joined by ';', all with two numbers when every z is kNoZ, else all
// with three.
std::string FormatPointList(const EntityPersist::Point* points, size_t count);

// The order of entity names in which files are loaded: names beginning with
// "common" (any letter case) first, then byte order.
bool LessNameCommonFirst(MOR::StrID a, MOR::StrID b);

// Sets values 0..10 to the hashes of the surfaces of each type; value 0 also
// covers the colliders of mesh whose mask has cmPassability. Values 11..17
// are left as passed. The hashes depend on neither the order of surfaces nor
// the vertex a triangle starts at, only on its winding, and vertices are
// compared in whole world units.
void CalcSurfaceHashes(const std::vector<EntityPersist::SurfaceDef>& surfaces, SurfaceHashes& values,
					   const EntityPersist::MeshDef* mesh);

// Rewrites every "*.ent" file of the folder "Entities" in normal form. A file
// that does not load is left as it is; a file that cannot be resolved to a
// native path ends the resave.
void ResaveEntityFiles();

} // namespace VEX
