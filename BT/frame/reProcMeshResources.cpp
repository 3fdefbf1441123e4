/*
 * Keeps the numbered texture table that scripts bind into and draws sample from. A bind looks up
 * its key in the game thread's map, reserves an entry and queues a PendingBind record; a raster
 * task, an IO load or a delayed upload fills that record, and ApplyPendingProcMeshBinds later
 * moves the result into the entry. Releases go through the same queue, so a slot number is not
 * handed out again before its entry has been cleared. ProcMeshResourceLock covers the table, queue
 * and records but not the key map, and it is not held while a rasteriser or loader is called.
 */
#include "BT/frame/reProcMeshResources.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btExecDelayed.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/resources/crResource.h"
#include "BT/resources/reTexture.h"
#include "BT/ui/btTextRaster.h"
#include "MOR/core/crHash.h"
#include "MOR/tasks/crTask.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/serial/luaPStr.h"

namespace BT {

namespace {

bool MeasureProcMeshText(int32_t font, const std::string& text, int32_t& width, int32_t& height)
{
	const MOR::Point size = MeasureText(text.c_str(), text.c_str() + text.size(), font);
	width = size.x;
	height = size.y;
	return true;
}

// The font module's raster tasks own themselves once queued and hand the
// texture over on the render thread.
void SubmitProcMeshRaster(TRasterizeTextureTask* task, ProcMeshTextureDelivery deliver)
{
	// The callback has to be in place before Submit, since the task may run and finish on another
	// thread at once.
	task->m_onTextureReady = [deliver = std::move(deliver)](MOR::RCPtr<GFXResource>&& texture) {
		deliver(std::move(texture));
	};
	MOR::RenderTasks.Submit(task);
}

void RasterizeProcMeshText(int32_t font, const std::string& text, int32_t width, int32_t height, uint32_t mode,
						   int32_t format, int32_t margin, int32_t spread, ProcMeshTextureDelivery deliver)
{
	TTextRasterParams params;
	params.m_font = font;
	params.m_text = text;
	params.m_width = width;
	params.m_height = height;
	params.m_kind = int32_t(mode);
	params.m_format = EDataFormat(format);
	params.m_margin = margin;
	params.m_spread = spread;
	SubmitProcMeshRaster(new TRasterizeTextTask(std::move(params)), std::move(deliver));
}

void RasterizeProcMeshSDF(uint32_t resourceId, int32_t spread, int32_t format, int32_t flags,
						  ProcMeshTextureDelivery deliver)
{
	(void)flags;
	TSDFRasterParams params;
	params.m_resource = resourceId;
	params.m_spread = spread;
	params.m_format = EDataFormat(format);
	SubmitProcMeshRaster(new TRasterizeSDFTask(params), std::move(deliver));
}

} // namespace

ProcMeshRasterizers g_ProcMeshRasterizers{MeasureProcMeshText, RasterizeProcMeshText, RasterizeProcMeshSDF};

namespace {

constexpr char kBindResourceName[] = "BT::lua_ProcMeshBindResource";
constexpr char kBadType[] = "Bad type";
constexpr char kBadTex[] = "Bad tex";
constexpr char kBadDstFormat[] = "Bad dst format";
constexpr char kExpectedBooleanOrNil[] = "Expected boolean or nil";
constexpr int32_t kDefaultProcMeshFormat = MOR::fmt_srgb_bc7;
// The spread of distance fields and the margin unit the font module takes.
constexpr int32_t kRasterSpread = 32;
constexpr uint32_t kRasterModeSDF = 4;
constexpr uint32_t kRasterModeCoverage = 0x80000000u;

enum EBindState : uint8_t { kBindRelease = 0, kBindProduced = 1, kBindLoading = 2 };

struct ProcMeshResource {
	MOR::TResourceReference<> resource;
	MOR::RCPtr<GFXResource> texture;
	ProcMeshResourceKey key;

	// An entry is free when its key is the default one. That works because neither bind function
	// stores such a key: an empty text is refused, and pixels set their flag even with an empty
	// name.
	bool IsFree() const { return key == ProcMeshResourceKey{}; }
};

// One queued change to a slot. The queue and the task that produces the texture share it, so a
// late delivery still has a valid target after the queue has let go of it. Slot and state of a
// bind stay fixed once it is queued; the other fields change under the lock.
struct PendingBind {
	int32_t slot = 0;
	EBindState state = kBindRelease;
	MOR::TResourceReference<> resource;
	MOR::RCPtr<GFXResource> texture;
	bool loaded = false; // the loading task has finished
};

struct KeyHash {
	size_t operator()(const ProcMeshResourceKey& key) const
	{
		// Fields are widened into an array instead of hashing the struct, whose padding bytes and
		// string pointer could differ between equal keys. The two flags share a word, sdf in bit 0
		// and pixels in bit 1.
		uint64_t words[5] = {key.resourceId, uint64_t(uint32_t(key.font)), uint64_t(uint32_t(key.size)),
							 uint64_t(uint32_t(key.format)), uint64_t(key.sdf) | uint64_t(key.pixels) << 1};
		return size_t(MOR::HashXXH64::Of(words, sizeof words) ^ MOR::HashXXH64::Of(key.text.data(), key.text.size()));
	}
};

// ProcMeshResourceLock guards the table, the pending list and the records.
std::mutex ProcMeshResourceLock;
std::vector<ProcMeshResource> s_procMeshTable(1);
std::vector<std::shared_ptr<PendingBind>> s_pendingBinds;
std::unordered_map<ProcMeshResourceKey, int32_t, KeyHash> s_procMeshKeys; // game thread

ProcMeshTextureDelivery DeliverTo(const std::shared_ptr<PendingBind>& record)
{
	// Takes the lock itself, so a rasteriser must not be called with ProcMeshResourceLock held:
	// one that delivers before it returns would deadlock.
	return [record](MOR::RCPtr<GFXResource> texture) {
		std::lock_guard guard(ProcMeshResourceLock);
		record->texture = std::move(texture);
	};
}

// Loads the texture resource on an IO worker, as the resource loads of the
// streaming do; the reference lands in the record under the lock.
void StartProcMeshTextureLoad(const std::shared_ptr<PendingBind>& record, uint32_t resourceId)
{
	// The load runs without the lock, which is taken only to publish the result. Setting the
	// reference and loaded together lets the frame tell a load in progress from a finished one.
	auto* task = new MOR::FunctionTask([record, resourceId] {
		MOR::TResourceReference<> loaded;
		MOR::TResourceReference<>::FromId(resourceId, loaded);
		std::lock_guard guard(ProcMeshResourceLock);
		record->resource = std::move(loaded);
		record->loaded = true;
	});
	task->m_flags.fetch_or(MOR::Task::fAutoRelease);
	MOR::IOTasks.Submit(task);
}

// A texture of the script's pixels, made and filled by the frame.
void StartProcMeshPixelUpload(const std::shared_ptr<PendingBind>& record, int32_t width, int32_t height,
							  std::string rgba)
{
	ExecDelayed([record, width, height, rgba = std::move(rgba)](TSubmissionQueue* queue) {
		const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
		if (!engine || !engine->m_device || !queue || !queue->m_graph)
			return;
		GFXResourceDesc desc;
		desc.Init(kResourceTexture2D);
		desc.m_format = MOR::fmt_srgb8_c4;
		desc.m_flags = GFXResourceFlagUsageSRV;
		desc.m_extent[0] = uint32_t(width);
		desc.m_extent[1] = uint32_t(height);
		MOR::RCPtr<GFXResource> texture = engine->m_device->CreateResource(desc);
		if (!texture)
			return;
		MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue->m_graph->CreateUploadPass(kQueueGraphics)));
		upload->UploadTexture(texture.get(), 0, 0, 0, uint32_t(width), uint32_t(height), rgba.data());
		queue->AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
		// Published only after the upload pass is queued, so a slot cannot receive a texture whose
		// pixels have no upload on the way.
		std::lock_guard guard(ProcMeshResourceLock);
		record->texture = std::move(texture);
	});
}

// The first free entry from 1, the table grown to hold it; under the lock.
int32_t TakeFreeProcMeshSlot(const ProcMeshResourceKey& key)
{
	// The lowest free slot wins: with 1 and 3 taken the next bind gets 2. Storing the key here,
	// under the same lock, is what marks the entry as taken while its texture is still pending.
	size_t slot = 1;
	while (slot < s_procMeshTable.size() && !s_procMeshTable[slot].IsFree())
		++slot;
	if (slot >= s_procMeshTable.size())
		s_procMeshTable.resize(slot + 1);
	s_procMeshTable[slot].key = key;
	return int32_t(slot);
}

MOR::RCPtr<GFXResource> TextureOfResource(const MOR::TResourceReference<>& reference)
{
	const auto* texture = dynamic_cast<const TTexture*>(reference.Get());
	return texture ? texture->GetGPUTexture() : nullptr;
}

} // namespace

int32_t BindProcMeshResource(const ProcMeshResourceKey& key)
{
	// A key that is already bound gives back its slot and starts no new work. Binds are not
	// counted, so one release ends the binding for every caller that shares the slot.
	if (const auto found = s_procMeshKeys.find(key); found != s_procMeshKeys.end())
		return found->second;
	if (key.resourceId == 0 && key.text.empty())
		return -1;

	auto record = std::make_shared<PendingBind>();
	int32_t width = 0, height = 0;
	if (key.resourceId == 0 && !(g_ProcMeshRasterizers.measureText &&
								 g_ProcMeshRasterizers.measureText(key.font, key.text, width, height)))
		width = height = 0;
	{
		std::lock_guard guard(ProcMeshResourceLock);
		record->slot = TakeFreeProcMeshSlot(key);
		// Only a texture file with no distance field and a zero size is loaded as it is. With sdf
		// set, or with size 3, the same file goes to rasterizeSDF and the record waits for a
		// produced texture.
		record->state = key.resourceId && !key.sdf && key.size == 0 ? kBindLoading : kBindProduced;
		s_pendingBinds.push_back(record);
	}
	if (key.resourceId == 0) {
		// The margin is added on both sides: text measured at 100 by 20 with size 4 is rasterised
		// at 108 by 28.
		if (g_ProcMeshRasterizers.rasterizeText)
			g_ProcMeshRasterizers.rasterizeText(key.font, key.text, width + 2 * key.size, height + 2 * key.size,
												key.sdf ? kRasterModeSDF : kRasterModeCoverage,
												kDefaultProcMeshFormat, key.size, kRasterSpread, DeliverTo(record));
	} else if (record->state == kBindProduced) {
		if (g_ProcMeshRasterizers.rasterizeSDF)
			g_ProcMeshRasterizers.rasterizeSDF(key.resourceId, kRasterSpread, key.format, 0, DeliverTo(record));
	} else {
		StartProcMeshTextureLoad(record, key.resourceId);
	}
	s_procMeshKeys.emplace(key, record->slot);
	return record->slot;
}

int32_t BindProcMeshPixels(const std::string& name, int32_t width, int32_t height, std::string rgba)
{
	// Width and height travel in font and size, so one name bound at two sizes gets two slots. The
	// bytes are not part of the key: the same name and size returns the existing slot and drops
	// the new pixels.
	ProcMeshResourceKey key;
	key.text = name;
	key.font = width;
	key.size = height;
	key.format = MOR::fmt_srgb8_c4;
	key.pixels = true;
	if (const auto found = s_procMeshKeys.find(key); found != s_procMeshKeys.end())
		return found->second;
	auto record = std::make_shared<PendingBind>();
	record->state = kBindProduced;
	{
		std::lock_guard guard(ProcMeshResourceLock);
		record->slot = TakeFreeProcMeshSlot(key);
		s_pendingBinds.push_back(record);
	}
	StartProcMeshPixelUpload(record, width, height, std::move(rgba));
	s_procMeshKeys.emplace(key, record->slot);
	return record->slot;
}

bool CheckProcMeshResource(int32_t slot)
{
	std::lock_guard guard(ProcMeshResourceLock);
	return slot > 0 && size_t(slot) < s_procMeshTable.size() && s_procMeshTable[size_t(slot)].texture;
}

bool ReleaseProcMeshResource(int32_t slot)
{
	std::lock_guard guard(ProcMeshResourceLock);
	if (slot <= 0 || size_t(slot) >= s_procMeshTable.size())
		return false;
	// The map must still point at this very slot. After a release the entry keeps its key until
	// the frame clears it, and the key may meanwhile be bound again to another slot; this test
	// makes a second release of the old slot return false and leaves the new binding alone.
	const auto found = s_procMeshKeys.find(s_procMeshTable[size_t(slot)].key);
	if (found == s_procMeshKeys.end() || found->second != slot)
		return false;
	s_procMeshKeys.erase(found);
	auto record = std::make_shared<PendingBind>();
	record->slot = slot;
	record->state = kBindRelease;
	// Queued instead of cleared at once, because a bind of this slot may still be waiting for its
	// texture.
	s_pendingBinds.push_back(std::move(record));
	return true;
}

void ApplyPendingProcMeshBinds()
{
	std::lock_guard guard(ProcMeshResourceLock);
	const auto waitsFor = [](int32_t slot) {
		return std::any_of(s_pendingBinds.begin(), s_pendingBinds.end(), [slot](const auto& other) {
			return other && other->slot == slot && other->state != kBindRelease;
		});
	};
	// Records are visited in queue order, so a bind comes before its own release. If slot 5 has
	// both and its texture has arrived, the first record fills the entry and is reset, and the
	// release then finds nothing to wait for and clears the entry in the same pass. If the texture
	// has not arrived, both stay for the next call.
	for (std::shared_ptr<PendingBind>& record : s_pendingBinds) {
		if (size_t(record->slot) >= s_procMeshTable.size())
			s_procMeshTable.resize(size_t(record->slot) + 1);
		ProcMeshResource& entry = s_procMeshTable[size_t(record->slot)];
		switch (record->state) {
		case kBindProduced:
			if (record->texture) {
				entry.texture = std::move(record->texture);
				record.reset();
			}
			break;
		case kBindLoading:
			if (record->loaded && record->resource.Get()) {
				entry.resource = record->resource;
				record.reset();
			}
			break;
		case kBindRelease: {
			const int32_t slot = record->slot;
			// Cleared first, so that waitsFor does not see this record.
			record->slot = -1;
			if (waitsFor(slot)) {
				record->slot = slot;
				break;
			}
			entry = ProcMeshResource{};
			record.reset();
			break;
		}
		}
	}
	std::erase(s_pendingBinds, nullptr);
}

MOR::RCPtr<GFXResource> ProcMeshSlotTexture(uint32_t slot)
{
	// Both references are copied under the lock, which keeps the texture alive even if the slot is
	// cleared straight after. The resource lookup then runs unlocked.
	MOR::RCPtr<GFXResource> texture;
	MOR::TResourceReference<> resource;
	{
		std::lock_guard guard(ProcMeshResourceLock);
		if (slot >= s_procMeshTable.size())
			return nullptr;
		texture = s_procMeshTable[slot].texture;
		resource = s_procMeshTable[slot].resource;
	}
	return texture ? texture : TextureOfResource(resource);
}

void ResetProcMeshResources()
{
	// Tasks still running keep their own share of a record, so a delivery after this point fills a
	// record that no slot reads. Entry 0 stays, as the search for a free slot starts at 1.
	std::lock_guard guard(ProcMeshResourceLock);
	s_procMeshKeys.clear();
	s_pendingBinds.clear();
	s_procMeshTable.resize(1);
	s_procMeshTable[0] = ProcMeshResource{};
}

size_t ProcMeshResourceTableSize()
{
	std::lock_guard guard(ProcMeshResourceLock);
	return s_procMeshTable.size();
}

size_t ProcMeshPendingBindCount()
{
	std::lock_guard guard(ProcMeshResourceLock);
	return s_pendingBinds.size();
}

// --- Script functions -------------------------------------------------------------------

namespace {

// Reports an error that is shown as it stands, and returns nothing.
int ProcMeshBindFails(lua_State* L, const char* message, bool qualified)
{
	if (qualified)
		VEX::LuaReportArgError(L, kBindResourceName, message, 1);
	else
		VEX::LuaReportError(L, message, 1);
	return 0;
}

// An optional boolean: nil is false.
const char* ReadProcMeshFlag(lua_State* L, int index, bool& out)
{
	if (lua_isnoneornil(L, index)) {
		out = false;
		return nullptr;
	}
	if (!lua_isboolean(L, index))
		return kExpectedBooleanOrNil;
	out = lua_toboolean(L, index);
	return nullptr;
}

} // namespace

// ProceduralMeshBindResource(kind, ...): the slot, or nothing after an error.
int l_ProcMeshBindResource(lua_State* L)
{
	VEX::LuaArgsStatus status;
	const int count = status.Begin(L, lua_gettop(L), 1);
	// The type is tested first because lua_tostring would turn a number into a string in place.
	// Anything but a string becomes an empty kind and ends as a bad type.
	const char* kind = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : "";
	ProcMeshResourceKey key;
	int32_t slot = -1;
	if (!strcmp(kind, "text")) {
		if (count < 2)
			return ProcMeshBindFails(L, VEX::ErrInvalidArgCount, true);
		std::string text;
		if (const char* error = VEX::LuaReadArg(L, 2, text))
			return ProcMeshBindFails(L, error, true);
		if (count >= 3)
			if (const char* error = VEX::LuaReadArg(L, 3, key.font))
				return ProcMeshBindFails(L, error, true);
		if (const char* error = ReadProcMeshFlag(L, 4, key.sdf))
			return ProcMeshBindFails(L, error, true);
		if (count >= 5)
			if (const char* error = VEX::LuaReadArg(L, 5, key.size))
				return ProcMeshBindFails(L, error, true);
		key.text = std::move(text);
		slot = BindProcMeshResource(key);
	} else if (!strcmp(kind, "texture")) {
		if (count < 4)
			return ProcMeshBindFails(L, VEX::ErrInvalidArgCount, true);
		const char* path = nullptr;
		if (const char* error = VEX::LuaReadArg(L, 2, path))
			return ProcMeshBindFails(L, error, true);
		if (const char* error = ReadProcMeshFlag(L, 3, key.sdf))
			return ProcMeshBindFails(L, error, true);
		if (const char* error = VEX::LuaReadArg(L, 4, key.size))
			return ProcMeshBindFails(L, error, true);
		key.format = kDefaultProcMeshFormat;
		if (count >= 5)
			if (const char* error = VEX::LuaReadArg(L, 5, key.format))
				return ProcMeshBindFails(L, error, true);
		if (key.format == 0)
			return ProcMeshBindFails(L, kBadDstFormat, false);
		key.resourceId = uint32_t(MOR::GetResourceManager().GetResourceID(path, true));
		if (key.resourceId == 0)
			return ProcMeshBindFails(L, kBadTex, false);
		slot = BindProcMeshResource(key);
	} else if (!strcmp(kind, "pixels")) {
		if (count != 4)
			return ProcMeshBindFails(L, VEX::ErrInvalidArgCount, true);
		MOR::Point size;
		std::string name;
		VEX::LuaPStr* pixels = nullptr;
		if (const char* error = VEX::LuaReadArg(L, 2, size))
			return ProcMeshBindFails(L, error, true);
		if (const char* error = VEX::LuaReadArg(L, 3, name))
			return ProcMeshBindFails(L, error, true);
		if (const char* error = VEX::LuaReadArg(L, 4, pixels))
			return ProcMeshBindFails(L, error, true);
		const int64_t bytes = int64_t(size.x) * size.y * 4;
		if (size.x <= 0 || size.y <= 0 || size.x > 16384 || size.y > 16384 || bytes != pixels->m_nLength)
			return ProcMeshBindFails(L, kBadTex, false);
		// A 64 by 32 image needs exactly 8192 bytes. They are copied here, so the later upload
		// does not depend on the script's buffer.
		slot = BindProcMeshPixels(name, size.x, size.y, std::string(pixels->m_pData, size_t(bytes)));
	} else {
		return ProcMeshBindFails(L, kBadType, false);
	}
	if (slot < 0)
		return 0;
	lua_pushinteger(L, slot);
	return 1;
}

int l_ProcMeshCheckResource(lua_State* L)
{
	// A value that cannot be read as an integer becomes 0, and slot 0 answers false.
	lua_pushboolean(L, CheckProcMeshResource(int32_t(lua_tointegerx(L, 1, nullptr))));
	return 1;
}

int l_ProcMeshReleaseResource(lua_State* L)
{
	lua_pushboolean(L, ReleaseProcMeshResource(int32_t(lua_tointegerx(L, 1, nullptr))));
	return 1;
}

} // namespace BT
