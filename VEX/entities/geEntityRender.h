// What entities read of the render resources: the render data of a state
// (its level-of-detail meshes, the skeleton they carry and its animation
// clip), the resources it refers to, and the identity of the mesh resource
// type.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "BT/resources/crResource.h"
#include "BT/resources/reMesh.h"
#include "BT/resources/reSkeleton.h"
#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"
#include "VEX/entities/geEntity.h"

namespace BT {

class AnimMetaData;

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
	const AnimMetaData* m_animMetadata = nullptr;     // the state's record, not owned; null when none
	std::vector<LOD> m_lods;
	uint8_t m_isError = 0;
	uint8_t m_keep = 0;
};

// The render data of the entity's state stateIdx, building it (rebuild:
// always anew) from the state's level meshes and animation, which are loaded
// on this thread when they are not yet. Data that fails its checks (a
// skinned level 0 without its clip, a static one with a clip, a sub-mesh
// whose material is missing or disagrees with its tangents) is replaced by
// the error data. Null for an absent state or one without levels.
StateRenderData* BuildStateRenderData(const VEX::Entity& entity, int32_t stateIdx, bool rebuild, bool neededNow);
// Installs the state's own render data and requests its meshes and clip
// asynchronously, so that a later build finds them loaded. False (with the
// data dropped) for a missing or inherited state or a failed request.
bool RequestStateRenderData(const VEX::Entity* entity, int32_t stateIdx);
// Requests every level mesh of the state and its clip into data; a
// synchronous call also marks the bones the state's spots use and applies
// the meshes to their materials.
bool RequestStateResources(const VEX::Entity& entity, StateRenderData& data, int32_t stateIdx, bool async);
// True when ref holds a loaded mesh, or the path names a resource and the
// request was asynchronous or the load succeeded.
bool RequestLODMesh(const char* path, MOR::TResourceReference<BTMesh>& ref, bool async);
bool RequestStateAnimation(const VEX::Entity& entity, StateRenderData& data, int32_t stateIdx, bool async);
// The error meshes and the animated one's idle clip, system content the
// build writes (tools/mirtSystemMeshes.cpp).
inline constexpr char kErrorStaticMeshPath[] = "CommonAssets/System/ErrorStaticMesh/ErrorStaticMesh_mesh.qdm";
inline constexpr char kErrorAnimatedMeshPath[] = "CommonAssets/System/ErrorAnimatedMesh/ErrorAnimatedMesh_mesh.qdm";
inline constexpr char kErrorAnimationPath[] = "CommonAssets/System/ErrorAnimatedMesh/ErrorAnimatedMesh_idle.qdacl";
// New error data (one level, m_isError): the static or animated error mesh,
// the latter with its idle clip.
StateRenderData* MakeErrorRenderData(bool animated);

// Entity::ReleaseRenderData for every entity of the entity name list, in
// its order (before a full asset reload, and at render-engine shutdown).
void ReloadPendingEntities();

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
