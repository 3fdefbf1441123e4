// What the animation bindings of the object module share: the Anim component
// bit, state lengths, and the gate of the channel setters.
#pragma once
#include <cstdint>

#include "VEX/objects/geObjectComponents.h"
#include "lua.hpp"

namespace VEX {

class Entity;
class GameObject;

inline constexpr uint32_t kAnimComponentBit = 1u << ComponentBit::Anim;

// The state's length in ms (duration x 1000 / speed); 0 without an entity,
// for a state it lacks or one of speed 0.
int32_t StateLengthMs(const Entity* entity, int32_t state);
// Whether one of the entity's states (own or inherited) carries an
// animation.
bool IsEntityAnimated(const Entity& entity);
// The gate of the channel setters: false, silently, for an object without an
// entity or with an entity that animates nothing; false after reporting
// "pEntity->GetNumStates()" under the name for an entity without states;
// otherwise the object gets the Anim component (object follows a moved
// record, the table at stack index 1 too) and the answer is true.
bool PassAnimGate(lua_State* L, GameObject*& object, const char* qualifiedName);

} // namespace VEX
