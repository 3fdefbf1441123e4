/*
 * Keeps particle-system definitions in one process-wide map from id to pointer and fills it from
 * script lists or stream files. When an id is registered again, removed or cleared, its old
 * definition moves to a retired list, which a caller later swaps out. Readers look definitions up
 * by id, and the saver writes each one as its name followed by the object, the order in which the
 * loader reads them. All of this runs under one lock, so a caller whose steps must see the same
 * definitions holds it across them.
 */
#include "BT/particles/btParticles.h"

#include <memory>
#include <string>

#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObj.h"
#include "BT/particles/btParticleBehavior.h"
#include "MOR/core/crFlatHashMap.h"
#include "MOR/fs/fsMount.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace BT {

namespace {

// The stream files are written uncompressed in 32 KiB pages and read through
// a buffer of the same size.
constexpr uint32_t kParticleStreamBuffer = 0x8000;
constexpr uint32_t kParticleStreamOptions = 0x8000;

struct ParticleDefRegistry {
	// Reentrant because functions here nest: the path form of LoadParticleSystemDefs holds it
	// while the stream form locks again, and PushParticleBehaviorFlags holds it around
	// FindParticleSystemDef. A plain mutex could deadlock there.
	std::recursive_mutex lock;
	MOR::FlatHashMap<uint32_t, ParticleSystemDef*> defs;
	// Retired definitions stay here until the renderer takes them over; they
	// may still be drawn meanwhile.
	std::vector<ParticleSystemDef*> retired;
};

// Never destroyed: definitions, retired ones included, may be in use by
// render objects until the process ends.
ParticleDefRegistry& ParticleDefs()
{
	static ParticleDefRegistry* registry = new ParticleDefRegistry;
	return *registry;
}

// Needs the lock held. The map is not touched: RegisterLocked overwrites the slot afterwards, and
// RemoveParticleSystemDef erases it.
void RetireLocked(ParticleDefRegistry& registry, ParticleSystemDef* def)
{
	def->m_flags |= ParticleSystemDef::kDirty;
	registry.retired.push_back(def);
}

// Registers def under id; one registered before is retired.
void RegisterLocked(ParticleDefRegistry& registry, MOR::StrID id, ParticleSystemDef* def)
{
	// Emplace leaves an existing entry alone and returns its slot, so the old pointer can still be
	// retired before the new one overwrites it.
	auto [slot, added] = registry.defs.Emplace(id.m_id, def);
	if (!added) {
		RetireLocked(registry, *slot);
		*slot = def;
	}
}

// (element): element:GetId(); run protected, so an element of any kind only
// fails its own call.
int CallParticleSystemGetId(lua_State* L)
{
	lua_getfield(L, 1, "GetId");
	lua_pushvalue(L, 1);
	lua_call(L, 1, 1);
	return 1;
}

// (definition light userdata, element): reads the element into the fresh
// definition.
int ReadParticleSystemElement(lua_State* L)
{
	static_cast<ParticleSystemDef*>(lua_touserdata(L, 1))->ReadProperties(L, 2);
	return 0;
}

} // namespace

std::recursive_mutex& GetParticleSystemDefsLock()
{
	return ParticleDefs().lock;
}

ParticleSystemDef* FindParticleSystemDef(MOR::StrID id)
{
	if (id.IsEmpty())
		return nullptr;
	ParticleDefRegistry& registry = ParticleDefs();
	std::lock_guard guard(registry.lock);
	ParticleSystemDef** found = registry.defs.Find(id.m_id);
	// The guard ends with this return, so a caller that goes on to read the definition should hold
	// the lock around both the call and the use, as PushParticleBehaviorFlags does.
	return found ? *found : nullptr;
}

void RetireParticleSystemDef(ParticleSystemDef* def)
{
	ParticleDefRegistry& registry = ParticleDefs();
	std::lock_guard guard(registry.lock);
	RetireLocked(registry, def);
}

void RemoveParticleSystemDef(MOR::StrID id)
{
	ParticleDefRegistry& registry = ParticleDefs();
	std::lock_guard guard(registry.lock);
	if (ParticleSystemDef** found = registry.defs.Find(id.m_id)) {
		RetireLocked(registry, *found);
		registry.defs.Erase(id.m_id);
	}
}

void ClearParticleSystemDefs()
{
	ParticleDefRegistry& registry = ParticleDefs();
	std::lock_guard guard(registry.lock);
	for (auto& [id, def] : registry.defs)
		RetireLocked(registry, def);
	registry.defs.Clear();
}

void TakeRetiredParticleSystemDefs(std::vector<ParticleSystemDef*>& out)
{
	ParticleDefRegistry& registry = ParticleDefs();
	std::lock_guard guard(registry.lock);
	// Whatever out held becomes the new retired list, so it is passed empty unless those
	// definitions are to be handed out again.
	registry.retired.swap(out);
}

void ReloadParticleSystemDefs(lua_State* L, const char* name, const char* argument, bool addMissingOnly,
							  std::vector<MOR::StrID>* idsOut)
{
	ParticleDefRegistry& registry = ParticleDefs();
	std::lock_guard guard(registry.lock);
	const int top = lua_gettop(L);
	VEX::LuaGetFunction(L, nullptr, name);
	if (lua_isfunction(L, -1)) {
		const bool withArgument = argument && *argument;
		if (withArgument)
			lua_pushstring(L, argument);
		// A failing list function gives its error value, which is no list.
		VEX::LuaCallFunction(L, name, withArgument ? 1 : 0, 1, 0);
	}
	const int list = lua_gettop(L);
	const lua_Integer count = lua_istable(L, list) ? lua_Integer(lua_rawlen(L, list)) : 0;
	for (lua_Integer i = 1; i <= count; ++i) {
		// Drops what the previous element left, on whichever path it ended, so the handler and the
		// element get the same slots each time: with the list at 4, the handler is at 5 and the
		// element at 6.
		lua_settop(L, list);
		VEX::LuaPushErrorHandler(L);
		const int handler = list + 1;
		lua_rawgeti(L, list, i);
		const int element = list + 2;
		lua_pushcfunction(L, CallParticleSystemGetId);
		lua_pushvalue(L, element);
		if (VEX::LuaCallFunction(L, "GetId", 1, 1, handler) != LUA_OK)
			continue;
		const int idType = lua_type(L, -1);
		size_t length = 0;
		// Numbers are accepted as ids too: an id of 12 becomes the text "12". Other types give the
		// empty id, and the element is skipped.
		const char* text = idType == LUA_TSTRING || idType == LUA_TNUMBER ? lua_tolstring(L, -1, &length) : nullptr;
		const MOR::StrID id = text ? MOR::StrID(text, int64_t(length)) : MOR::StrID();
		if (id.IsEmpty())
			continue;

		// Owned on this side of the protected call, so a reader that raises an error fails only
		// its own element, and the half-read definition is destroyed.
		auto def = std::make_unique<ParticleSystemDef>();
		lua_pushcfunction(L, ReadParticleSystemElement);
		lua_pushlightuserdata(L, def.get());
		lua_pushvalue(L, element);
		if (VEX::LuaCallFunction(L, "ParticleSystemDef::ReadProperties", 2, 0, handler) != LUA_OK)
			continue;
		if (addMissingOnly) {
			// Tested before release, so an unwanted definition is freed with def. Of two elements
			// with the same id, this mode keeps the first; the other mode keeps the last and
			// retires the first.
			if (registry.defs.Find(id.m_id))
				continue;
			registry.defs.Emplace(id.m_id, def.release());
			if (idsOut)
				idsOut->push_back(id);
		} else
			RegisterLocked(registry, id, def.release());
	}
	lua_settop(L, top);
}

// --- Stream files ------------------------------------------------------------------------

const char* SaveParticleSystemDefs(const char* path, MOR::StrID id, int32_t& count)
{
	ParticleDefRegistry& registry = ParticleDefs();
	std::lock_guard guard(registry.lock);
	// Checked before the file is opened: a stream released without error
	// replaces the file, which an unknown id must leave whole.
	ParticleSystemDef* only = nullptr;
	if (!id.IsEmpty()) {
		ParticleSystemDef** found = registry.defs.Find(id.m_id);
		if (!found)
			return kNoSuchParticle;
		only = *found;
	}
	MOR::RCPtr<MOR::PersistWriteStream> stream;
	if (const char* error = MOR::OpenPersistWriteFile(stream, path, kParticleStreamTag, kParticleStreamVersion,
													  kParticleStreamBuffer, kParticleStreamOptions))
		return error;
	int32_t written = 0;
	const auto writeEntry = [&](MOR::StrID name, ParticleSystemDef* def) -> const char* {
		if (const char* error = stream->WriteString(name.Text()))
			return error;
		++written;
		return stream->WriteObject(def);
	};
	if (only) {
		if (const char* error = writeEntry(id, only))
			return error;
	} else
		for (auto& [key, def] : registry.defs)
			if (const char* error = writeEntry(MOR::StrID(key), def))
				return error;
	if (const char* error = stream->Finish())
		return error;
	count = written;
	return nullptr;
}

const char* LoadParticleSystemDefs(MOR::PersistReadStream& stream, int32_t& count)
{
	ParticleDefRegistry& registry = ParticleDefs();
	std::lock_guard guard(registry.lock);
	// Only the exact version is read, 11 here; an older or newer stream is refused before any
	// entry is registered.
	if (stream.m_version != kParticleStreamVersion)
		return kParticleStreamVersionError;
	int32_t read = 0;
	std::string name;
	for (;;) {
		// The stream ends where no name can be read.
		if (stream.ReadString(name))
			break;
		// The stream's object count tells a new object from a repeated one: 5 before and 6 after
		// means this read made it, still 5 means the stream already held it.
		const size_t created = stream.ReferenceCount();
		MOR::IPersistent* object = nullptr;
		const char* error = stream.ReadObject(object);
		// An object this read made belongs to the load; one the stream
		// already held is shared, and so no definition to register.
		std::unique_ptr<MOR::IPersistent> owned(stream.ReferenceCount() > created ? object : nullptr);
		if (error)
			return error;
		if (object && !owned)
			return stream.FailFormat();
		if (object && object->GetPersistID() != ParticleSystemDef::PersistID)
			object = object->GetPersistPart(ParticleSystemDef::PersistID);
		auto* def = dynamic_cast<ParticleSystemDef*>(object);
		// No object, or one without a definition, ends the loop without an error: if the third
		// entry is like that, count becomes 2.
		if (!def)
			break;
		if (def == owned.get())
			owned.release();
		else
			break; // a part of another object, which goes with it
		RegisterLocked(registry, MOR::StrID(name.c_str(), int64_t(name.size())), def);
		++read;
	}
	count = read;
	// Without an engine there is nothing to notify. The argument is built as a bit mask, with only
	// the bit of kParRenderObjKind set.
	if (RenderEngine* engine = g_RenderEngine.load())
		engine->Invalidate(uint16_t(1u << kParRenderObjKind));
	return nullptr;
}

const char* LoadParticleSystemDefs(const char* path, int32_t& count)
{
	std::lock_guard guard(GetParticleSystemDefsLock());
	MOR::RCPtr<MOR::IBlock> file;
	if (const char* error = FS::OpenFile(file, path, FS::ofRead))
		return error;
	MOR::RCPtr<MOR::PersistReadStream> stream;
	if (const char* error = MOR::OpenPersistRead(stream, std::move(file), kParticleStreamTag, kParticleStreamBuffer, 0))
		return error;
	return LoadParticleSystemDefs(*stream, count);
}

// --- Flags for scripts -------------------------------------------------------------------

bool PushParticleBehaviorFlags(lua_State* L, MOR::StrID id, int64_t index)
{
	std::lock_guard guard(GetParticleSystemDefsLock());
	const ParticleSystemDef* def = FindParticleSystemDef(id);
	if (!def)
		return false;
	struct FlagName {
		const char* name;
		uint32_t bit;
	};
	static constexpr FlagName kDefFlags[] = {
		{"dynamic_params", ParticleSystemDef::kDynamicParams}, {"emit", ParticleSystemDef::kEmit},
		{"dirty", ParticleSystemDef::kDirty},                   {"eternal", ParticleSystemDef::kEternal},
		{"vanish", ParticleSystemDef::kVanishing},              {"gametime", ParticleSystemDef::kGameTime},
		{"scale", ParticleSystemDef::kScale},                   {"sort", ParticleSystemDef::kSort},
	};
	static constexpr FlagName kBehaviorFlags[] = {
		{"emitter", Particles::kEmitter},   {"birth", Particles::kBirth},
		{"update", Particles::kUpdate},     {"fpsupdate", Particles::kFpsUpdate},
		{"alwaysupdate", Particles::kAlwaysUpdate},
	};
	std::span<const FlagName> names;
	uint32_t flags = 0;
	// -1 picks the definition itself. With two behaviours, 0 and 1 pick those, while 2 or -2
	// returns false before anything is pushed.
	if (index == -1) {
		names = kDefFlags;
		flags = def->m_flags;
	} else if (index >= 0 && uint64_t(index) < def->m_behaviors.size()) {
		names = kBehaviorFlags;
		flags = def->m_behaviors[size_t(index)]->m_flags;
	} else
		return false;
	lua_createtable(L, 0, int(names.size()));
	for (const FlagName& flag : names) {
		lua_pushboolean(L, (flags & flag.bit) != 0);
		lua_setfield(L, -2, flag.name);
	}
	return true;
}

} // namespace BT
