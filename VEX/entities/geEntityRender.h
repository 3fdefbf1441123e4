// What entities read of the render resources: the render data of a state
// (its level-of-detail meshes, the skeleton they carry and its animation
// clip), the resources it refers to, and the identity of the mesh resource
// type.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "BT/resources/crResource.h"
#include "BT/resources/reSkeleton.h"
#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"
#include "VEX/entities/geEntity.h"

namespace BT {

// The name id of the mesh resource type, "MeshResource", and the resource
// type indices its loader reads: only 11, the ".qdm" mesh files. Both are set
// during static initialisation and only read afterwards.
extern MOR::StrID g_MeshResourceTypeId;
extern std::vector<int32_t> g_MeshResourceExtensions;

// An animation clip, as entity queries read it.
class IRenderAnim : public MOR::IResource {
public:
	// The root-motion position at a time in ms, in world units.
	virtual MOR::Point GetRootMotion(int32_t timeMs) const = 0;
	// Samples every bone of a bound pose buffer's skeleton at a time in
	// seconds into its records, setting their m_matrixDirty; an unbound
	// buffer is left alone.
	virtual void SamplePose(float seconds, TBonePoseBuffer& pose) const = 0;
};

// A mesh resource, as entity queries read it: its skeleton, when it was
// stored with one, and its vertex and triangle counts (set by the mesh
// loader).
class BTMesh : public MOR::IResource {
public:
	const Skeleton* GetSkeleton() const { return m_skeleton.get(); }
	int32_t GetNumVertices() const { return m_numVertices; }
	int32_t GetNumTris() const { return m_numTris; }

	std::unique_ptr<Skeleton> m_skeleton;
	int32_t m_numVertices = 0;
	int32_t m_numTris = 0;
};

class StateRenderData : public VEX::Entity::StateRenderData {
public:
	struct LOD {
		int32_t m_param = 0;
		MOR::TResourceReference<BTMesh> m_mesh;
		int32_t m_distance = 0;
	};

	// The skeleton of the first level whose loaded mesh has one, or null.
	const Skeleton* GetSkeleton() const;

	MOR::TResourceReference<IRenderAnim> m_animation; // empty for static states
	std::vector<LOD> m_lods;
	uint8_t m_isError = 0;
	uint8_t m_keep = 0;
};

// The render data of the entity's state stateIdx, or null: what the state
// record holds. Building it from the state's mesh and animation files (and
// rebuilding it on request) is the mesh and animation loaders' part; until
// they are in this build, render data exists only where it was installed.
StateRenderData* BuildStateRenderData(const VEX::Entity& entity, int32_t stateIdx, bool rebuild, bool neededNow);

// Reports each distinct resource the render data of the entity's states
// refers to (the animation of each resolved state whose clip is loaded, every
// level mesh of each own state; error and kept data are passed over) with
// the flag true. The callback's teStop ends the walk (false), teSkipChildren
// goes on to the next resource, teContinue also walks the resource's
// dependencies with the flags they are reported with. True when the walk
// completed.
using EntityResourceCallback = MOR::FunctionRef<VEX::TreeEnum(const MOR::TResourceReference<>& resource, bool flag)>;
bool EnumEntityResources(const VEX::Entity& entity, EntityResourceCallback callback);

} // namespace BT
