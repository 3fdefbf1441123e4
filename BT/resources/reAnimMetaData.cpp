/*
 * Keeps two process-wide registries, component definitions and metadata records, filled from
 * script tables by the Lua functions registered here. Each pairs a map from name id to 1-based
 * position with a pointer list, and a separate owner vector holds the objects. Definitions have to
 * be loaded before the metadata that names them, because a record resolves its component names
 * while it loads. The rest is what running components share: their time step, the cached-bone
 * lookup and the skipping of an old save section.
 */
#include "BT/resources/reAnimMetaData.h"

#include <string>
#include <unordered_map>

#include "BT/resources/reAnimIK.h"
#include "MOR/core/appRegistry.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/luaGameObjectAnimData.h"
#include "lua.hpp"

namespace BT {

VEX::LuaInt IKEnable("bt.IKEnable", 1);
VEX::LuaInt IKCompanionBonesEnable("bt.IKCompanionBonesEnable", 1);

namespace {

// Records are never removed, so positions stay valid for the process.
std::unordered_map<uint32_t, int32_t>& MetaIndex()
{
	static std::unordered_map<uint32_t, int32_t> index;
	return index;
}
std::vector<AnimMetaData*>& MetaList()
{
	static std::vector<AnimMetaData*> list;
	return list;
}
std::unordered_map<uint32_t, int32_t>& DefIndex()
{
	static std::unordered_map<uint32_t, int32_t> index;
	return index;
}
std::vector<AnimComponentDef*>& DefList()
{
	static std::vector<AnimComponentDef*> list;
	return list;
}
// The records and definitions themselves, freed only at exit.
std::vector<std::unique_ptr<AnimComponentDef>>& DefOwner()
{
	static std::vector<std::unique_ptr<AnimComponentDef>> owner;
	return owner;
}
std::vector<std::unique_ptr<AnimMetaData>>& MetaOwner()
{
	static std::vector<std::unique_ptr<AnimMetaData>> owner;
	return owner;
}

// The text of a table key as a string id (numbers by their text); empty for
// other keys. Converts a copy, so that a traversal's key stays as it is.
MOR::StrID AnimKeyId(lua_State* L, int index)
{
	const int type = lua_type(L, index);
	if (type != LUA_TSTRING && type != LUA_TNUMBER)
		return MOR::StrID::empty;
	lua_pushvalue(L, index);
	const MOR::StrID id(lua_tostring(L, -1));
	lua_pop(L, 1);
	return id;
}

// The type test is strict: a number in the field counts as absent and gives otherwise. The id is
// built before the pop, while the string is still held by the stack.
MOR::StrID StringFieldOr(lua_State* L, int index, const char* field, MOR::StrID otherwise)
{
	MOR::StrID id = otherwise;
	if (lua_getfield(L, index, field) == LUA_TSTRING)
		id = MOR::StrID(lua_tostring(L, -1));
	lua_pop(L, 1);
	return id;
}

// The former animation-data tracker's section is in saves of this version
// and below.
constexpr uint16_t kLastVersionWithAnimDataTracker = 20;

// Writes to error only on failure, so a success leaves what the caller had there.
void LoadLegacyAnimDataTracker(MOR::PersistReadStream& stream, const char** error)
{
	if (const char* failed = ReadLegacyAnimDataSection(stream))
		*error = failed;
}

const VEX::CallbackRegistration<VEX::LoadGameCallback> s_animDataTrackerLoad(VEX::PostMapLoadCallbacks,
	"AnimDataTracker", LoadLegacyAnimDataTracker);

void RegisterAnimDataLua(lua_State* L)
{
	lua_register(L, "ReloadAnimComponentDefs", l_ReloadAnimComponentDefs);
	lua_register(L, "ClearAnimMetaData", l_ClearAnimMetaData);
	lua_register(L, "LoadAnimMetaData", l_LoadAnimMetaData);
}
const VEX::LuaModuleRegistration s_animDataModule("reBTAnimData", RegisterAnimDataLua);

// The labels of a metadata record's components, for the game layer's
// component lookups by label.
class AnimMetaDataLabels final : public IAnimComponentLabels {
public:
	bool GetLabels(int32_t metaDataIndex, std::vector<MOR::StrID>& labels) override
	{
		const std::vector<AnimMetaData*>& list = MetaList();
		// The test for less than 1 comes first, because a negative index cast to size_t would
		// become huge. A name registered without a record has a null entry and also gives false,
		// with the caller's labels untouched.
		if (metaDataIndex < 1 || size_t(metaDataIndex) > list.size() || !list[size_t(metaDataIndex) - 1])
			return false;
		labels.clear();
		for (const AnimMetaComponent& component : list[size_t(metaDataIndex) - 1]->m_components)
			labels.push_back(component.m_def->m_label);
		return true;
	}
};
AnimMetaDataLabels s_metaDataLabels;
// The lambda runs during static initialisation, after s_metaDataLabels, which is defined above it
// in the same file.
const bool s_labelsInstalled = [] {
	SetAnimComponentLabels(&s_metaDataLabels);
	return true;
}();

} // namespace

int32_t FindAnimMetaDataIndex(MOR::StrID name)
{
	// Positions start at 1, which leaves 0 free to mean an unknown name.
	auto found = MetaIndex().find(name.m_id);
	return found == MetaIndex().end() ? 0 : found->second;
}

int32_t AddAnimMetaDataName(MOR::StrID name)
{
	auto& index = MetaIndex();
	// The size is read before the insertion: with three names known, a new one gets position 4 and
	// the list grows to four entries. For a known name try_emplace changes nothing, so the list
	// must not grow either.
	const auto [at, added] = index.try_emplace(name.m_id, int32_t(index.size()) + 1);
	if (added)
		MetaList().push_back(nullptr);
	return at->second;
}

const std::vector<AnimMetaData*>& GetAnimMetaDataList() { return MetaList(); }

AnimComponentDef* FindAnimComponentDef(MOR::StrID id)
{
	auto found = DefIndex().find(id.m_id);
	// The map holds 1-based positions, hence the - 1.
	return found == DefIndex().end() ? nullptr : DefList()[size_t(found->second) - 1];
}

const std::vector<AnimComponentDef*>& GetAnimComponentDefs() { return DefList(); }

std::unique_ptr<AnimComponentDef> CreateAnimComponentDef(MOR::StrID id, lua_State* L, int index)
{
	std::unique_ptr<AnimComponentDef> def;
	if (lua_getfield(L, index, "class") == LUA_TSTRING) {
		const std::string kind = lua_tostring(L, -1);
		if (kind == "AnimIKLookAt")
			def = std::make_unique<AnimIKLookAtDef>(id);
		else if (kind == "AnimIKLimbAdjust")
			def = std::make_unique<AnimIKLimbAdjustDef>(id);
	}
	lua_pop(L, 1);
	return def;
}

void ReadComponentLabel(AnimComponentDef& def, lua_State* L, int index)
{
	def.m_label = StringFieldOr(L, index, "label", def.m_label);
}

void AnimMetaData::Load(lua_State* L, int index)
{
	if (lua_type(L, index) != LUA_TTABLE)
		return;
	index = lua_absindex(L, index);
	m_group = StringFieldOr(L, index, "group", m_group);
	m_id = StringFieldOr(L, index, "id", m_id);
	if (lua_getfield(L, index, "AnimComponents") == LUA_TTABLE) {
		// Each pass pushes one element and the body pops it again. A gap ends the array: with
		// elements 1, 2 and 4 set, only the first two are read.
		for (lua_Integer i = 1; lua_rawgeti(L, -1, i) == LUA_TTABLE; ++i) {
			const MOR::StrID name = StringFieldOr(L, -1, "AnimComponent", MOR::StrID::empty);
			lua_getfield(L, -1, "BlendAfterChannel");
			// A missing field reads as false. Lua counts every number as true, so a value of 0
			// also sets the flag.
			const bool after = lua_toboolean(L, -1);
			// Drops the flag and the element together, which puts the array back on top for the
			// next lua_rawgeti.
			lua_pop(L, 2);
			if (AnimComponentDef* def = FindAnimComponentDef(name))
				m_components.push_back({def, uint8_t(after)});
		}
		lua_pop(L, 1); // the first element that is not a table
	}
	lua_pop(L, 1);
}

int l_ReloadAnimComponentDefs(lua_State* L)
{
	if (lua_type(L, 1) != LUA_TTABLE)
		return 0;
	// Runs before the new table is read, so that a definition the table leaves out does not keep
	// its old label.
	for (AnimComponentDef* def : DefList())
		def->ClearLabel();
	lua_pushnil(L);
	while (lua_next(L, 1)) {
		const MOR::StrID id = lua_type(L, -1) == LUA_TTABLE ? AnimKeyId(L, -2) : MOR::StrID::empty;
		if (id.m_id != 0) {
			// A known id keeps its existing object, and so its class, even if the table now names
			// another class; only its fields are read again.
			AnimComponentDef* def = FindAnimComponentDef(id);
			if (!def) {
				if (std::unique_ptr<AnimComponentDef> made = CreateAnimComponentDef(id, L, lua_gettop(L))) {
					def = made.get();
					DefOwner().push_back(std::move(made));
					DefList().push_back(def);
					// The size after the push is the new entry's 1-based position.
					DefIndex()[id.m_id] = int32_t(DefList().size());
				}
			}
			if (def)
				def->Load(L, lua_gettop(L));
		}
		// Pops the value only; lua_next needs the key to find the next entry.
		lua_pop(L, 1);
	}
	return 0;
}

int l_ClearAnimMetaData(lua_State*)
{
	// Only the component lists are emptied. Records keep their positions, so indices held
	// elsewhere still name the same record.
	for (AnimMetaData* record : MetaList())
		if (record)
			record->ClearComponents();
	return 0;
}

// Walks two levels of tables and joins their keys: the entry Walk inside Guard becomes the record
// "Guard.Walk". Inner entries without an AnimComponents table are passed over and register no
// name.
int l_LoadAnimMetaData(lua_State* L)
{
	if (lua_type(L, 1) != LUA_TTABLE)
		return 0;
	lua_pushnil(L);
	while (lua_next(L, 1)) {
		if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TTABLE) {
			const std::string outer = lua_tostring(L, -2);
			const int inner = lua_gettop(L);
			lua_pushnil(L);
			while (lua_next(L, inner)) {
				bool used = false;
				if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TTABLE) {
					used = lua_getfield(L, -1, "AnimComponents") == LUA_TTABLE;
					lua_pop(L, 1);
				}
				const MOR::StrID name =
					used ? MOR::StrID((outer + "." + lua_tostring(L, -2)).c_str()) : MOR::StrID::empty;
				if (name.m_id != 0) {
					const size_t position = size_t(AddAnimMetaDataName(name));
					// A reference into the list, so that filling a null entry stores the new
					// record there. It stays valid because nothing is appended to this list before
					// it is used.
					AnimMetaData*& record = MetaList()[position - 1];
					if (!record) {
						MetaOwner().push_back(std::make_unique<AnimMetaData>(name));
						record = MetaOwner().back().get();
					}
					record->Load(L, lua_gettop(L));
				}
				lua_pop(L, 1);
			}
		}
		lua_pop(L, 1);
	}
	return 0;
}

bool AnimComponent::AdvanceTimes(uint32_t timeMs, float delta)
{
	// Written as a negation so that a NaN delta is refused as well.
	if (!(delta > 0) || !m_input)
		return false;
	m_input->Update(timeMs, delta);
	// A first update at 5000 sets both times to 5000, a step of 0; the next at 5016 gives 5000 and
	// 5016, a step of 16.
	m_previousTime = (m_previousTime == 0 && m_currentTime == 0) ? timeMs : m_currentTime;
	m_currentTime = timeMs;
	return true;
}

TBoneTransform& AnimComponent::SampleInput(TBoneTransform& out, uint32_t bone)
{
	if (!m_input) {
		SetAnimIdentity(out);
		return out;
	}
	return m_input->SampleBone(out, bone);
}

const IKChainBone* FindSolvedBone(const IKChainBone* bones, size_t count, uint32_t bone)
{
	for (size_t k = 0; k < count; ++k)
		if (bones[k].m_bone >= 0 && uint32_t(bones[k].m_bone) == bone && bones[k].IsSolved())
			return &bones[k];
	return nullptr;
}

bool IKChainBone::Resolve(const Skeleton& skeleton, MOR::StrID name)
{
	// The cached index is trusted only while the skeleton has the wanted name at that place, which
	// spares the search on most calls and notices a changed skeleton.
	if (m_bone >= 0 && uint32_t(m_bone) < skeleton.GetBoneCount() && skeleton.m_bones[size_t(m_bone)].m_name == name)
		return false;
	const int16_t bone = skeleton.FindBone(name);
	const bool changed = bone != m_bone;
	m_bone = bone;
	return changed;
}

// Reads the section in its stored order, a count, a key and an object per entry, then two words,
// so that the stream ends up just behind it. Null means success.
const char* ReadLegacyAnimDataSection(MOR::PersistReadStream& stream)
{
	if (stream.m_version > kLastVersionWithAnimDataTracker)
		return nullptr;
	uint32_t count = 0;
	if (const char* error = stream.Read(count))
		return error;
	for (uint32_t i = 0; i < count; ++i) {
		uint32_t key = 0;
		if (const char* error = stream.Read(key))
			return error;
		const size_t known = stream.ReferenceCount();
		MOR::IPersistent* item = nullptr;
		// The error is held back until the object is dealt with, so one created by a failed read
		// is deleted too.
		const char* error = stream.ReadObject(item);
		// Only an object this read created is ours to drop; a back-reference
		// belongs to the stream's earlier reader.
		if (item && stream.ReferenceCount() > known) {
			delete item;
			stream.RetireObjects(known);
		}
		if (error)
			return error;
	}
	uint32_t tail[2];
	if (const char* error = stream.Read(tail[0]))
		return error;
	return stream.Read(tail[1]);
}

} // namespace BT
