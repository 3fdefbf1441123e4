// The bindings of the object script module (luaGameObject.h) and what they
// share: the failure results they return after a report, and the argument
// kinds of their own. Each binding reads its arguments with the shared
// readers (luaArgs.h, luaGameValues.h), reports a bad call as "%s: %s" with
// its qualified name ("VEX::l_" + its native name) and returns the failure
// result fixed for it.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/math/crPoint.h"
#include "MOR/tasks/crFunctionRef.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaGameValues.h"
#include "lua.hpp"

namespace VEX {

class CStaticClass;
class Entity;
class GameObject;

// What a binding returns after it reported a bad call: nothing, nil, false,
// 0, -1, the point (0, 0, 0), the upward axis (0, 0, 4096) or the text
// "Invalid Parameter".
enum class EFailResult { Nothing, Nil, False, Zero, MinusOne, ZeroPoint, UpAxis, InvalidParameter };

// Reports "%s: %s" with the name and the text at level 1 and pushes the
// failure result; returns the result count.
int LuaFailWith(lua_State* L, const char* qualifiedName, const char* text, EFailResult result);
// The same with a failed status's text.
inline int LuaFailWith(lua_State* L, const char* qualifiedName, const LuaArgsStatus& status, EFailResult result)
{
	return LuaFailWith(L, qualifiedName, status.Text(), result);
}

// Stores the script value at the stack index into custom-data slot slot
// (0 .. 14) of the object's record: a string or pstr as its offset in the
// script heap, pinned for (object, slot) until the slot changes or the
// object goes, so the renderer never reads freed memory; anything else as
// its integer (0 when not a number). Null, or the text to report ("pstr",
// "str", "op") with nothing stored.
struct ComponentCustomData;
const char* StoreCustomDataSlot(lua_State* L, GameObject* object, ComponentCustomData& data, int slot, int value);
// Lets go of the strings pinned for the object's slots (an object freed
// without being destroyed).
void DropCustomDataPins(GameObject* object);

// The object as the one argument of a call; null after the bad call is
// reported under qualifiedName, with results the count the failure pushed.
GameObject* LuaReadSoleObject(lua_State* L, const char* qualifiedName, EFailResult fail, int& results);

// A number 0 .. 65535 ("Expected 16 bit unsigned integer" outside).
struct LuaU16 {
	uint16_t value = 0;
};
const char* LuaReadArg(lua_State* L, int index, LuaU16& out);
// A number 0 .. 255 ("Expected 8 bit unsigned integer" outside).
struct LuaU8 {
	uint8_t value = 0;
};
const char* LuaReadArg(lua_State* L, int index, LuaU8& out);
// A class: an object's (alive or not) or the class of a name.
const char* LuaReadArg(lua_State* L, int index, CStaticClass*& out);
// Class names (a table of strings), interned.
struct LuaClassList {
	std::vector<MOR::StrID> names;
};
// The game values of the methods' forms, read as luaGameValues.h reads them.
inline const char* LuaReadArg(lua_State* L, int index, LuaClassList& out) { return LuaReadValue(L, index, out.names); }
inline const char* LuaReadArg(lua_State* L, int index, StateIdx& out) { return LuaReadValue(L, index, out); }
inline const char* LuaReadArg(lua_State* L, int index, SpotArg& out) { return LuaReadValue(L, index, out); }
inline const char* LuaReadArg(lua_State* L, int index, Angle& out) { return LuaReadValue(L, index, out); }
inline const char* LuaReadArg(lua_State* L, int index, ObjPos& out) { return LuaReadValue(L, index, out); }
inline const char* LuaReadArg(lua_State* L, int index, Easing& out) { return LuaReadValue(L, index, out); }
inline const char* LuaReadArg(lua_State* L, int index, GameObjectOrNil& out) { return LuaReadValue(L, index, out); }
inline const char* LuaReadArg(lua_State* L, int index, Entity*& out) { return LuaReadValue(L, index, out); }

// --- Support routines of the methods (luaGameObjectSupport.cpp)

// Calls the script function with three new point values holding the corners
// and then its extra arguments, protected (a failure is logged); true when
// it ran and returned a true value, which ends a walk.
bool LuaCallTriangleFunction(const LuaFunction& fn, const MOR::Point& a, const MOR::Point& b, const MOR::Point& c);
// The triangles of the state mesh's surfaces of the type (0 .. 10) in entity
// coordinates, each handed to the script function until it returns true; for
// type 0 then those of the colliders that stand for the surfaces, corners in
// world units (trunc(metres x 1000 + 0.1)), even when the mesh walk stopped.
void ForEachEntitySurfaceTriangle(const Entity& entity, int32_t state, int32_t type, const LuaFunction& fn);
// The same two walks for type 0, each triangle handed to the accumulator,
// which answers true to go on.
using TriangleAccumulator = MOR::FunctionRef<bool(const MOR::Point&, const MOR::Point&, const MOR::Point&)>;
void ForEachEntityPlaneTriangle(const Entity& entity, int32_t state, TriangleAccumulator accumulator);
// Appends the names of the entity's animation masks that have a name and
// members, then those of its parents (slot order, recursively); a name met
// twice is listed twice.
void CollectAnimMaskNames(const Entity& entity, std::vector<const char*>& names);
// Push a new array of the texts (nil for a null one) or of the objects'
// tables (nil for a null, dead or classless one), every entry at its own
// position; return 1.
int PushStringArray(lua_State* L, const std::vector<const char*>& texts);
int PushObjectTableArray(lua_State* L, const std::vector<GameObject*>& objects);

// --- Placement and turning support (luaGameObjectFacing.cpp)

// The record of the table at the index when it is a live object of the arena
// (no class test), else null: the bindings that read their object directly.
GameObject* LuaToLiveRecord(lua_State* L, int index);
// Gives the object the Interpolation component before a timed change; the
// table at the stack index follows a moved record. The record to go on with.
GameObject* AddInterpolation(lua_State* L, GameObject* object, int index = 1);
// Before a timed change toward the axis n: when the current axis (the visual
// one at t: an attached object's attach transform, else its own) opposes n,
// the same orientation is taken at once with the opposite axis and angle, so
// the interpolation that follows takes the short way.
void FlipToward(GameObject* object, const MOR::Point& n, int32_t t);
// Whether a map is loaded, and whether p lies inside its extent: x in
// [0, width), y in [0, height).
bool IsMapLoaded();
bool IsInsideMap(const MOR::Point& p);

// The frame (luaGameObject.cpp).
int l_PlaceObject(lua_State* L);   // __PlaceObject
int l_DestroyObject(lua_State* L); // __DestroyObject

// Validity, hierarchy and ordering (luaGameObjectOrder.cpp).
int l_IsValid(lua_State* L);
int l_AllValid(lua_State* L);
int l_AnyValid(lua_State* L);
int l_GetTopmostParent(lua_State* L);
int l_MortonXYPosCompare(lua_State* L);
int l_ObjectCompare(lua_State* L);
int l_Clone(lua_State* L);
int l_ChangeClass(lua_State* L);
int l_ObjEssentialCheck(lua_State* L);
int l_HideObjectsByDetailClass(lua_State* L);

// Flags, classes and collections (luaGameObjectFlags.cpp).
int l_GetGameFlags(lua_State* L);
int l_SetFlags(lua_State* L);             // SetGameFlags
int l_SetHierarchyFlags(lua_State* L);    // SetHierarchyGameFlags
int l_ClearFlags(lua_State* L);           // ClearGameFlags
int l_ClearHierarchyFlags(lua_State* L);  // ClearHierarchyGameFlags
int l_GetEnumFlags(lua_State* L);
int l_SetEnumFlags(lua_State* L);
int l_SetHierarchyEnumFlags(lua_State* L);
int l_ClearEnumFlags(lua_State* L);
int l_ClearHierarchyEnumFlags(lua_State* L);
int l_RestoreHierarchyEnumFlags(lua_State* L);
int l_RestoreSurfaceEnumFlags(lua_State* L);
int l_GetClassFlags(lua_State* L);
int l_GetComponentFlags(lua_State* L);
int l_AddComponentFlags(lua_State* L);
int l_GetEntity(lua_State* L);
int l_InvalidateSurfaces(lua_State* L);
int l_SetCollectionIndex(lua_State* L);
int l_GetCollectionIndex(lua_State* L);
int l_GetCollectionRelation(lua_State* L);
int l_GetClassClassFlags(lua_State* L);
int l_GetClassComponentFlags(lua_State* L);
int l_GetClassGameFlags(lua_State* L);
int l_GetClassEnumFlags(lua_State* L);

// Positions, rotation angles, visual hash and hierarchy bounds
// (luaGameObjectPos.cpp).
int l_GetPos(lua_State* L);
int l_GetPosXYZ(lua_State* L);
int l_GetZ(lua_State* L);
int l_GetVisualPos(lua_State* L);
int l_GetVisualPosXYZ(lua_State* L);
int l_GetVisualZ(lua_State* L);
int l_GetVisualPos2D(lua_State* L);
int l_GetVisualPosPrecise(lua_State* L);
int l_SetRollPitchYaw(lua_State* L);
int l_GetRollPitchYaw(lua_State* L);
int l_GetVisualStateHash(lua_State* L);
int l_ObjectHierarchyBBox(lua_State* L);
int l_ObjectHierarchyBSphere(lua_State* L);

// Orientation (luaGameObjectOrient.cpp).
int l_GetAngle(lua_State* L);
int l_GetAngleLocal(lua_State* L);
int l_GetVisualAngle(lua_State* L);
int l_GetVisualAngleLocal(lua_State* L);
int l_GetAxis(lua_State* L);
int l_GetAxisLocal(lua_State* L);
int l_GetVisualAxis(lua_State* L);
int l_GetVisualAxisLocal(lua_State* L);

// Spot locations, velocity, relative points and step rotation
// (luaGameObjectSpots.cpp).
int l_GetSpotLoc(lua_State* L);
int l_GetSpotLocXYZ(lua_State* L);
int l_GetSpotLocPos(lua_State* L);
int l_GetSpotLocPosXYZ(lua_State* L);
int l_GetVelocityVector(lua_State* L);
int l_GetVelocityVectorXYZ(lua_State* L);
int l_GetRelativePoint(lua_State* L);
int l_GetRelativePointXYZ(lua_State* L);
int l_GetLocalPoint(lua_State* L);
int l_GetLocalPointXYZ(lua_State* L);
int l_GetStepAxisAngle(lua_State* L);
int l_GetStepAngle(lua_State* L);

// Distances and position comparison (luaGameObjectDist.cpp).
int l_GetDist(lua_State* L);
int l_GetVisualDist(lua_State* L);
int l_GetDist2D(lua_State* L);
int l_GetVisualDist2D(lua_State* L);
int l_IsCloser(lua_State* L);
int l_IsCloser2D(lua_State* L);
int l_IsEqualPos(lua_State* L);
int l_IsEqualPos2D(lua_State* L);
int l_IsEqualVisualPos(lua_State* L);
int l_IsEqualVisualPos2D(lua_State* L);

// Material slots, deposition noise and the network hash
// (luaGameObjectMaterial.cpp).
int l_SetColor1(lua_State* L);
int l_SetColor2(lua_State* L);
int l_SetColor3(lua_State* L);
int l_SetRoughness1(lua_State* L);
int l_SetRoughness2(lua_State* L);
int l_SetRoughness3(lua_State* L);
int l_SetMetallic1(lua_State* L);
int l_SetMetallic2(lua_State* L);
int l_SetMetallic3(lua_State* L);
int l_GetColor1(lua_State* L);
int l_GetColor2(lua_State* L);
int l_GetColor3(lua_State* L);
int l_GetRoughness1(lua_State* L);
int l_GetRoughness2(lua_State* L);
int l_GetRoughness3(lua_State* L);
int l_GetMetallic1(lua_State* L);
int l_GetMetallic2(lua_State* L);
int l_GetMetallic3(lua_State* L);
int l_SetDepositionNoiseGamma(lua_State* L);
int l_SetDepositionNoiseFreq(lua_State* L);
int l_GetDepositionNoiseGamma(lua_State* L);
int l_GetDepositionNoiseFreq(lua_State* L);
int l_NetUpdateObjectHash(lua_State* L);        // NetUpdateHash
int l_NetUpdateObjectHashNoStack(lua_State* L); // NetUpdateHashNoStack

// Walks over the direct attaches (luaGameObjectAttach.cpp).
int l_DestroyAttaches(lua_State* L);
int l_CountAttaches(lua_State* L);
int l_ForEachAttach(lua_State* L);

// Placement and position validity (luaGameObjectPlacement.cpp).
int l_SetPos(lua_State* L);
int l_SetPosAngle(lua_State* L);
int l_ObjSetInvalidZ(lua_State* L); // SetInvalidZ
int l_ClearCachedZ(lua_State* L);
int l_ObjIsValidZ(lua_State* L);    // IsValidZ
int l_IsValidPos(lua_State* L);
int l_IsOutsider(lua_State* L);
int l_GetCurrentLOD(lua_State* L);
int l_SetLocationToObjSpot(lua_State* L);
int l_SetLocationToRandomObjSpot(lua_State* L);
int l_SetLocationToRandomObjStateSpot(lua_State* L);

// Orientation setters and facing (luaGameObjectFacing.cpp).
int l_GetAxisXYZ(lua_State* L);
int l_GetVisualAxisXYZ(lua_State* L);
int l_ObjRotateAxis(lua_State* L); // RotateAxis
int l_InvertAxis(lua_State* L);
int l_SetAxis(lua_State* L);
int l_SetAxisAngle(lua_State* L);
int l_SetOrientation(lua_State* L);
int l_SetPosAndNormalOrientation(lua_State* L);
int l_SnapToCamera(lua_State* L);
int l_GetOrientation(lua_State* L);
int l_GetVisualOrientation(lua_State* L);
int l_GetOrientationAngle(lua_State* L);
int l_GetVisualOrientationAngle(lua_State* L);
int l_SetAngle(lua_State* L);
int l_Face(lua_State* L);
int l_FacePt3D(lua_State* L); // Face3D
int l_ObjRotate(lua_State* L);     // Rotate
int l_GetFaceDir(lua_State* L);

// Attaching and the attach hierarchy (luaGameObjectAttach.cpp).
int l_AttachObject(lua_State* L); // Attach
int l_DetachObject(lua_State* L); // Detach
int l_SetAtSpot(lua_State* L);
int l_GetNumAttaches(lua_State* L);
int l_GetAttach(lua_State* L);
int l_GetAttaches(lua_State* L);
int l_CanAttach(lua_State* L);
int l_GetAttachSpot(lua_State* L);
int l_GetAttachAtSpotIndex(lua_State* L);
int l_GetParent(lua_State* L);
int l_IsAttachedToBone(lua_State* L);

// Spot ranges and choices (luaGameObjectSpotChoice.cpp).
int l_HasSpot(lua_State* L);
int l_GetSpotBeginIndex(lua_State* L);
int l_GetSpotEndIndex(lua_State* L);
int l_GetSpotRange(lua_State* L);
int l_GetRandomSpot(lua_State* L);
int l_GetFreeSpot(lua_State* L);
int l_GetSpotAnnotation(lua_State* L);
int l_HasEntity(lua_State* L);
int l_GetNearestSpot(lua_State* L);
int l_GetNearestSpotPlaneZ(lua_State* L);
int l_GetRandomSpotPos(lua_State* L);
int l_GetSpotPos(lua_State* L);
int l_GetSpotPosXYZ(lua_State* L);
int l_GetSpotAxisAngle(lua_State* L);
int l_GetSpotAxisVec(lua_State* L);

// Object size and bounding volumes (luaGameObjectBounds.cpp).
int l_GetObjHeight(lua_State* L);    // GetHeight
int l_GetObjRadius(lua_State* L);    // GetRadius
int l_GetObjMaxRadius(lua_State* L); // GetMaxRadius
int l_GetObjBSphere(lua_State* L);   // GetBSphere
int l_GetSurfacesBBox(lua_State* L);
int l_GetEntitySurfacesBBox(lua_State* L);
int l_GetEntityBBox(lua_State* L);
int l_IntersectBBox(lua_State* L);
int l_GetObjectBBox(lua_State* L);
int l_GetObjectsBBox(lua_State* L);

// Object sound (luaGameObjectLookSound.cpp).
int l_SetSound(lua_State* L);
int l_SetSoundVolume(lua_State* L);
int l_StopSound(lua_State* L);
int l_GetSound(lua_State* L);
int l_SetSoundMute(lua_State* L);
int l_IsSoundMuted(lua_State* L);

// Custom data, custom strings, particles and render-object queries
// (luaGameObjectLookData.cpp).
int l_HasCustomData(lua_State* L);
int l_AddCustomData(lua_State* L);
int l_SetCustomData(lua_State* L);    // _SetCustomData
int l_GetCustomData(lua_State* L);    // _GetCustomData
int l_SetCustomString(lua_State* L);  // _SetCustomString
int l_GetCustomString(lua_State* L);  // _GetCustomString
int l_ObjGetParticlesName(lua_State* L); // GetParticlesName
int l_ObjSetParticlesName(lua_State* L); // SetParticlesName
int l_StopEmitters(lua_State* L);
int l_HasParticles(lua_State* L);
int l_GetNumParticles(lua_State* L);
int l_IsParticleSystemEternal(lua_State* L);
int l_IsParticleSystemVanishing(lua_State* L);
int l_GetParticleSystemDuration(lua_State* L);
int l_SetImportantParticles(lua_State* L);
int l_HasRenderObject(lua_State* L);
int l_ObjGetFrameMark(lua_State* L); // GetFrameMark

// Render-look properties (luaGameObjectLook.cpp).
int l_SetDepositionType(lua_State* L);
int l_GetDepositionType(lua_State* L);
int l_SetDepositionScale(lua_State* L);
int l_GetDepositionScale(lua_State* L);
int l_SetDepositionAxis(lua_State* L);
int l_GetDepositionAxis(lua_State* L);
int l_SetDepositionFadeStart(lua_State* L);
int l_SetDepositionFadeEnd(lua_State* L);
int l_SetDepositionFadeCurve(lua_State* L);
int l_GetDepositionFadeStart(lua_State* L);
int l_GetDepositionFadeEnd(lua_State* L);
int l_GetDepositionFadeCurve(lua_State* L);
int l_SetDepositionAlphaStart(lua_State* L);
int l_SetDepositionAlphaEnd(lua_State* L);
int l_GetDepositionAlphaStart(lua_State* L);
int l_GetDepositionAlphaEnd(lua_State* L);
int l_GetDepositionSupported(lua_State* L);
int l_GetTerrainDistortedSupport(lua_State* L);
int l_SetColorizationMaterial(lua_State* L);
int l_GetColorizationMaterial(lua_State* L);
int l_SetColorizationPaletteName(lua_State* L);
int l_GetColorizationPaletteName(lua_State* L);
int l_ColorizationMaterialsCount(lua_State* L);
int l_SetSortPriority(lua_State* L); // Setsort_priority
int l_GetSortPriority(lua_State* L); // Getsort_priority
int l_SetUnderConstruction(lua_State* L);
int l_SetObjOpacity(lua_State* L);       // SetOpacity
int l_GetObjOpacity(lua_State* L);       // GetOpacity
int l_SetObjSIModulation(lua_State* L);  // SetSIModulation
int l_GetObjSIModulation(lua_State* L);  // GetSIModulation
int l_SetNoDepthTest(lua_State* L);
int l_SetContourOuterOcclude(lua_State* L);
int l_GetContourOuterOcclude(lua_State* L);
int l_SetContourOuterID(lua_State* L);
int l_GetContourOuterID(lua_State* L);
int l_InitTextureAnimation(lua_State* L);
int l_SetFrameAnimationSpeed(lua_State* L);
int l_GetFrameAnimationSpeed(lua_State* L);
int l_SetFrameAnimationPlaybackOrder(lua_State* L);
int l_GetFrameAnimationPlaybackOrder(lua_State* L);
int l_SetFrameAnimationPackedCurve(lua_State* L);
int l_GetFrameAnimationPackedCurve(lua_State* L);
int l_SetHairCustomParams(lua_State* L);
int l_IsAnimated(lua_State* L);
int l_DestroyRenderObj(lua_State* L);

// Colour modifier, skew, clip plane, special orientation and mirroring
// (luaGameObjectLookModifiers.cpp).
int l_SetColorModifier(lua_State* L);
int l_GetColorModifier(lua_State* L);
int l_GetSatGamma(lua_State* L);
int l_SetSkew(lua_State* L);
int l_SetSkewX(lua_State* L);
int l_SetSkewY(lua_State* L);
int l_GetSkew(lua_State* L);
int l_GetSkewX(lua_State* L);
int l_GetSkewY(lua_State* L);
int l_SetClipPlane(lua_State* L);
int l_GetClipPlane(lua_State* L);
int l_SetSpecialOrientation(lua_State* L);
int l_GetSpecialOrientation(lua_State* L);
int l_GetMirrored(lua_State* L);
int l_SetMirrored(lua_State* L);
int l_GetWorldMirrored(lua_State* L);
int l_GetEntityWindParams(lua_State* L);
int l_SetEntityWindParams(lua_State* L);

// The plane fitted to the terrain under an object (luaGameObjectLookPlane.cpp).
int l_PlaneFromHeight(lua_State* L);

// Animation channels (luaGameObjectAnim.cpp).
int l_GetAnim(lua_State* L);
int l_GetAnimFlags(lua_State* L);
int l_IsAnimLooping(lua_State* L);
int l_IsAnimReversed(lua_State* L);
int l_IsStaticAnim(lua_State* L);
int l_GetAnimWeight(lua_State* L);
int l_GetAnimSpeed(lua_State* L);
int l_GetAnimPhase(lua_State* L);
int l_GetAnimDebug(lua_State* L);
int l_HasAnim(lua_State* L);
int l_FindAnimChannel(lua_State* L);
int l_SetAnim(lua_State* L);
int l_SetAnimWeight(lua_State* L);
int l_SetAnimSpeed(lua_State* L);
int l_SetAnimPhase(lua_State* L);
int l_SetRandAnimPhase(lua_State* L);
int l_ClearAnim(lua_State* L);
int l_ClearAnims(lua_State* L);
int l_GetAnimSpeedModifier(lua_State* L);
int l_SetAnimSpeedModifier(lua_State* L);
int l_IsEntityAnimLooping(lua_State* L);
int l_ChangeEntity(lua_State* L);

// States, masks, scale and animation timing (luaGameObjectAnimState.cpp).
int l_SetState(lua_State* L);
int l_PlayState(lua_State* L);
int l_GetState(lua_State* L);
int l_IsCurrentAnim(lua_State* L);
int l_HasState(lua_State* L);
int l_GetNumStates(lua_State* L);
int l_EnumValidStates(lua_State* L);
int l_SetAnimMask(lua_State* L);
int l_HasAnimMask(lua_State* L);
int l_GetAnimMasks(lua_State* L);
int l_SetAnimBlendComponents(lua_State* L);
int l_SetStaticFrame(lua_State* L);
int l_GetScale(lua_State* L);
int l_GetVisualScale(lua_State* L);
int l_SetScale(lua_State* L);
int l_GetWorldScale(lua_State* L);
int l_GetVisualWorldScale(lua_State* L);
int l_GetEntityAnimName(lua_State* L);
int l_GetAnimDuration(lua_State* L);
int l_TimeFromAnimStart(lua_State* L);
int l_GetTimeToAnimEnd(lua_State* L);                 // TimeToAnimEnd
int l_IsAnimEnd(lua_State* L);
int l_GetTimeToPhase(lua_State* L);                   // TimeToPhase
int l_GetTimeToPosInterpolationEnd(lua_State* L);     // TimeToPosInterpolationEnd
int l_GetTimeToAngleInterpolationEnd(lua_State* L);   // TimeToAngleInterpolationEnd
int l_GetTimeToAxisInterpolationEnd(lua_State* L);    // TimeToAxisInterpolationEnd
int l_GetTimeToInterpolationEnd(lua_State* L);        // TimeToInterpolationEnd
int l_StopInterpolation(lua_State* L);

// Step vectors, destination locks and destinations (luaGameObjectSteps.cpp).
int l_EntityStepVector(lua_State* L); // GetEntityStepVector
int l_GetStepVector(lua_State* L);
int l_GetStepLength(lua_State* L);
int l_GetStepTime(lua_State* L);
int l_GetAnimCompensate(lua_State* L);
int l_GetDestlock(lua_State* L);
int l_RemoveDestlock(lua_State* L);
int l_GetDestination(lua_State* L);
int l_DetachFromMap(lua_State* L);

// Attach offsets and entity spot queries (luaGameObjectEntitySpots.cpp).
int l_SetAttachOffset(lua_State* L);
int l_SetAttachAxis(lua_State* L);
int l_SetAttachAngle(lua_State* L);
int l_GetAttachOffset(lua_State* L);
int l_GetAttachAxis(lua_State* L);
int l_GetAttachAngle(lua_State* L);
int l_GetSpotName(lua_State* L);
int l_HasSpotIdx(lua_State* L);
int l_GetAttachBone(lua_State* L); // GetSpotBone
int l_GetSpotsType(lua_State* L);
int l_GetSpotScale(lua_State* L);
int l_GetEntitySpotAngle(lua_State* L);
int l_GetEntitySpotScale(lua_State* L);
int l_GetAllSpots(lua_State* L);
int l_GetEntitySpotPos(lua_State* L);
int l_GetEntitySpotData(lua_State* L);
int l_EntitySpotCacheClear(lua_State* L);
int l_GetSpotVisualPos(lua_State* L);
int l_GetSpotVisualAxisAngle(lua_State* L); // GetSpotVisualRotation
int l_GetSpotVisualScale(lua_State* L);
int l_GetSpotAxisVecXYZ(lua_State* L);
int l_GetSpotAngle2D(lua_State* L);
int l_GetRelativeAttachSpotLoc(lua_State* L);

// Animation component targets (luaGameObjectAnimTargets.cpp).
int l_GetAnimComponentIndexFromLabel(lua_State* L);
int l_SetAnimComponentTarget(lua_State* L);
int l_RemoveAnimComponentTarget(lua_State* L);
int l_GetAnimComponentTargetDirection(lua_State* L);

// Directions, velocity, nearest objects and object random numbers
// (luaGameObjectPredictDirections.cpp).
int l_AngleToObject(lua_State* L);
int l_AngleToPoint(lua_State* L);
int l_VectorTo2D(lua_State* L);
int l_VectorTo(lua_State* L);
int l_GetVelocity(lua_State* L);
int l_PredictPos(lua_State* L);
int l_FindNearestObject(lua_State* L);
int l_ObjRandom(lua_State* L); // Random
int l_IsSyncObject(lua_State* L);

// Motion settings and predictions (luaGameObjectPredictMotion.cpp).
int l_SetGravity(lua_State* L);
int l_GetGravity(lua_State* L);
int l_GetGravityFallTime(lua_State* L);
int l_SetAcceleration(lua_State* L);
int l_GetAcceleration(lua_State* L);
int l_GetAccelerationAndTime(lua_State* L);
int l_GetGravityAngleTime(lua_State* L);
int l_GetAccelerationAndStartSpeed(lua_State* L);
int l_GetAccelerationAndFinalSpeed(lua_State* L);
int l_GetFinalSpeedAndTime(lua_State* L);
int l_GetFinalPosAndTime(lua_State* L);
int l_GetGravityHeightTime(lua_State* L);
int l_GetCurvatureTime(lua_State* L);
int l_GetCurvatureAccelerationAndTime(lua_State* L);
int l_SetCurvature(lua_State* L);
int l_GetCurvature(lua_State* L);

// Surface queries of objects and entities (luaGameObjectPredictSurfaces.cpp).
int l_GetSurfacesRadius(lua_State* L);
int l_GetSurfacesRadius2D(lua_State* L);
int l_GetMaxSurfacesRadius2D(lua_State* L);
int l_HasAnySurfaces(lua_State* L);
int l_HasAllSurfaces(lua_State* L);
int l_HasColliders(lua_State* L);
int l_GetSurfacesMask(lua_State* L);
int l_GetStates(lua_State* L);
int l_SetSurfacesTerrainType(lua_State* L);
int l_RestoreTerrainTexture(lua_State* L);
int l_ApplySurfaces(lua_State* L);

// Ground adjustment, surface walks, field of view and instancing
// (luaGameObjectPredictGround.cpp).
int l_CollisionAdjustObject(lua_State* L);
int l_ForEachSurface(lua_State* L);
int l_HasFov(lua_State* L);
int l_GetInstancingId(lua_State* L);
int l_SetInstancing(lua_State* L);

// Ground orientation, random-map flags and probes against an object's
// surfaces (luaGameObjectPredictIntersect.cpp).
int l_SetGroundOrientation(lua_State* L);
int l_GetGroundOrientation(lua_State* L);
int l_SetRandomMapFlags(lua_State* L);
int l_GetRandomMapFlags(lua_State* L);
int l_IsPointOverObject(lua_State* L);
int l_TestRay(lua_State* L);
int l_ObjIntersectSegment(lua_State* L); // IntersectSegment; the terrain has its own
int l_IntersectParabola(lua_State* L);
int l_DistPointToOBB2D(lua_State* L);
int l_GetForwardVector(lua_State* L);
int l_GetRelativeBox(lua_State* L);

} // namespace VEX
