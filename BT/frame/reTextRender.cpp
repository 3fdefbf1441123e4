/*
 * Draws text labels whose bitmaps are rasterised on the CPU and shared by labels with the same
 * text, font and flags. A write to the text slot stores a copy of the bytes; ApplyCustomData picks
 * that copy up, forms the key and acquires a bitmap; UploadPendingTextBitmaps later gives the
 * bitmap its texture, and until then SkipInView drops the label. At draw time WriteObjectParams
 * projects the label's position and writes its size, shadow and colours as shader parameters.
 * Snapshots and bitmaps have separate locks that are not nested, and each acquired key needs one
 * matching release.
 */
#include "BT/frame/reTextRender.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <xxhash.h>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reResourceViews.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/ui/btFontFace.h"
#include "BT/ui/btFontRegistry.h"
#include "MOR/core/appRegistry.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"

namespace BT {

std::mutex TextBitmapLock;
IFontFace* (*g_TextBitmapFace)(int32_t font) = GetFontFace;

namespace {

// Scale and height take the two slots after alpha and are reached as kTextSlotAlpha + 1 and + 2,
// in the order of kTextAnimUnits.
constexpr int kTextSlotColour = 0, kTextSlotShadowColour = 1, kTextSlotFlags = 2, kTextSlotText = 3,
			  kTextSlotFont = 4, kTextSlotShadowOffset = 5, kTextSlotAlpha = 6;
// The packed values' units: 1 % of alpha, 4 % of scale, 50 mm of height.
constexpr int32_t kTextAnimUnits[3] = {1, 4, 50};

struct PendingTextUpload {
	std::shared_ptr<TextBitmap> bitmap;
	std::vector<uint8_t> pixels;
	int32_t width = 0, height = 0;
};
struct RetiredTextBitmap {
	std::shared_ptr<TextBitmap> bitmap;
	uint32_t frame = 0;
};

// All guarded by TextBitmapLock.
std::unordered_map<TextBitmapKey, std::shared_ptr<TextBitmap>, TextBitmapKeyHash> s_textBitmaps;
std::vector<PendingTextUpload> s_pendingTextUploads;
std::vector<RetiredTextBitmap> s_retiredTextBitmaps;
uint32_t s_textUploadFrame = 0;

// The text each label's last slot-3 write held.
std::mutex s_textSnapshotLock;
// The key is an address, so an entry has to go when its object is freed; otherwise a new object at
// the same address would inherit the text.
std::unordered_map<const VEX::GameObject*, std::string> s_textSnapshots;
// The map's size, read without the lock: every replaced and freed object asks
// for its snapshot, and almost none has one.
std::atomic<size_t> s_textSnapshotCount{0};

bool IsTextLabelObject(const VEX::GameObject* object)
{
	static const MOR::StrID text("Text");
	const VEX::CStaticClass* cls = object->GetStaticClass();
	return cls && (cls->m_classFlags & VEX::cfCodeRenderable) && cls->IsKindOf({text});
}

// A null pointer forgets the text, while an empty string keeps an entry of length 0. The count is
// stored before the lock is released, so that it follows the map's changes in order.
void TakeTextSnapshot(VEX::GameObject* object, int slot, const char* bytes, size_t length)
{
	if (slot != kTextSlotText || !IsTextLabelObject(object))
		return;
	std::lock_guard guard(s_textSnapshotLock);
	if (bytes)
		s_textSnapshots[object].assign(bytes, length);
	else
		s_textSnapshots.erase(object);
	s_textSnapshotCount.store(s_textSnapshots.size(), std::memory_order_release);
}

void MoveTextSnapshot(VEX::GameObject* old, VEX::GameObject* replacement)
{
	if (s_textSnapshotCount.load(std::memory_order_acquire) == 0)
		return;
	std::lock_guard guard(s_textSnapshotLock);
	const auto found = s_textSnapshots.find(old);
	if (found == s_textSnapshots.end())
		return;
	std::string text = std::move(found->second);
	s_textSnapshots.erase(found);
	if (replacement)
		s_textSnapshots[replacement] = std::move(text);
	s_textSnapshotCount.store(s_textSnapshots.size(), std::memory_order_release);
}

void DropTextSnapshot(VEX::GameObject* object) { MoveTextSnapshot(object, nullptr); }

CodeRenderObj* CreateTextRenderObj(VEX::GameObject* object) { return new TextCR(object); }

// The constant exists only so that its initialiser installs the hooks during static
// initialisation. The map and lock they use stand above it, so they are constructed first.
const bool s_textRenderInstalled = [] {
	g_CreateTextRenderObj = CreateTextRenderObj;
	VEX::g_CustomSlotWritten = TakeTextSnapshot;
	VEX::RegisterObjectReplaceHandler("reTextRender", MoveTextSnapshot, &s_textSnapshotCount);
	VEX::ObjectDoneCallbacks.Add("reTextRender", DropTextSnapshot, &s_textSnapshotCount);
	return true;
}();

uint32_t TextSlot(const VEX::ComponentCustomData& component, int slot)
{
	return std::atomic_ref<const uint32_t>(component.m_dwCustom[slot]).load(std::memory_order_relaxed);
}

// The text's lines; an empty line becomes a single space.
std::vector<std::string> TextBitmapLines(const std::string& text)
{
	std::vector<std::string> lines;
	size_t begin = 0;
	for (;;) {
		const size_t end = text.find('\n', begin);
		std::string line = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
		// Two newlines in a row give a line of one space, and so does a newline at the end. A line
		// measuring nothing in both directions would make RasterizeTextBitmap reject the whole
		// label.
		lines.push_back(line.empty() ? std::string(" ") : std::move(line));
		if (end == std::string::npos)
			return lines;
		begin = end + 1;
	}
}

void WriteTextColour(float* out, uint32_t argb, int32_t alphaPercent)
{
	out[0] = float(argb >> 16 & 0xFF) / 255.0f;
	out[1] = float(argb >> 8 & 0xFF) / 255.0f;
	out[2] = float(argb & 0xFF) / 255.0f;
	out[3] = float(argb >> 24) * (float(alphaPercent) / 100.0f) / 255.0f;
}

} // namespace

size_t TextBitmapKeyHash::operator()(const TextBitmapKey& key) const noexcept
{
	const uint32_t mixed =
		XXH32(key.text.data(), key.text.size(), 0x12345678) ^ (uint32_t(key.font) << 13) ^ uint32_t(key.flags);
	return size_t(uint64_t(mixed) * 0x9E3779B97F4A7C15ull);
}

bool GetTextLabelSnapshot(const VEX::GameObject* object, std::string& out)
{
	std::lock_guard guard(s_textSnapshotLock);
	const auto found = s_textSnapshots.find(object);
	if (found == s_textSnapshots.end())
		return false;
	out = found->second;
	return true;
}

// --- Bitmaps ----------------------------------------------------------------------------------

bool RasterizeTextBitmap(const TextBitmapKey& key, std::vector<uint8_t>& pixels, int32_t& width, int32_t& height)
{
	IFontFace* face = key.text.empty() ? nullptr : g_TextBitmapFace(key.font);
	if (!face)
		return false;
	const std::vector<std::string> lines = TextBitmapLines(key.text);
	std::vector<MOR::Point> sizes;
	int64_t wide = 0, tall = 0;
	for (const std::string& line : lines) {
		const MOR::Point size = face->Measure(line.c_str(), 0x7FFFFFFF, nullptr, nullptr);
		if (size.x <= 0 && size.y <= 0)
			return false;
		sizes.push_back(size);
		// Widths give the maximum and heights the sum, in 64 bits so that many lines cannot
		// overflow before the limit check. Lines of 40 by 12 and 100 by 12 make a bitmap of 100 by
		// 24.
		wide = std::max<int64_t>(wide, std::max(size.x, 0));
		tall += std::max(size.y, 0);
	}
	// One byte per pixel: a label larger than a texture can be is not drawn.
	if (wide <= 0 || tall <= 0 || wide > 16384 || tall > 16384)
		return false;
	width = int32_t(wide), height = int32_t(tall);
	pixels.assign(size_t(width) * size_t(height), 0);
	int32_t y = 0;
	for (size_t i = 0; i < lines.size(); ++i) {
		const int32_t lineWidth = std::clamp(sizes[i].x, 0, width);
		const int32_t lineHeight = std::clamp(sizes[i].y, 0, height - y);
		// With bit 0 set the line is centred: 40 pixels in a width of 100 start at x 30. Otherwise
		// it starts at the left edge.
		const int32_t x = key.flags & 1 ? (width - lineWidth) / 2 : 0;
		if (lineWidth > 0 && lineHeight > 0)
			face->Render(lines[i].c_str(), pixels.data() + size_t(y) * size_t(width) + size_t(x), width, lineWidth,
						 lineHeight);
		y += lineHeight;
	}
	return true;
}

std::shared_ptr<TextBitmap> AcquireTextBitmap(const TextBitmapKey& key)
{
	std::shared_ptr<TextBitmap> bitmap;
	{
		std::lock_guard guard(TextBitmapLock);
		// The entry goes into the map before it is rasterised, so a second label with the same key
		// shares it and does no raster work of its own.
		std::shared_ptr<TextBitmap>& entry = s_textBitmaps[key];
		if (entry) {
			++entry->refCount;
			return entry;
		}
		entry = std::make_shared<TextBitmap>();
		entry->refCount = 1;
		bitmap = entry;
	}
	// Rasterising runs without the lock, so other threads are not held up by it. If it fails, the
	// bitmap stays in the map without a texture; the caller still holds a count and must release
	// it.
	PendingTextUpload upload;
	if (!RasterizeTextBitmap(key, upload.pixels, upload.width, upload.height))
		return bitmap;
	upload.bitmap = bitmap;
	std::lock_guard guard(TextBitmapLock);
	s_pendingTextUploads.push_back(std::move(upload));
	return bitmap;
}

void ReleaseTextBitmap(const TextBitmapKey& key)
{
	std::lock_guard guard(TextBitmapLock);
	const auto found = s_textBitmaps.find(key);
	// The decrement is part of the test and happens on each release of a known key. At zero the
	// bitmap leaves the map but is kept in the retired list, so a new acquire of the same key
	// makes a fresh bitmap.
	if (found == s_textBitmaps.end() || --found->second->refCount > 0)
		return;
	s_retiredTextBitmaps.push_back({std::move(found->second), s_textUploadFrame});
	s_textBitmaps.erase(found);
}

void UploadPendingTextBitmaps(TSubmissionQueue& queue)
{
	std::vector<PendingTextUpload> pending;
	std::vector<RetiredTextBitmap> expired;
	{
		std::lock_guard guard(TextBitmapLock);
		pending.swap(s_pendingTextUploads);
		const uint32_t frame = ++s_textUploadFrame;
		// Draws recorded up to kTextBitmapRetireFrames frames ago may still
		// read a retired bitmap's texture.
		const auto split = std::partition(s_retiredTextBitmaps.begin(), s_retiredTextBitmaps.end(),
										  [frame](const RetiredTextBitmap& retired) {
											  // Unsigned subtraction stays right when the counter
											  // wraps: retired at 0xFFFFFFFF and seen at 1 gives
											  // an age of 2.
											  return frame - retired.frame <= kTextBitmapRetireFrames;
										  });
		expired.assign(std::make_move_iterator(split), std::make_move_iterator(s_retiredTextBitmaps.end()));
		s_retiredTextBitmaps.erase(split, s_retiredTextBitmaps.end());
	}
	RenderDevice* device = g_RenderDevice.load();
	if (!device || !queue.m_graph)
		return;
	for (PendingTextUpload& upload : pending) {
		GFXResourceDesc desc;
		desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageSRV;
		desc.m_format = MOR::fmt_unorm8_c1;
		desc.Init(kResourceTexture2D);
		desc.m_extent[0] = uint32_t(upload.width);
		desc.m_extent[1] = uint32_t(upload.height);
		MOR::RCPtr<GFXResource> texture = device->CreateResource(desc);
		if (!texture)
			continue;
		MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateUploadPass(kQueueGraphics));
		static_cast<TUploadPass*>(made.get())
			->UploadTexture(texture.get(), 0, 0, 0, uint32_t(upload.width), uint32_t(upload.height),
							upload.pixels.data(), uint32_t(upload.width));
		queue.AddPass(std::move(made));
		std::lock_guard guard(TextBitmapLock);
		upload.bitmap->texture = std::move(texture);
	}
}

void ReleaseTextBitmaps()
{
	std::lock_guard guard(TextBitmapLock);
	s_pendingTextUploads.clear();
	s_retiredTextBitmaps.clear();
	// Labels that outlive the renderer keep their bitmaps, without textures
	// of a device that is gone.
	for (auto& [key, bitmap] : s_textBitmaps)
		bitmap->texture.reset();
}

TextBitmapCounts CountTextBitmaps()
{
	std::lock_guard guard(TextBitmapLock);
	return {s_textBitmaps.size(), s_pendingTextUploads.size(), s_retiredTextBitmaps.size()};
}

// --- Animated values --------------------------------------------------------------------------

void TextAnimValue::Evaluate(int32_t time)
{
	// Two ramps measured from startTime: start to middle until t1, then middle to end until t2; a
	// time before the start counts as 0 elapsed. With start 0, middle 100, end 50, t1 100 and t2
	// 300, an elapsed time of 50 gives 50, 200 gives 100 - 50 * 100 / 200 = 75, and 300 or more
	// gives 50. If t2 is not after t1 the second ramp is skipped, so its divisor is never 0.
	const int64_t elapsed = int64_t(std::max(time, startTime)) - startTime;
	if (elapsed < t1 && t1 != 0)
		current = int32_t(start + int64_t(middle - start) * elapsed / t1);
	else if (elapsed >= t2 || t1 == t2)
		current = end;
	else
		current = int32_t(middle + int64_t(end - middle) * (elapsed - t1) / (t2 - t1));
}

void TextAnimValue::Begin(uint32_t packed, int32_t unit, int32_t time)
{
	// The ramp starts from the last evaluated value, so a change in mid-animation does not jump.
	// From the low end, packed holds t2 and t1 as bytes in tens of time units, then end and middle
	// in 7 bits each: 0x32320A1E with unit 1 gives t2 300, t1 100, end 50 and middle 100.
	start = current;
	startTime = time;
	t2 = int32_t(packed & 0xFF) * 10;
	t1 = int32_t(packed >> 8 & 0xFF) * 10;
	end = int32_t(packed >> 16 & 0x7F) * unit;
	middle = int32_t(packed >> 23 & 0x7F) * unit;
}

// --- The render object ------------------------------------------------------------------------

TextCR::TextCR(VEX::GameObject* owner) : CodeRenderObj(owner)
{
	// NaN means that no position has been written yet; WriteObjectParams then uses the current one
	// as the previous, so a new label shows no motion.
	std::fill(std::begin(m_previousPosition), std::end(m_previousPosition), std::numeric_limits<float>::quiet_NaN());
}

TextCR::~TextCR()
{
	if (m_bitmap)
		ReleaseTextBitmap(m_key);
}

int TextCR::Update(int32_t time, int32_t flags)
{
	if (const VEX::GameObject* owner = GetOwner())
		m_objectScale = int32_t(owner->GetScale());
	m_alpha.Evaluate(time);
	m_scale.Evaluate(time);
	m_height.Evaluate(time);
	return CodeRenderObj::Update(time, flags);
}

bool TextCR::ApplyCustomData(const VEX::ComponentCustomData& component, int32_t time, uint64_t dirtyBits)
{
	// Saved before the fields below change, because the count to give back is held under the old
	// key.
	const TextBitmapKey old = m_key;
	m_colour = TextSlot(component, kTextSlotColour);
	m_shadowColour = TextSlot(component, kTextSlotShadowColour);
	const uint32_t flags = TextSlot(component, kTextSlotFlags);
	// Bit 0 is the depth test and bit 1 the centring. Only centring goes into the key, so labels
	// that differ in depth testing alone share a bitmap.
	m_depthTested = flags & 1;
	m_key.flags = int32_t(flags >> 1 & 1);

	const uint32_t textSlot = TextSlot(component, kTextSlotText);
	const bool hasText = textSlot != 0 && (component.m_kinds & CodeSlotIsString(kTextSlotText));
	// A label that has no text yet tries on each application, even if the slot is not dirty. The
	// bytes come from the snapshot, and without one the present text stays.
	if (((dirtyBits & CodeSlotDirty(kTextSlotText)) || m_key.text.empty()) && hasText) {
		const VEX::GameObject* owner = GetOwner();
		std::string text;
		if (owner && GetTextLabelSnapshot(owner, text) && text != m_key.text)
			m_key.text = std::move(text);
	}
	m_key.font = int32_t(TextSlot(component, kTextSlotFont));
	m_shadowOffset = int32_t(TextSlot(component, kTextSlotShadowOffset));

	TextAnimValue* values[3] = {&m_alpha, &m_scale, &m_height};
	for (int i = 0; i < 3; ++i)
		if (dirtyBits & CodeSlotDirty(kTextSlotAlpha + i))
			values[i]->Begin(TextSlot(component, kTextSlotAlpha + i), kTextAnimUnits[i], time);

	if (!(m_key == old)) {
		if (m_bitmap)
			ReleaseTextBitmap(old);
		m_bitmap = AcquireTextBitmap(m_key);
	}
	return false;
}

int TextCR::RebuildRenderOps()
{
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	m_programKey[0] = 0x400 | (m_depthTested ? kCodeKeyDepthTest : 0) |
					  (engine && engine->m_upscaler ? kCodeKeyMotionVectors : 0);
	m_programKey[1] = 0;
	// Labels never write depth: they always go to the post-lighting queue.
	m_passKind = crpPostLighting;
	static const MOR::StrID file(kTextShaderFile);
	m_program = ResolveCodeRenderProgram(file, m_programKey);
	return 1;
}

bool TextCR::SkipInView(const TSceneDescr& view) { return !Texture() || CodeRenderObj::SkipInView(view); }

void TextCR::BeginDraw(ProgramHandle* program, TGraphicsPass* pass)
{
	(void)program;
	GFXResource* texture = Texture();
	if (!pass || !texture)
		return;
	const TTextureViewDesc view{MOR::RCPtr<GFXResource>(texture)};
	pass->SetTable(2, 2, pass->AddShaderResourceViews(&view, 1));
}

uint32_t TextCR::WriteObjectParams(ProgramHandle* program, const TSceneDescr* scene, uint8_t* destination)
{
	float params[20] = {};
	const MOR::Pointf at = m_transform.m_translation;
	const float point[4] = {at.x, at.y, at.z + float(m_height.current) / 1000.0f, 1.0f};
	MOR::Matrix4 viewProjection = MOR::Matrix4::Identity();
	if (scene)
		MOR::Matrix4x4Product(viewProjection, scene->camera.m_projection, scene->camera.m_view);
	float clip[4];
	for (int i = 0; i < 4; ++i)
		clip[i] = viewProjection.m[i][0] * point[0] + viewProjection.m[i][1] * point[1] +
				  viewProjection.m[i][2] * point[2] + viewProjection.m[i][3] * point[3];
	params[0] = clip[0] / clip[3], params[1] = clip[1] / clip[3], params[2] = clip[2] / clip[3], params[3] = 1;

	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	const float renderWidth = engine ? float(engine->m_renderWidth) : 0.0f;
	const float renderHeight = engine ? float(engine->m_renderHeight) : 0.0f;
	const GFXResource* texture = Texture();
	const float size = float(m_objectScale) * float(m_scale.current);
	// Without a texture or a render size the extents stay 0, which also avoids dividing by zero.
	// Both scales are percentages, so 100 and 100 cancel the 10000: a texture 192 pixels wide at a
	// render width of 1920 gives 0.1.
	if (texture && renderWidth > 0 && renderHeight > 0) {
		params[4] = float(texture->m_desc.m_extent[0]) * size / (renderWidth * 10000.0f);
		params[5] = float(texture->m_desc.m_extent[1]) * size / (renderHeight * 10000.0f);
		// Clip space spans 2 units, so 4 pixels at a width of 1920 become 8 / 1920. The y offset
		// is negated as clip space y grows upward.
		params[6] = 2.0f * float(m_shadowOffset) / renderWidth;
		params[7] = -2.0f * float(m_shadowOffset) / renderHeight;
	}
	WriteTextColour(params + 8, m_shadowColour, m_alpha.current);
	WriteTextColour(params + 12, m_colour, m_alpha.current);

	uint32_t bytes = kParamsBytes;
	if (program && (program->key.flags[0] & kCodeKeyMotionVectors)) {
		if (std::isnan(m_previousPosition[0])) {
			m_previousPosition[0] = params[0], m_previousPosition[1] = params[1];
			m_previousPosition[2] = params[4], m_previousPosition[3] = params[5];
		}
		// Copied before the new values are stored, or previous and current would be the same.
		std::copy(std::begin(m_previousPosition), std::end(m_previousPosition), params + 16);
		m_previousPosition[0] = params[0], m_previousPosition[1] = params[1];
		m_previousPosition[2] = params[4], m_previousPosition[3] = params[5];
		bytes = kMotionParamsBytes;
	}
	std::memcpy(destination, params, bytes);
	return bytes;
}

uint32_t TextCR::GetObjectParamsSize(ProgramHandle* program) const
{
	const uint32_t written = program && (program->key.flags[0] & kCodeKeyMotionVectors) ? kMotionParamsBytes : kParamsBytes;
	return std::max(IRenderOp::GetObjectParamsSize(program), written);
}

void TextCR::GetGeometry(DrawGeometry& geometry)
{
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	geometry.indexBuffer = engine ? engine->m_quadIndexBuffer : nullptr;
	// Twelve indices over eight vertices are two quads of two triangles each. No vertex buffer is
	// set here.
	geometry.indexCount = 12;
	geometry.startIndex = 0;
	geometry.vertexCount = 8;
}

} // namespace BT
