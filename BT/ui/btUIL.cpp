/*
 * Runs the registered renderers to fill BuildStream with UI records, then moves the result through
 * PublishedStream to RenderStream by swapping buffers. Invalidate only raises a flag; the frame
 * callback reaches UpdateDrawStream, which rebuilds under the game lock and takes StreamLock just
 * for the hand-over. TakePublishedStream completes the path once the images named by the published
 * records are ready. While records are written, WriterState holds the offsets of the innermost
 * open clip and modifier, and each such record links to the one enclosing it. Image counts belong
 * to the records, so ClearStream must run before a buffer is reused or freed. The object callbacks
 * patch raw object pointers in the two streams that outlive a build.
 */
#include "BT/ui/btUIL.h"

#include "BT/ui/btFontRegistry.h"
#include "BT/ui/btUILImageCache.h"
#include "BT/ui/btUILParticles.h"
#include "BT/ui/btUILTexture.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "MOR/core/crSystem.h"
#include "MOR/math/crEasing.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

namespace BT::UIL {

namespace {

constexpr uint32_t kUILStreamReserve = 0x3FF80;
constexpr uint32_t kUILClearedCapacity = 1024;

struct RendererEntry {
	IUILRenderer* renderer;
	int32_t order;
};
// Guarded by the game lock.
std::vector<RendererEntry> s_renderers;
// Atomic so that Invalidate needs no lock. Several calls between two frames lead to a single
// rebuild.
std::atomic<bool> s_invalidated{false};

void AddRefImage(UILTexture* image)
{
	if (image)
		image->AddRef();
}
void ReleaseImage(UILTexture* image)
{
	if (image)
		image->Release();
}

// A walk over every record of a stream, in order.
template <class Fn>
void ForEachRecord(const DrawStream& stream, Fn&& fn)
{
	// The step size comes from the header after fn has run, so fn may rewrite the item but must
	// leave the header's size as it was.
	for (int32_t offset = 0; offset < stream.Size(); offset = stream.Next(offset))
		fn(offset, stream.Header(offset).type);
}

// The counted images a record holds, in the order the record lists them.
template <class Fn>
void ForEachImage(const DrawStream& stream, int32_t offset, uint16_t type, Fn&& fn)
{
	// The cases here must match HoldsImages. That function sets m_holdsImages, and ClearStream
	// skips its walk when the flag is down, so a type listed only here would never give its counts
	// back.
	switch (type) {
	case rtMinimapObject:
		fn(stream.Read<MinimapObject>(offset).image);
		break;
	case rtPicture:
		fn(stream.Read<Picture>(offset).image);
		break;
	case rtBackBufferRect:
		fn(stream.Read<UILBackBufferRect>(offset).texture);
		break;
	case rtShaderModifier:
		// Only textures is visited. The pointers in savedTextures carry no count of their own.
		// Null slots are passed on too, so fn has to accept null.
		for (UILTexture* texture : stream.Read<UILShaderModifier>(offset).textures)
			fn(texture);
		break;
	default:
		break;
	}
}

// Whether a record of the type starts at offset and lies wholly inside the
// stream. The stack links are followed only into such records: a link left
// from a stream handed over or cleared ends its stack instead.
bool HoldsRecord(const DrawStream& stream, int32_t offset, bool (*isType)(uint16_t))
{
	// The range tests come first because Header reads four bytes at offset. For an empty stream
	// Size() - 4 is -4, so even offset 0 is refused before the buffer is touched.
	return offset >= 0 && offset <= stream.Size() - 4 && isType(stream.Header(offset).type) &&
		   stream.Next(offset) <= stream.Size();
}
bool IsClipRect(uint16_t type) { return type == rtClipRect; }
bool IsModifier(uint16_t type) { return type == rtInterpolation || type == rtShaderModifier || type == rtDynamicPos; }

// Every modifier record begins with its link.
int32_t ModifierLink(const DrawStream& stream, int32_t offset) { return stream.ReadField<int32_t>(offset, 0); }
// The clip below the one at offset, or none when offset names no clip.
int32_t ClipLink(const DrawStream& stream, int32_t offset)
{
	if (!HoldsRecord(stream, offset, IsClipRect))
		return -1;
	return stream.ReadField<int32_t>(offset, offsetof(UILClipRect, prevClip));
}

// Modifier link-and-push on a placed modifier record.
void LinkAndPush(DrawState& state, DrawStream& stream, int32_t offset)
{
	// The link is stored while modifierTop still names the enclosing modifier. Only the first four
	// bytes are written, which lets one function serve the three modifier types whose items begin
	// with prevModifier.
	std::memcpy(stream.ItemBytes(offset), &state.modifierTop, sizeof(int32_t));
	PushModifier(state, stream, offset);
	state.modifierTop = offset;
}

void OnUILFrame(lua_State*, int)
{
	UpdateDrawStream();
	ReleaseDeletedUIParticles();
}

void PurgeObjectRefs(VEX::GameObject* old, VEX::GameObject* replacement)
{
	// Objects without the flag cost neither the lock nor the two walks. In return, a record may
	// name an object only if the object carries this flag, or its pointer would stay behind here.
	if (!(old->m_gameFlags & VEX::gofUILReferenced))
		return;
	std::lock_guard lock(StreamLock);
	ReplaceObjectRefs(old, replacement, PublishedStream);
	ReplaceObjectRefs(old, replacement, RenderStream);
}
void OnUILObjectReplaced(VEX::GameObject* old, VEX::GameObject* replacement)
{
	// PurgeObjectRefs releases StreamLock on return, so the wait below is made without holding it.
	PurgeObjectRefs(old, replacement);
	if ((old->m_gameFlags & VEX::gofUILReferenced) && (old->m_gameFlags & VEX::gofUILObject) && replacement)
		WaitForUIParticlePass();
}
void OnUILObjectDestroyed(VEX::GameObject* object) { PurgeObjectRefs(object, nullptr); }

VEX::CallbackRegistration<VEX::TickCallback> s_uilFrame(VEX::FrameCallbacks, "btUIL", OnUILFrame);
VEX::CallbackRegistration<VEX::ObjectCallback> s_uilObjectDone(VEX::ObjectDoneCallbacks, "btUIL", OnUILObjectDestroyed);
struct UILReplaceRegistration {
	UILReplaceRegistration() { VEX::RegisterObjectReplaceHandler("btUIL", OnUILObjectReplaced); }
} s_uilReplace;

} // namespace

// --- Streams --------------------------------------------------------------------------------

DrawStream BuildStream, PublishedStream, RenderStream;
DrawState WriterState;
std::mutex StreamLock;
VideoMarks g_VideoMarks;
std::atomic<bool> g_AtlasRebuildRequested{false};
UIParam UIParams[MaxUILParams];

namespace {
// Raised when a build is published, lowered when the frame takes it: the
// frame looks at it, not at the stream the game thread writes, before it
// takes the stream lock.
std::atomic<bool> s_published{false};

// Runs during static initialisation. It must stay below the definitions of the three streams,
// since objects in one source file are constructed in the order they are defined.
struct UILStreamReservation {
	UILStreamReservation()
	{
		BuildStream.Reserve(kUILStreamReserve);
		PublishedStream.Reserve(kUILStreamReserve);
		RenderStream.Reserve(kUILStreamReserve);
	}
} s_uilReserve;
} // namespace

VEX::LuaInt UILTextureWidth("bt.UIL_TextureWidth", 2048);
VEX::LuaInt UILTextureHeight("bt.UIL_TextureHeight", 1024);
VEX::LuaInt UILTriggerSave("bt.UIL_TriggerSave", 0);
VEX::LuaInt UILLuaTime("bt.UILLuaTime", 0);
VEX::LuaInt UILMipMaxLevel("bt.UIL_MipMaxLevel", 14);
VEX::LuaInt UILMipBias("bt.UIL_MipBias", 0);
VEX::LuaInt UILTextureBudget("bt.UIL_TextureBudget", 16777216);
VEX::LuaInt UILEnableClipRect("bt.UIL_EnableClipRect", 1);
VEX::LuaInt UILEnableAtlas("bt.UIL_EnableAtlas", 1, [](VEX::LuaVar*) { g_AtlasRebuildRequested.store(true); });
VEX::LuaInt UILEnableBatching("bt.UIL_EnableBatching", 1);
VEX::LuaInt UILBlurTextureScale("bt.UILBlurTextureScale", 500);
VEX::LuaInt RenderUIL("bt.RenderUIL", 1);
VEX::LuaInt UILBuild("bt.UIL_Build", 1);

DrawStream::~DrawStream()
{
	ClearStream(*this);
	std::free(m_data);
}

// m_holdsImages has to travel with the buffer: if it stayed behind, a later ClearStream would skip
// the release of the images that moved.
void DrawStream::Swap(DrawStream& other) noexcept
{
	std::swap(m_buildMark, other.m_buildMark);
	std::swap(m_hasUIParticles, other.m_hasUIParticles);
	std::swap(m_data, other.m_data);
	std::swap(m_size, other.m_size);
	std::swap(m_capacity, other.m_capacity);
	std::swap(m_holdsImages, other.m_holdsImages);
}

void DrawStream::Reserve(uint32_t bytes)
{
	// A request that already fits changes nothing, so the buffer never shrinks. Growth keeps the
	// existing records but may move them, which is why links between records are offsets and not
	// pointers.
	if (bytes <= m_capacity)
		return;
	void* data = std::realloc(m_data, bytes);
	if (!data)
		std::abort(); // as a failed std::vector growth would end the process
	m_data = static_cast<uint8_t*>(data);
	m_capacity = bytes;
}

// Doubling keeps the number of reallocations low during a long build. From 1024 bytes, a need of
// 1030 gives 2048, while a need of 5000 gives 5000.
void DrawStream::Grow(uint32_t bytes) { Reserve(std::max(bytes, m_capacity * 2)); }

void ClearStream(DrawStream& stream)
{
	if (stream.m_holdsImages)
		ForEachRecord(stream, [&](int32_t offset, uint16_t type) { ForEachImage(stream, offset, type, ReleaseImage); });
	// With size and flag reset, a second clear finds nothing to release, so each count is given
	// back once.
	stream.m_size = 0;
	stream.m_holdsImages = false;
}

void ResetDrawState(DrawState& state)
{
	// Copied out first, because the assignment below overwrites the whole state with defaults.
	UILTexture* const textures[3] = {state.shaderTextures[0], state.shaderTextures[1], state.shaderTextures[2]};
	state = DrawState{};
	std::copy(std::begin(textures), std::end(textures), state.shaderTextures);
	// The system font, once the render engine's start-up has opened it.
	state.font = GetSystemFontID();
}

void ReplaceObjectRefs(VEX::GameObject* old, VEX::GameObject* replacement, DrawStream& stream)
{
	ForEachRecord(stream, [&](int32_t offset, uint16_t type) {
		if (type == rtDynamicPos) {
			DynamicPosModifier item = stream.Read<DynamicPosModifier>(offset);
			if (item.target == old) {
				item.target = replacement;
				stream.Write(offset, item);
			}
		}
		else if (type == rtMinimapObject) {
			MinimapObject item = stream.Read<MinimapObject>(offset);
			// One object can be both marker and centre of the same record, so the two fields are
			// tested separately and written back together.
			if (item.marker == old || item.centre == old) {
				item.marker = item.marker == old ? replacement : item.marker;
				item.centre = item.centre == old ? replacement : item.centre;
				stream.Write(offset, item);
			}
		}
	});
}

// Brings a record just placed in the stream into effect on state. Records copied from elsewhere
// and modifier pops pass through here; the clip writers do the same linking themselves. It must
// run once per placed record, in stream order, because images gain a count on each call and the
// stacks depend on what came before.
void OnPlaced(DrawState& state, DrawStream& stream, int32_t offset)
{
	const uint16_t type = stream.Header(offset).type;
	switch (type) {
	case rtClipRect: {
		UILClipRect item = stream.Read<UILClipRect>(offset);
		// A copied record still holds an offset from its source stream, so the link is replaced.
		// With clipTop 0, a clip placed at 200 stores 0 and becomes the top; its pop restores 0,
		// and the next pop gives -1.
		item.prevClip = state.clipTop;
		stream.Write(offset, item);
		state.clipTop = offset;
		break;
	}
	case rtClipRectPop:
		if (state.clipTop >= 0)
			state.clipTop = ClipLink(stream, state.clipTop);
		break;
	case rtMinimapObject:
	case rtPicture:
	case rtBackBufferRect:
		ForEachImage(stream, offset, type, AddRefImage);
		break;
	case rtModifierPop:
		// The effect is undone before the link is followed, as PopModifier needs the offset of the
		// modifier being closed. If the top names no complete modifier record, nothing is undone
		// and the stack becomes empty.
		if (HoldsRecord(stream, state.modifierTop, IsModifier)) {
			const int32_t top = state.modifierTop;
			PopModifier(state, stream, top);
			state.modifierTop = ModifierLink(stream, top);
		}
		else
			state.modifierTop = -1;
		break;
	case rtShaderModifier:
		ForEachImage(stream, offset, type, AddRefImage);
		LinkAndPush(state, stream, offset);
		break;
	case rtInterpolation:
	case rtDynamicPos:
		LinkAndPush(state, stream, offset);
		break;
	default:
		break;
	}
}

// --- Writers --------------------------------------------------------------------------------

// The clip writers link the stack as OnPlaced would, without reading the
// record back.
void AppendClipRect(const MOR::Box& box, bool intersect)
{
	UILClipRect item;
	item.clip = box;
	item.prevClip = WriterState.clipTop;
	item.intersect = intersect;
	WriterState.clipTop = BuildStream.Append(rtClipRect, item);
}

void AppendClipRectPop()
{
	// The pop record is written even when no clip is open; only the move of clipTop depends on
	// there being one.
	BuildStream.Append(rtClipRectPop, UILClipRectPop{});
	if (WriterState.clipTop >= 0)
		WriterState.clipTop = ClipLink(BuildStream, WriterState.clipTop);
}

// Closes the modifiers opened after level, an earlier value of modifierTop. Offsets grow with
// nesting, so comparing them is enough: with modifiers open at 0, 80 and 200, level 80 writes one
// pop and stops, and level -1 writes three.
void PopModifiersTo(int32_t level)
{
	while (level < WriterState.modifierTop)
		OnPlaced(WriterState, BuildStream, BuildStream.Append(rtModifierPop, UILModifierPop{}));
}

void CopyRecords(DrawStream& source, int32_t from, int32_t to)
{
	// Record sizes and bytes come from the source as they are; the copies
	// then take what a byte copy cannot carry.
	for (int32_t offset = 0; offset < to && offset < source.Size(); offset = source.Next(offset)) {
		// Record boundaries can only be found by stepping from the start, so the walk begins at 0
		// and skips. A record is copied if its header lies in the range, even if its item ends
		// beyond to.
		if (offset < from)
			continue;
		const RecordHeader header = source.Header(offset);
		const int32_t placed = BuildStream.AppendRecord(header.type, header.size);
		// header.size includes any payload after the fixed item. The bytes must be in place before
		// OnPlaced, which reads the image pointers and rewrites the link.
		std::memcpy(BuildStream.ItemBytes(placed), source.Data() + offset + 4, header.size);
		OnPlaced(WriterState, BuildStream, placed);
	}
}

void AppendLine(const MOR::Point& a, const MOR::Point& b, uint32_t color, uint8_t desaturation, int32_t width)
{
	Line item;
	item.ax = a.x;
	item.ay = a.y;
	item.bx = b.x;
	item.by = b.y;
	item.aWidth = item.bWidth = width;
	item.color = color;
	item.desaturation = desaturation;
	BuildStream.Append(width == -1 ? rtLine : rtAALine, item);
}

void AppendSolid(const MOR::Box& rect, const uint32_t (&colors)[4], uint8_t desaturation, const float (&uv)[4])
{
	// A rectangle with z values must also span some depth: min.z 5 with max.z 5 writes nothing.
	if (rect.IsEmpty() || (rect.HasZ() && rect.min.z >= rect.max.z))
		return;
	Solid item;
	std::copy(std::begin(uv), std::end(uv), item.uv);
	item.rect = rect;
	std::copy(std::begin(colors), std::end(colors), item.colors);
	item.desaturation = desaturation;
	BuildStream.Append(rtSolid, item);
}

// --- Renderers, rebuild and hand-over ---------------------------------------------------------

void RegisterRenderer(IUILRenderer* renderer, int32_t order)
{
	std::lock_guard lock(VEX::GameLock);
	// Matching by pointer means a second registration changes the order of the existing entry
	// instead of making Render run twice per rebuild.
	auto it = std::find_if(s_renderers.begin(), s_renderers.end(),
						   [&](const RendererEntry& entry) { return entry.renderer == renderer; });
	if (it != s_renderers.end())
		it->order = order;
	else
		s_renderers.push_back({renderer, order});
	// The stable sort keeps entries of equal order in their present sequence, so their drawing
	// order does not change from one registration to the next.
	std::stable_sort(s_renderers.begin(), s_renderers.end(),
					 [](const RendererEntry& a, const RendererEntry& b) { return a.order < b.order; });
}

void RemoveRenderer(IUILRenderer* renderer)
{
	std::lock_guard lock(VEX::GameLock);
	std::erase_if(s_renderers, [&](const RendererEntry& entry) { return entry.renderer == renderer; });
}

int32_t RendererOrder(const IUILRenderer* renderer)
{
	std::lock_guard lock(VEX::GameLock);
	for (const RendererEntry& entry : s_renderers)
		if (entry.renderer == renderer)
			return entry.order;
	return INT32_MIN;
}

void Invalidate() { s_invalidated.store(true); }
bool IsInvalidated() { return s_invalidated.load(); }

void UpdateDrawStream()
{
	// While building is switched off the flag stays raised, so a pending rebuild runs once it is
	// switched on again.
	if (UILBuild.m_value == 0 || !s_invalidated.load())
		return;
	std::lock_guard gameLock(VEX::GameLock);
	BuildStream.m_buildMark += 1;
	BuildStream.m_hasUIParticles = false;
	ClearStream(BuildStream);
	BuildStream.Reserve(kUILClearedCapacity);
	ResetDrawState(WriterState);
	// Lowered before the renderers run, so an Invalidate made inside Render is kept and causes
	// another rebuild on a later frame.
	s_invalidated.store(false);
	// By index: a renderer may register another (it joins this rebuild when
	// it sorts after the running one).
	for (size_t i = 0; i < s_renderers.size(); ++i)
		s_renderers[i].renderer->Render();
	EvictImageCache();

	// Taken only after the renderers have finished, so the previous build can still be taken while
	// this one is being written.
	std::lock_guard streamLock(StreamLock);
	g_VideoMarks.published.store(g_VideoMarks.destroyed.load());
	// An empty build still has to replace what is on screen.
	if (BuildStream.Empty())
		AppendClipRect(kNoBox, false);
	// A build that was never taken is dropped here. The new build already holds its own counts, so
	// an image used by both does not lose its last one in between.
	ClearStream(PublishedStream);
	PublishedStream.Reserve(kUILClearedCapacity);
	PublishedStream.Swap(BuildStream);
	// The swap brought back an older mark. If build 8 replaces build 7, BuildStream is left with
	// 7; copying 8 back makes the next build 9.
	BuildStream.m_buildMark = PublishedStream.m_buildMark;
	// The writers' stacks named records of the stream just handed over (an
	// empty build's clip among them); writes until the next build start
	// from an empty stream.
	WriterState.clipTop = WriterState.modifierTop = -1;
	// Relaxed order is enough because the flag is only a hint; the stream's contents are passed
	// between threads by StreamLock.
	s_published.store(true, std::memory_order_relaxed);
}

bool TakePublishedStream()
{
	if (!s_published.load(std::memory_order_relaxed))
		return false;
	std::lock_guard lock(StreamLock);
	// UpdateDrawStream puts a clip record into an empty build, so a freshly published one passes
	// this test.
	if (PublishedStream.Empty())
		return false;
	for (int32_t offset = 0; offset < PublishedStream.Size(); offset = PublishedStream.Next(offset)) {
		const uint16_t type = PublishedStream.Header(offset).type;
		if (type == rtDynamicPos) {
			// A target that died leaves its items unresolved; kept even when
			// the take stops at a later record.
			DynamicPosModifier item = PublishedStream.Read<DynamicPosModifier>(offset);
			if (item.mode == 5 && item.target && !item.target->IsAlive()) {
				item.mode = 1;
				PublishedStream.Write(offset, item);
			}
			continue;
		}
		bool ready = true;
		// A null image counts as ready. One that is not ready ends the take with s_published still
		// raised, so the next call tries again and RenderStream keeps its present contents
		// meanwhile.
		ForEachImage(PublishedStream, offset, type, [&](UILTexture* image) { ready = ready && (!image || image->IsReady()); });
		if (!ready)
			return false;
	}
	g_VideoMarks.taken.store(g_VideoMarks.published.load());
	ClearStream(RenderStream);
	RenderStream.Swap(PublishedStream);
	// Lowered under the lock. Otherwise a build published between the swap and this store would
	// have its flag wiped and would not be taken.
	s_published.store(false, std::memory_order_relaxed);
	return true;
}

// --- UI parameters ----------------------------------------------------------------------------

MOR::Point EvaluateUIParam(const UIParam& param, int32_t realMs, int32_t gameMs, int32_t luaMs)
{
	const int32_t flags = param.flags;
	const int32_t time = (flags & intfGameTime) ? gameMs : (flags & intfLuaTime) ? luaMs : realMs;
	const int32_t duration = param.duration;
	// The unsigned subtraction gives the right elapsed time when the clock wraps: start 2147483600
	// and time -2147483596 give 100.
	int32_t t = int32_t(uint32_t(time) - uint32_t(param.start));
	// The remainder keeps its sign, so a looping parameter that has not started yet stays negative
	// and yields from. The duration test also prevents a division by zero.
	if ((flags & intfLooping) && duration > 0)
		t %= duration;
	// Inverse runs the time backwards: 300 of 1000 ms becomes 700, and 1200 becomes -200, which
	// yields from.
	const int32_t e = (flags & intfInverse) ? int32_t(uint32_t(duration) - uint32_t(t)) : t;
	// Past the inner test 0 < e < duration holds, so the division below has a positive divisor and
	// a result between 0 and 1.
	if (duration != 0 && e < duration) {
		if (e <= 0)
			return param.from;
		int64_t f = e;
		if (flags & intfPingPong) {
			// Folds the second half back over the first: with a duration of 1000, both 300 and 700
			// give 600. The 64-bit type keeps the doubling from overflowing.
			f = 2 * int64_t(e);
			if (f > duration)
				f = 2 * int64_t(duration) - f;
		}
		const int32_t easing = param.easing >= 0 && param.easing < MOR::kEasingCount ? param.easing : 0;
		const float k = MOR::EasingCurves[easing].value(float(f) / float(duration));
		const auto lerp = [k](int32_t a, int32_t b) {
			// The difference is taken in 64 bits because two distant int32 values can overflow it.
			// The step is cut towards zero: at k 0.25, 0 to 10 gives 2 and 10 to 0 gives 8.
			return int32_t(int64_t(a) + int64_t(k * float(int64_t(b) - int64_t(a))));
		};
		return {lerp(param.from.x, param.to.x), lerp(param.from.y, param.to.y), MOR::nInvalidZ};
	}
	// Reached when e is at or past the duration, or the duration is 0. An inverse parameter also
	// arrives here at its start, where e equals the duration and the result is to.
	if (e > duration && (flags & (intfBackToStart | intfPingPong)))
		return param.from;
	return param.to;
}

// Keeps the low 32 bits of the tick count, so the value wraps; EvaluateUIParam's unsigned
// subtraction relies on exactly that.
int32_t UIRealTime() { return int32_t(uint32_t(MOR::GetPreciseTicks(1000))); }
int32_t UIGameTime() { return VEX::ObjectRenderLinks().GetPresentedTime(true); }
int32_t UILuaTime() { return int32_t(UILLuaTime.m_value); }

} // namespace BT::UIL
