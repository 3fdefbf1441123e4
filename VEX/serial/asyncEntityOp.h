// Entities added at run time (async.AsyncLoadAdditionalEntities): the
// scripts hand over definitions as tables or entity XML paths; they are
// registered on the game thread, the map objects using their names take
// them up, and a request per entity waits for the main thread, which
// rebuilds the entity's render data (ProcessAdditionalAssetRequests).
#pragma once
#include "MOR/core/crStrID.h"
#include "VEX/serial/asyncLuaOp.h"

namespace VEX {

class EntityPersist;

// Reads a definition table at the stack index into out: null, or the reason
// it is refused (a list that is no table, an index outside its list). A
// point, box or quaternion key of another type raises the script argument
// error. Lengths arrive in world units and are kept in centimetres, as the
// entity XML files hold them.
const char* LuaReadEntityDefinition(lua_State* L, int index, EntityPersist& out);

// Work the main thread does once before a render-asset reload.
class AdditionalAssetRequest {
public:
	virtual ~AdditionalAssetRequest() = default;
	// Prepares the asset for the reload that follows.
	virtual void Start() = 0;
};

// Drops the render data of an entity's states, so that the reload builds it
// from the new definition.
class EntityRequest final : public AdditionalAssetRequest {
public:
	explicit EntityRequest(MOR::StrID name) : m_name(name) {}
	void Start() override;

	MOR::StrID Name() const { return m_name; }

private:
	MOR::StrID m_name;
};

// Appends a request to the pending list, taking it over (any thread).
void QueueAdditionalAssetRequest(AdditionalAssetRequest* request);

} // namespace VEX
