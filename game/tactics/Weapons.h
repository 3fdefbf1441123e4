// The weapons module ("Weapons"): weapon spots found through a weapon's
// attachments, weapon spot positions relative to the weapon or in the world
// (turned towards the holder's aim), the script hooks through which line of
// fire learns a unit's attack animation, offset and weapon, and the bouncing
// trajectories of thrown objects. Game thread only.
#pragma once
#include <cstdint>

#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"

struct lua_State;

namespace VEX {

class GameObject;

// Error texts of the module's script functions, after their qualified names.
inline constexpr char kWeaponPosInvalid[] = "weapon->GetPos().IsValid()";
inline constexpr char kTrajectoryStartInvalid[] = "start_pt.IsValid()";
inline constexpr char kTrajectorySpeedInvalid[] = "launch_speed.IsValid()";
inline constexpr char kTrajectoryStepInvalid[] = "step > 0";

// The object that provides the spot type of a weapon: an attachment
// ("AttachmentVisual") mounted where the spot belongs ("Muzzle" and "Bipod"
// on "Barrel"; "Hand_l_grip" on "Handguard", "Under" or "Grenadelauncher",
// in that preference, unless its grip is annotated "Vert") that carries the
// spot, else the weapon itself; null for no weapon.
GameObject* FindWeaponSpotObject(GameObject* weapon, int32_t spotType);

// The point at offset R from origin with heading a (x along the aim, y
// sideways, z up), its aim part turned towards the aim target when that is
// valid.
MOR::Point CalcAimedSpotPos(const MOR::Point& origin, int32_t heading, const MOR::Point& aimTarget,
	const MOR::Point& offset);

// The aim target of a unit: the target of its channel 0 animation's "AimIK"
// metadata component; false when it has none.
bool GetUnitAimTarget(GameObject* unit, MOR::Point& target);

// The "AimIK" target of a unit's animation metadata record (1-based): by
// default the target position of the spot item in the slot of the record's
// "AimIK" component. Tests install their own; null puts the default back.
using AimIKTargetFn = bool (*)(GameObject* unit, int32_t metaDataRecord, MOR::Point& target);
void SetAimIKTargetService(AimIKTargetFn fn);

// The script hooks; each call is protected and restores the stack.
// The entity state of U:GetAttackAnim(action, stance name), -1 on failure.
int32_t GetAttackAnim(lua_State* L, GameObject* unit, int32_t stance, MOR::StrID actionId);
// GetAttackRelativePos(unit, anim, nil, weapon) as a point, else invalid.
MOR::Point GetAttackRelativePos(lua_State* L, GameObject* unit, int32_t anim, GameObject* weapon);
// The visual object of the unit's active weapon (empty action) or of the
// action's attack weapon; null on failure.
GameObject* GetAttackWeaponVisual(lua_State* L, GameObject* unit, MOR::StrID actionId);

// Script functions defined beside their code.
int l_CalcBounceParabolaTrajectory(lua_State* L);

} // namespace VEX
