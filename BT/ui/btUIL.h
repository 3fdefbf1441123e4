// The UI layer's record stream and its rebuild.
//
// The user interface is described, build by build, as a flat byte stream of
// records: a 4-byte header (u16 type, u16 item size without the header)
// followed in place by the item. Items are plain, trivially copyable structs
// at 4-byte-aligned offsets, so they are always copied in and out with
// memcpy (Read/Write); behaviour is chosen by the type code. Items that hold
// counted images take and release their counts explicitly: when placed by a
// copy (OnPlaced) and when their stream is cleared.
//
// Three streams exist: the build stream (filled while the UI renderers run,
// on the game thread under the game lock), the published stream (the last
// finished build) and the render stream (what the render side draws). A
// rebuild publishes under the stream lock; the render side takes the
// published stream only when every image it names is ready. Lock order: game
// lock, then stream lock.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "MOR/core/appConfig.h"
#include "MOR/math/crPoint.h"

namespace VEX {
class GameObject;
}

namespace BT {

class ProgramHandle;

// A producer of UI records, called in registry order on every rebuild.
class IUILRenderer {
public:
	virtual void Render() = 0;
	virtual ~IUILRenderer() = default;
};

namespace UIL {

class UILTexture;

// Record type codes. Readers step over any other code by its size.
enum ERecordType : uint16_t {
	rtClipRect = 3,
	rtClipRectPop = 4,
	rtVideo = 5,
	rtLine = 6,
	rtAALine = 7,
	rtMinimapObject = 9,
	rtSolid = 10,
	rtPicture = 12,
	rtBackBufferRect = 20,
	rtParticles = 42,
	rtModifierPop = 101,
	rtInterpolation = 102,
	rtBlendMode = 103,
	rtShaderModifier = 104,
	rtGamma = 105,
	rtDynamicPos = 106,
};

// Records whose items hold counted images, released when cleared.
constexpr bool HoldsImages(uint16_t type)
{
	return type == rtMinimapObject || type == rtPicture || type == rtBackBufferRect || type == rtShaderModifier;
}

struct RecordHeader {
	uint16_t type;
	uint16_t size; // item bytes after the header
};
static_assert(sizeof(RecordHeader) == 4);

// --- Items --------------------------------------------------------------------------------

// Written by the walk; writers leave it 0.
struct VertexRange {
	uint64_t first = 0;
	uint64_t count = 0;
};

inline constexpr MOR::Box kNoBox{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};

struct UILClipRect {
	MOR::Box clip;           // 1/256 pixel
	MOR::Box saved = kNoBox; // the enclosing clip box, written by the walk
	int32_t prevClip = -1;
	bool intersect = false;
};
struct UILClipRectPop {};

struct Video {
	VertexRange range;
	void* player = nullptr; // not counted: the player outlives the records naming it
	MOR::Box dest, source;
	uint32_t color = 0;
	uint8_t desaturation = 0;
	uint8_t hookResult = 0;
};

// Types 6 (Line, widths -1) and 7 (AALine, widths in pixels).
struct Line {
	VertexRange range;
	int32_t ax = 0, ay = 0, aWidth = -1;
	int32_t bx = 0, by = 0, bWidth = -1;
	uint32_t color = 0;
	uint8_t desaturation = 0;
};

struct MinimapObject {
	VertexRange range;
	uint64_t atlasEntry = 0;
	UILTexture* image = nullptr; // counted
	MOR::Box screen;             // z fields: the map centre
	MOR::Box source;             // z fields: radius and edge length
	MOR::Box third;
	MOR::Point flags; // z: the marker flags
	uint32_t color = 0;
	uint8_t desaturation = 0;
	uint8_t inAtlas = 0;
	uint16_t reserved = 0;
	int32_t icon = 0;
	VEX::GameObject* marker = nullptr; // not counted: purged by ReplaceObjectRefs
	VEX::GameObject* centre = nullptr;
};

struct Solid {
	VertexRange range;
	float uv[4] = {}; // all zero: the atlas's white area
	MOR::Box rect;
	uint32_t colors[4] = {};
	uint8_t desaturation = 0;
};

struct Picture {
	VertexRange range;
	uint64_t atlasEntry = 0;
	int32_t mipLevel = 0;
	UILTexture* image = nullptr; // counted
	MOR::Box dest, source;
	MOR::Point rotationCentre;
	float rotation = 0; // radians
	uint32_t colors[4] = {};
	uint8_t sdfSpread = 0, sdfOffset = 0;
	uint16_t sdfSharpness = 0;
	uint8_t desaturation = 0, flipX = 0, flipY = 0, keepOutOfAtlas = 0;
};

struct UILBackBufferRect {
	int32_t firstVertex = -1;
	uint16_t margin = 0;
	uint8_t desaturation = 0;
	MOR::Box rect, screen, textureBox;
	UILTexture* texture = nullptr; // counted
	uint32_t color = 0;
};

struct UIParticles {
	int32_t system = 0;
	MOR::Point pos, scale;
	float rotation = 0;
};

struct UILModifierPop {};

// Every modifier record begins with the link to the enclosing modifier.
struct UILInterpolation {
	int32_t prevModifier = -1;
	uint8_t kind = 0;
	int32_t from[4] = {}, to[4] = {}, current[4] = {};
	int32_t start = 0, duration = 0, freeze = 0;
	uint8_t easing = 0;
	int32_t flags = 0;
	uint8_t clipMode = 0, savedClipMode = 0;
};

struct UILBlendMode {
	int32_t mode = 1;
};

// Followed in the record by payloadSize bytes.
struct UILShaderModifier {
	int32_t prevModifier = -1;
	int32_t shaderFlags = 0;
	uint8_t paramsA[16] = {}, paramsB[16] = {};
	UILTexture* textures[3] = {}; // counted
	int32_t payloadSize = 0;
	int32_t savedShaderFlags = 0;
	uint8_t savedParamsA[16] = {}, savedParamsB[16] = {};
	UILTexture* savedTextures[3] = {};
	int32_t savedDataOffset = 0, savedDataSize = 0;
};

struct UILGamma {
	uint16_t gamma = 1000;
};

struct DynamicPosModifier {
	int32_t prevModifier = -1;
	VEX::GameObject* target = nullptr; // not counted: purged by ReplaceObjectRefs
	MOR::Point targetPoint;
	uint8_t zoom = 0;
	int8_t faceOffscreen = 0;
	int32_t mode = 0; // 1 unresolved, 2 mouse, 3 gamepad cursor, 4 point, 5 game object
	int32_t spotIndex = -1, spotType = 0;
	uint16_t maxCameraDistance = 0;
	int32_t savedMode = 0;
	MOR::Point savedPos;
	uint8_t savedZoom = 0, savedFace = 0;
	uint16_t savedMaxDistance = 0;
	int32_t windowWidth = -1, windowHeight = -1;
	int32_t savedWindowWidth = -1, savedWindowHeight = -1;
	uint8_t clipMode = 4, savedClipMode = 0; // 4: leave the state's mode
};

// --- Streams --------------------------------------------------------------------------------

class DrawStream {
public:
	DrawStream() = default;
	~DrawStream(); // clears (releasing counted images), then frees the buffer
	DrawStream(const DrawStream&) = delete;
	DrawStream& operator=(const DrawStream&) = delete;

	// Exchanges marks, buffers and flags; no byte is copied.
	void Swap(DrawStream& other) noexcept;
	void Reserve(uint32_t bytes);

	bool Empty() const { return m_size == 0; }
	int32_t Size() const { return int32_t(m_size); }
	const uint8_t* Data() const { return m_data; }
	uint32_t Capacity() const { return m_capacity; }

	RecordHeader Header(int32_t offset) const
	{
		RecordHeader header;
		std::memcpy(&header, m_data + offset, sizeof header);
		return header;
	}
	// The offset of the record after the one at offset.
	int32_t Next(int32_t offset) const { return offset + 4 + Header(offset).size; }

	template <class T>
	T Read(int32_t offset) const
	{
		static_assert(std::is_trivially_copyable_v<T>);
		T item;
		std::memcpy(&item, m_data + offset + 4, sizeof item);
		return item;
	}
	template <class T>
	void Write(int32_t offset, const T& item)
	{
		static_assert(std::is_trivially_copyable_v<T>);
		std::memcpy(m_data + offset + 4, &item, sizeof item);
	}
	// The item's bytes (for payloads after a fixed part).
	uint8_t* ItemBytes(int32_t offset) { return m_data + offset + 4; }

	// Grows the buffer by 4 + size bytes (size rounded up to 4, so records
	// stay 4-byte aligned), writes the header at the old end and returns the
	// record's offset; the item bytes are zeroed. Earlier pointers into the
	// buffer may dangle afterwards.
	int32_t AppendRecord(uint16_t type, uint16_t size)
	{
		const int32_t offset = AppendHeader(type, size);
		std::memset(m_data + offset + 4, 0, Header(offset).size);
		return offset;
	}
	// A record holding a copy of item.
	template <class T>
	int32_t Append(uint16_t type, const T& item)
	{
		static_assert(std::is_trivially_copyable_v<T>);
		constexpr uint16_t size = ItemSize<T>();
		const int32_t offset = AppendHeader(type, size);
		if constexpr (size != 0) {
			std::memcpy(m_data + offset + 4, &item, sizeof item);
			if constexpr (size != sizeof item)
				std::memset(m_data + offset + 4 + sizeof item, 0, size - sizeof item);
		}
		return offset;
	}
	template <class T>
	static constexpr uint16_t ItemSize()
	{
		return std::is_empty_v<T> ? 0 : uint16_t((sizeof(T) + 3) & ~size_t(3));
	}
	// One field of the item at offset, by its offset in the item.
	template <class F>
	F ReadField(int32_t offset, size_t fieldOffset) const
	{
		F value;
		std::memcpy(&value, m_data + offset + 4 + fieldOffset, sizeof value);
		return value;
	}

	int32_t m_buildMark = 0;
	bool m_hasUIParticles = false;

private:
	friend void ClearStream(DrawStream& stream);
	// The header of a record whose item bytes the caller fills.
	int32_t AppendHeader(uint16_t type, uint16_t size)
	{
		const uint32_t itemSize = (uint32_t(size) + 3) & ~3u;
		const uint32_t offset = m_size;
		const uint32_t end = offset + 4 + itemSize;
		if (end > m_capacity)
			Grow(end);
		const RecordHeader header{type, uint16_t(itemSize)};
		std::memcpy(m_data + offset, &header, sizeof header);
		m_size = end;
		m_holdsImages = m_holdsImages || HoldsImages(type);
		return int32_t(offset);
	}
	void Grow(uint32_t bytes);

	uint8_t* m_data = nullptr;
	uint32_t m_size = 0, m_capacity = 0;
	bool m_holdsImages = false; // a clear has images to release
};

// The state the writers keep while the build stream fills, and that every
// walk keeps for itself.
struct DrawState {
	int32_t modifierTop = -1;
	int32_t clipTop = -1;
	MOR::Box clipBox{{0, 0, MOR::nInvalidZ}, {1000000, 1000000, MOR::nInvalidZ}};
	uint32_t colors[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
	uint16_t gamma = 1000;
	uint8_t desaturation = 0;
	int32_t font = -1;
	int32_t realTime = 0, gameTime = 0, luaTime = 0;
	ProgramHandle* programs[4] = {};
	int32_t renderFlags = 8; // bits 3-4: blend mode
	int32_t shaderFlags = 0;
	int32_t shaderVariant[2] = {};
	uint8_t shaderParamsA[16] = {}, shaderParamsB[16] = {};
	UILTexture* shaderTextures[3] = {};
	int32_t shaderDataOffset = 0, shaderDataSize = 0;
	int32_t dynMode = 0;
	MOR::Point dynPos;
	uint8_t dynZoom = 0;
	uint16_t dynMaxCameraDistance = 0;
	uint8_t dynFaceOffscreen = 0;
	uint8_t clipInterpolation = 0;
	int32_t windowWidth = -1, windowHeight = -1;

	int32_t BlendMode() const { return (renderFlags >> 3) & 3; }
	void SetBlendMode(int32_t mode) { renderFlags = (renderFlags & ~0x18) | ((mode & 3) << 3); }
};

// The defaults of a build's (and a walk's) start; the shader textures stay.
void ResetDrawState(DrawState& state);

// Runs every item's release step and empties the stream, keeping its buffer.
void ClearStream(DrawStream& stream);
// Replaces old by replacement (may be null) in every dynamic-position target
// and every minimap marker and centre of the stream.
void ReplaceObjectRefs(VEX::GameObject* old, VEX::GameObject* replacement, DrawStream& stream);
// What a byte copy of the item at offset of stream cannot carry: stack links
// in state, the replay of its effect, and its own image counts.
void OnPlaced(DrawState& state, DrawStream& stream, int32_t offset);

// A modifier's effect on a state, saved into its record, and its undoing.
void PushModifier(DrawState& state, DrawStream& stream, int32_t offset);
void PopModifier(DrawState& state, DrawStream& stream, int32_t offset);

// --- Writers (the build stream and the writers' state) ---------------------------------------

extern DrawStream BuildStream, PublishedStream, RenderStream;
extern DrawState WriterState;

void AppendClipRect(const MOR::Box& box, bool intersect);
void AppendClipRectPop();
void PopModifiersTo(int32_t level);
// Appends a copy of every record of source in [from, to) and places it; the
// caller holds the stream lock and has checked 0 <= from < to <= size.
void CopyRecords(DrawStream& source, int32_t from, int32_t to);
// b is (x, y); width -1 writes a Line, any other an AALine.
void AppendLine(const MOR::Point& a, const MOR::Point& b, uint32_t color, uint8_t desaturation, int32_t width);
// Nothing for an empty rectangle.
void AppendSolid(const MOR::Box& rect, const uint32_t (&colors)[4], uint8_t desaturation, const float (&uv)[4]);

// --- Renderers, rebuild and hand-over ---------------------------------------------------------

// Under the game lock: registers the renderer at order, or moves it there.
void RegisterRenderer(IUILRenderer* renderer, int32_t order);
// Under the game lock: drops a temporary renderer's entry (there is no
// unregistering of lasting ones); the caller destroys it.
void RemoveRenderer(IUILRenderer* renderer);
int32_t RendererOrder(const IUILRenderer* renderer); // INT32_MIN when absent

void Invalidate();
bool IsInvalidated();
// The rebuild: when invalidated (and "bt.UIL_Build" is on), every renderer
// appends to a fresh build, which is then published.
void UpdateDrawStream();
// The render side's take of the published stream once everything it shows
// can be drawn; true when the render stream was replaced.
bool TakePublishedStream();

// Publish, take, copies from earlier builds, object purges and the UI
// parameters.
extern std::mutex StreamLock;

// Video destruction marks: the counter the video player advances, and its
// value at the last publish, the last take and the last drawn take.
struct VideoMarks {
	std::atomic<int32_t> destroyed{0}, published{0}, taken{0}, rendered{0};
};
extern VideoMarks g_VideoMarks;

// The atlas's rebuild mark (AtlasMarkForRebuild): set by DbgForceRebuild,
// by changes of "bt.UIL_EnableAtlas" and by a level without room; the
// render side's frame step rebuilds and clears it.
extern std::atomic<bool> g_AtlasRebuildRequested;

// --- UI parameters ----------------------------------------------------------------------------

inline constexpr int32_t MaxUILParams = 32;

enum EInterpolationFlags : int32_t {
	intfInverse = 1,
	intfPingPong = 2,
	intfLooping = 4,
	intfGameTime = 8,
	intfBackToStart = 16,
	intfIgnoreParent = 256,
	intfCamera3p = 512,
	intfLuaTime = 1024,
};

// One animated point (1/256 pixel); z unset.
struct UIParam {
	MOR::Point to{0, 0, MOR::nInvalidZ};
	MOR::Point from{0, 0, MOR::nInvalidZ};
	int32_t duration = 0;
	int32_t flags = 0;
	int32_t easing = 0;
	int32_t start = 0;
};
// Guarded by StreamLock.
extern UIParam UIParams[MaxUILParams];

// The parameter's value at the three clock readings: milliseconds, the
// renderer's game time and the script UI time.
MOR::Point EvaluateUIParam(const UIParam& param, int32_t realMs, int32_t gameMs, int32_t luaMs);
// The current readings of the three clocks.
int32_t UIRealTime();
int32_t UIGameTime();
int32_t UILuaTime();

extern VEX::LuaInt UILBuild;         // "bt.UIL_Build"
extern VEX::LuaInt UILTextureWidth;  // "bt.UIL_TextureWidth"
extern VEX::LuaInt UILTextureHeight; // "bt.UIL_TextureHeight"
extern VEX::LuaInt UILTextureBudget; // "bt.UIL_TextureBudget"
extern VEX::LuaInt UILEnableAtlas;   // "bt.UIL_EnableAtlas"
extern VEX::LuaInt UILLuaTime;       // "bt.UILLuaTime"
extern VEX::LuaInt UILMipMaxLevel;   // "bt.UIL_MipMaxLevel"
extern VEX::LuaInt UILMipBias;       // "bt.UIL_MipBias"
extern VEX::LuaInt UILEnableClipRect; // "bt.UIL_EnableClipRect"
extern VEX::LuaInt UILEnableBatching;   // "bt.UIL_EnableBatching"
extern VEX::LuaInt UILBlurTextureScale; // "bt.UILBlurTextureScale"
extern VEX::LuaInt RenderUIL;           // "bt.RenderUIL"

} // namespace UIL
} // namespace BT
