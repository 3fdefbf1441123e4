/*
 * Makes a copy of a map object, of the same class or a named one, with the same component mask.
 * The native state is set first: position, final orientation, entity, state and flags. The
 * script's property copy follows, and then the interpolation record is copied over whatever those
 * steps left in it.
 */
#include "MOR/core/crStrID.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaState.h"

#include <cstring>

namespace VEX {

GameObject* GameObject::Clone(MOR::StrID className, lua_State* L)
{
	PassEditSuspension suspension;
	const uint16_t classIndex = className.IsEmpty() ? m_classIndex : uint16_t(CStaticClass::IndexOf(className));
	MOR::Point pos = m_pos;
	// An object on the terrain passes on no height of its own.
	if ((m_gameFlags & gofOnTerrain) && IsOnMap())
		pos.z = MOR::nInvalidZ;
	GameObject* copy = Create(classIndex, pos, m_componentMask);
	if (!copy)
		return nullptr;

	// The copy starts where this object's transitions end.
	const int32_t time = GetObjectTime();
	copy->SetAxis(GetFinalAxis(), time, 0);
	copy->SetAngle(GetAngle(), time, 0);
	const uint32_t state = GetState();
	copy->SetEntityAndState(GetEntity(), state == InvalidState ? uint32_t(-1) : state);
	// Through the flag operations, so that every side effect runs.
	copy->ClearEnumFlags(copy->m_enumFlags & ~m_enumFlags);
	copy->SetEnumFlags(m_enumFlags);
	// Being selected in the editor belongs to the source alone and is not copied.
	const uint64_t gameFlags = m_gameFlags & ~gofEditorSelection;
	// Flags the copy has beyond the source's are cleared first: with 0110 here and 0011 wanted,
	// 0100 is cleared and 0011 then set.
	copy->ClearGameFlags(copy->m_gameFlags & ~gameFlags);
	copy->SetGameFlags(gameFlags);

	if (!L)
		L = GetMainLuaState();
	GameObject* result = copy;
	CallCCopyProperties(L, result, this);
	const ComponentInterpolation* from = GetComponentInterpolation();
	if (ComponentInterpolation* to = result->GetComponentInterpolation(); from && to)
		std::memcpy(static_cast<void*>(to), from, sizeof(ComponentInterpolation));
	static const MOR::StrID placeholder("ParticlePlaceholder");
	if (const Entity* entity = GetEntity(); entity && entity->m_name == placeholder) {
		GameObject* particle = nullptr;
		// The index takes the low 12 bits of the word; the bits above are kept.
		if (CallGetPlaceHolderParticle(L, particle, result) && particle)
			particle->m_collectionWord = (particle->m_collectionWord & ~0xFFFu) | GetCollectionIndex();
	}
	return result;
}

} // namespace VEX
