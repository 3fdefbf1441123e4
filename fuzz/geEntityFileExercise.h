// A small registry of sample entities, the entity file made from it, and
// the drive of the entity file reader over one input: the input taken as a
// file as it is, or the sample file with bytes of it replaced (so that
// damaged but plausible files are reached at once). Whatever the input, the
// read must end without a crash or a read out of bounds, a failed read must
// leave the registry as it was, and a file that reads must answer every
// query and write back. Shared by the libFuzzer target, the unit tests and
// the benchmarks.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MOR/memory/crObjectPool.h"
#include "VEX/collision/geCollisionTree.h"
#include "VEX/entities/geEntity.h"
#include "fuzz/fuzzBlocks.h"

namespace fuzz {

// The registry emptied entirely, tables included.
inline void ResetEntities()
{
	VEX::ClearEntities();
	VEX::GetEntityTables() = VEX::EntityTables{};
}

inline VEX::Entity::ColliderData SampleCollider(uint32_t kind, uint32_t mask)
{
	VEX::Entity::ColliderData c;
	c.m_mask = mask;
	c.m_desc.kind = kind;
	c.m_desc.centre = {0.1f, 0.2f, 0.5f};
	c.m_desc.extent = {0.5f, 0.25f, 0.5f};
	c.m_desc.radius = 0.3f;
	c.m_desc.rotation = {0, 0, 0.38268343f, 0.92387953f};
	if (kind == VEX::ckMesh) {
		// Two triangles of a unit quad at z = 1.
		const glm::vec3 vertices[] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
		const VEX::TriangleIndices triangles[] = {{{0, 1, 2}}, {{0, 2, 3}}};
		auto* tree = new VEX::TriangleTree;
		tree->AddRef();
		tree->Build(vertices, triangles);
		tree->CalcTopology();
		c.m_desc.tree = tree;
		c.m_desc.centre = {};
		c.m_desc.rotation = {};
	}
	return c;
}

// A cube of side `size` standing on the origin: 8 vertices and 12 triangles,
// the first `collision` triangles a "collision" surface, the rest "walk".
inline void AddCubeSurfaces(VEX::Entity& e, int32_t size, uint16_t collision)
{
	for (int i = 0; i < 8; ++i)
		e.m_vertices.push_back({i & 1 ? size : -size, i & 2 ? size : -size, i & 4 ? 2 * size : 0});
	const uint8_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
		{2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
	for (const auto& f : faces)
		e.m_indices8.insert(e.m_indices8.end(), {f[0], f[1], f[2]});
	VEX::Entity::Mesh& mesh = e.m_meshes.back();
	mesh.m_firstSurface = uint16_t(e.m_surfaces.size());
	VEX::Entity::Surface surface;
	surface.m_type = 0;
	surface.m_numTriangles = collision;
	surface.m_value = 0x30E;
	e.m_surfaces.push_back(surface);
	surface.m_type = 2;
	surface.m_firstTriangle = collision;
	surface.m_numTriangles = uint16_t(12 - collision);
	surface.m_value = 0;
	e.m_surfaces.push_back(surface);
	mesh.m_numSurfaces = 2;
	mesh.m_surfaceTypes = 0x5;
	mesh.m_box = {{-size, -size, 0}, {size + 1, size + 1, 2 * size + 1}};
	mesh.m_radius = size * 2;
	e.m_surfaceTypes |= 0x5;
}

inline VEX::Entity::State SampleState(const char* name, const char* meshName, uint8_t mesh)
{
	VEX::Entity::State s;
	s.m_name = MOR::StrID(name);
	s.m_meshName = MOR::StrID(meshName);
	s.m_mesh = mesh;
	VEX::Entity::State::LOD lod;
	lod.m_mesh = std::string("Meshes/") + meshName + "_mesh.qdm";
	lod.m_material = std::string("Materials/") + meshName + ".mtl";
	lod.m_distance = 5000;
	s.m_lods.push_back(lod);
	s.m_bsphereCenter = {0, 0, 500};
	s.m_bsphereRadius = 900;
	s.m_box = {{-500, -500, 0}, {501, 501, 1001}};
	s.m_boxSizeX = s.m_boxSizeY = 1001;
	s.m_looping = 1;
	return s;
}

// The registry of the samples:
//   "Crate"  one state "idle" (no state map), a cube mesh whose box collider
//            counts for boxes, point, sphere and height-field colliders that
//            do not, one spot;
//   "Unit"   "idle" and "walk", a state map, three spots (two "Head" on a
//            bone, one "Origin"), a mask "Upper", mesh, oriented-box and
//            capsule colliders;
//   "Child"  inherits "walk" from "Unit" (parent slot 0) through its hidden
//            state "_mesh"; its own "idle" shares the parent's mask names.
// State indices: idle 0, walk 1, _mesh 2; spot types Origin 0, Head 1.
inline void BuildSampleEntities()
{
	MOR::CreateObjectPool();
	ResetEntities();
	VEX::EntityTables& t = VEX::GetEntityTables();
	t.m_stateNames = {MOR::StrID("idle"), MOR::StrID("walk"), MOR::StrID("_mesh")};
	t.m_spotTypes.Set(MOR::StrID("Origin"), 0);
	t.m_spotTypes.Set(MOR::StrID("Head"), 1);
	t.m_spotTypeNames = {MOR::StrID("Origin"), MOR::StrID("Head")};
	t.m_spotTypeCount = 2;
	t.m_spotNames = {MOR::StrID(), MOR::StrID("Origin"), MOR::StrID("Head")};
	t.m_spotNotes = {MOR::StrID(), MOR::StrID("note")};
	t.m_bones = {MOR::StrID(), MOR::StrID("Bip01 Head")};
	t.m_spotAxes = {{0, 0, 4096}, {0, 4096, 0}};
	t.m_spotOffsets = {{0, 0, 0}, {100, 0, 250}};
	MOR::Matrix4 moved = MOR::Matrix4::Identity();
	moved.m[0][3] = 0.5f;
	t.m_spotMatrices = {MOR::Matrix4::Identity(), moved};
	t.m_maxSurfacesBox = {{-500, -500, 0}, {501, 501, 1001}};
	t.m_maxSurfacesRadius = 708;
	t.m_maxEntityExtent = 1400;

	auto* crate = new VEX::Entity;
	crate->m_name = MOR::StrID("Crate");
	crate->m_file = "Entities/Crate.ent";
	crate->m_meshes.emplace_back();
	crate->m_meshes[0].m_name = MOR::StrID("crate");
	crate->m_meshes[0].m_colliders = {SampleCollider(VEX::ckBox, 0x30E), SampleCollider(VEX::ckPoint, 0x100),
		SampleCollider(VEX::ckSphere, 0x4), SampleCollider(VEX::ckHeightField, 0x1), SampleCollider(VEX::ckNone, 0)};
	AddCubeSurfaces(*crate, 500, 10);
	crate->m_detachedStates.push_back(std::make_unique<VEX::Entity::State>());
	crate->m_defaultState = crate->m_detachedStates.back().get();
	crate->m_states = {SampleState("idle", "crate", 0)};
	crate->m_numOwnStates = crate->m_numStates = 1;
	crate->m_stateMapSize = 3;
	crate->m_singleIdleState = 1;
	crate->m_spots.emplace_back();
	crate->m_spots[0].m_name = 1;
	crate->m_states[0].m_spotEnd = 1;
	crate->m_states[0].m_singleSpotType = 0;
	crate->m_states[0].m_singleSpotIdx = 0;
	crate->m_linked = 1;
	VEX::AddEntity(crate->m_name, crate);

	auto* unit = new VEX::Entity;
	unit->m_name = MOR::StrID("Unit");
	unit->m_meshes.emplace_back();
	unit->m_meshes[0].m_name = MOR::StrID("unit");
	unit->m_meshes[0].m_colliders = {SampleCollider(VEX::ckMesh, 0x2), SampleCollider(VEX::ckObb, 0x8),
		SampleCollider(VEX::ckCapsule, 0x2)};
	AddCubeSurfaces(*unit, 300, 12);
	unit->m_detachedStates.push_back(std::make_unique<VEX::Entity::State>());
	unit->m_defaultState = unit->m_detachedStates.back().get();
	unit->m_states = {SampleState("idle", "unit", 0), SampleState("walk", "unit", 0)};
	unit->m_states[1].m_anim = "Animations/unit_walk.anim";
	unit->m_states[1].m_stepLength = 700;
	unit->m_states[1].m_duration = 1200;
	unit->m_numOwnStates = unit->m_numStates = 2;
	unit->m_stateMapSize = 3;
	unit->m_stateMap = {1, 2, 0};
	VEX::Entity::Attach head;
	head.m_name = 2;
	head.m_bone = 1;
	head.m_note = 1;
	head.m_scaleMatrix = (1u << 10) | 100;
	VEX::Entity::Attach origin;
	origin.m_name = 1;
	origin.m_offset = 1;
	origin.m_axis = 1;
	origin.m_angle = 5400;
	unit->m_spots = {head, head, origin};
	unit->m_states[0].m_spotBegin = 2;
	unit->m_states[0].m_spotEnd = 3;
	unit->m_states[0].m_singleSpotType = 0;
	unit->m_states[0].m_singleSpotIdx = 2;
	unit->m_states[1].m_spotBegin = 0;
	unit->m_states[1].m_spotEnd = 3;
	unit->m_states[1].m_spotRanges = {2u | 3u << 16, 0u | 2u << 16};
	unit->m_animMasks = {{MOR::StrID("Upper"), {{MOR::StrID("Bip01 Spine"), 1.0f}, {MOR::StrID("Bip01 Head"), 0.5f}}}};
	unit->m_linked = 1;
	VEX::AddEntity(unit->m_name, unit);

	auto* child = new VEX::Entity;
	child->m_name = MOR::StrID("Child");
	child->m_meshes.emplace_back();
	child->m_meshes[0].m_name = MOR::StrID("child");
	child->m_meshes.emplace_back();
	child->m_meshes[1].m_name = MOR::StrID("unit");
	child->m_detachedStates.push_back(std::make_unique<VEX::Entity::State>());
	child->m_defaultState = child->m_detachedStates.back().get();
	child->m_states = {SampleState("idle", "child", 0), SampleState("_mesh", "unit", 1)};
	child->m_numOwnStates = 1;
	child->m_numParents = 1;
	child->m_numStates = 2;
	child->m_stateMapSize = 3;
	child->m_stateMap = {1, -1, 0};
	child->m_parents[0] = {unit, &child->m_states[1], "Unit"};
	child->m_linked = 1;
	VEX::AddEntity(child->m_name, child);
}

// The entity file of the samples (the registry is left empty).
inline const std::string& SampleEntityFile()
{
	static const std::string image = [] {
		BuildSampleEntities();
		MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
		{
			MOR::RCPtr<MOR::PersistWriteStream> stream;
			if (MOR::OpenPersistWrite(stream, block, VEX::kEntityFileTag, VEX::kEntityFileVersion, 4096, 0) ||
				VEX::WriteEntityTables(*stream) || stream->Finish())
				abort();
		}
		ResetEntities();
		return std::string(static_cast<const char*>(block->GetPtr()), block->GetSize());
	}();
	return image;
}

// Every query over every entity of the registry, and a write of it all.
inline void QueryEverything()
{
	VEX::FinalizeEntities();
	const VEX::ColliderKey keys[] = {{}, {0, 0, 1, 0}, {100, -50, 0, 0},
		{0, 0, 1, (uint64_t(1) << 63) | (uint64_t(uint32_t(-16383)) << 32 & 0x3FFFFFFF00000000ull) | 32767}};
	VEX::GetEntityTables().m_entities.ForEach([&](MOR::StrID, VEX::Entity* e) {
		for (int32_t state = -1; state < e->m_stateMapSize + 2 && state < 64; ++state) {
			e->GetState(state, true);
			e->HasStateIdx(state);
			e->GetStateNumLods(state);
			e->GetStateAnimMetadataIdx(state);
			for (int32_t type = VEX::kSpotTypeBase - 1; type < VEX::kSpotTypeBase + 3; ++type) {
				int32_t first, end;
				e->FindSpotRange(state, type, first, end);
				e->GetSpot(first);
			}
			MOR::Box box;
			e->CalcSurfacesBox(state, box, -1);
			e->CalcSurfacesBox(state, box, 5);
			e->CalcStateRadius(state);
			e->CalcStateCenter(state);
			e->CalcSurfacesRadius2D(state, 1);
			e->CalcSurfacesRadius2D(state, -1);
			e->GetNumSurfaces(state, 0);
			for (const VEX::ColliderKey& key : keys)
				e->GetStateColliders(state, key);
		}
		for (int32_t i : {0, 1, 2, 16000, 16001, 32000, 48000, 64000})
			e->GetSpot(i), e->GetAnimMask(i);
		e->FindAnimMask("upper");
		e->CalcMaxSurfacesRadius2D();
		e->TestCollisionMask(0x2);
	});
	MOR::RCPtr<MOR::CMemBlock> out = new MOR::CMemBlock;
	MOR::RCPtr<MOR::PersistWriteStream> stream;
	if (!MOR::OpenPersistWrite(stream, out, VEX::kEntityFileTag, VEX::kEntityFileVersion, 4096, 0))
		VEX::WriteEntityTables(*stream);
}

inline void ExerciseEntityFile(const uint8_t* data, size_t size)
{
	MOR::CreateObjectPool();
	std::string bytes;
	if (size > 0 && data[0] < 0x40) {
		// The sample file with a few bytes replaced: offset (3 bytes), value.
		bytes = SampleEntityFile();
		for (size_t at = 1; at + 4 <= size; at += 4) {
			const size_t offset = (size_t(data[at]) | size_t(data[at + 1]) << 8 | size_t(data[at + 2]) << 16) % bytes.size();
			bytes[offset] = char(data[at + 3]);
		}
		if (data[0] & 1)
			bytes.resize(bytes.size() - data[0] % bytes.size()); // cut it short
	} else {
		bytes.assign(reinterpret_cast<const char*>(data), size);
	}

	// A failed read must leave the registry as it was.
	BuildSampleEntities();
	VEX::Entity* const before = VEX::FindEntity(MOR::StrID("Unit"));
	if (VEX::LoadEntitiesFromBlock(BlockOf(bytes.data(), bytes.size()))) {
		if (VEX::FindEntity(MOR::StrID("Unit")) != before)
			abort();
	}
	QueryEverything();
	ResetEntities();
}

} // namespace fuzz
