// The registry of particle-system definitions, keyed by id. The scripts fill
// it from their particle system objects; the whole registry, or one
// definition, is saved to and loaded from 'prtc' stream files. A replaced or
// cleared definition is not destroyed: it is retired ("dirty") and handed to
// the renderer, which destroys it once no render object can still use it.
// Every operation holds the registry's one reentrant lock for its whole run.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "BT/particles/btParticleDynamicParams.h"
#include "BT/particles/btParticleSystemDef.h"

struct lua_State;

namespace MOR {
template <int Writing>
class PersistStream;
}

namespace BT {

inline constexpr uint32_t kParticleStreamTag = MOR::FourCC("prtc");
inline constexpr uint16_t kParticleStreamVersion = 11;

inline constexpr char kNoSuchParticle[] = "No such particle";
inline constexpr char kParticleStreamVersionError[] = "persist_version";

// The lock of the registry, for callers that read a definition's lists or
// parameters while no reload may retire it.
std::recursive_mutex& GetParticleSystemDefsLock();

// Null for the empty id and an unknown one.
ParticleSystemDef* FindParticleSystemDef(MOR::StrID id);
// Sets "dirty" and appends the definition to the retired list.
void RetireParticleSystemDef(ParticleSystemDef* def);
// Retires the definition of id, if any, and forgets it (a reload of one id
// that replaces it).
void RemoveParticleSystemDef(MOR::StrID id);
// Retires every registered definition and empties the registry.
void ClearParticleSystemDefs();
// Swaps the retired list with out (the renderer's, taken once per frame).
void TakeRetiredParticleSystemDefs(std::vector<ParticleSystemDef*>& out);

// Builds definitions from the list that the script global `name` returns
// (called with the text argument when it is not empty; a global that is no
// function is the list itself) and registers each under the text its GetId
// answers. addMissingOnly keeps the registered ones and appends the ids it
// added to idsOut (when given); otherwise a registered one is retired.
void ReloadParticleSystemDefs(lua_State* L, const char* name, const char* argument, bool addMissingOnly,
							  std::vector<MOR::StrID>* idsOut);

// Writes every definition (empty id) or the one of id to a 'prtc' stream file;
// null or the error text. count is set on success only.
const char* SaveParticleSystemDefs(const char* path, MOR::StrID id, int32_t& count);
// Reads a 'prtc' stream file through the mounts; each definition read
// replaces (retires) the one of its name. The definitions read before an
// error stay registered; count is set on success only.
const char* LoadParticleSystemDefs(const char* path, int32_t& count);
// The entries of an opened stream, as LoadParticleSystemDefs reads them.
const char* LoadParticleSystemDefs(MOR::PersistStream<0>& stream, int32_t& count);

// Pushes the flags of the definition (index -1) or of its behaviour at index
// as a table of booleans; false, nothing pushed, for an unknown id or index.
bool PushParticleBehaviorFlags(lua_State* L, MOR::StrID id, int64_t index);

} // namespace BT
