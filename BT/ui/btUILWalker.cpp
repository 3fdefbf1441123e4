/*
 * Turns one draw stream into UI vertices in a single pass, in stream order. State records such as
 * clips and modifiers change a running DrawState; a drawing record goes through the state left by
 * the records before it: colour and rectangle interpolation, dynamic position, clipping, then
 * vertices. Coordinates stay in units of 1/256 pixel until a vertex is written, where they become
 * -1 to 1 across the screen. The stream is output as well as input: drawing records receive their
 * place in the vertex array, and clip records the box they replaced. The vertices land in the
 * global UIVertices, which every build overwrites from the start, so two builds must not overlap.
 */
#include "BT/ui/btUILWalker.h"

#include "BT/ui/btUILAtlas.h"
#include "BT/ui/btUILModifiers.h"
#include "BT/ui/btUILTexture.h"
#include "MOR/math/crColor.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geObject.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace BT::UIL {

// The output of the last build. Ranges stored in the stream index into this array, so they hold
// only until the next build.
UIVertexArray UIVertices;
// Supplies a player's frame size and margins. While it is null the size stays 0 x 0 and video
// records get an empty range.
VideoFrameQuery QueryVideoFrame = nullptr;

namespace {

// In units: 0x100000 / 256 is 4096 pixels.
constexpr int32_t kWalkClipMargin = 0x100000;

// Pixels to units, 256 to the pixel. The z members carry other values (a line's widths, for
// example) and scale alike, except the nInvalidZ marker, which has to survive unchanged for HasZ
// and later comparisons.
MOR::Box BoxToUnits(const MOR::Box& box)
{
	const auto units = [](const MOR::Point& p) {
		return MOR::Point{p.x * 256, p.y * 256, p.z == MOR::nInvalidZ ? p.z : p.z * 256};
	};
	return {units(box.min), units(box.max)};
}

float WalkLength(float dx, float dy) { return std::sqrt(dx * dx + dy * dy); }

// Exchanges bytes 0 and 2 and leaves alpha and green: 0xFF112233 becomes 0xFF332211. Colours stay
// in the stream's order through all the modifiers and are swapped once, as the vertex is written.
uint32_t SwapRedBlue(uint32_t c) { return (c & 0xFF00FF00u) | ((c >> 16) & 0xFFu) | ((c & 0xFFu) << 16); }

// Texture coordinates of the four edges. The right value may be smaller than the left, and the
// bottom smaller than the top, for a flipped picture. ImageUV reuses the type with extents in uR
// and vB instead of edges.
struct WalkUV {
	float uL = 0, vT = 0, uR = 0, vB = 0;
};

// Corner positions in units, numbered 0 (x1, y1), 1 (x2, y1), 2 (x1, y2),
// 3 (x2, y2); texture coordinates and colours follow the same numbering.
struct QuadDesc {
	float px[4], py[4];
	float u[4], v[4];
	uint32_t colors[4];
};

// Serves one walk: the constructor sets up the starting state, and Walk ends by unwinding the
// modifiers and dropping the texture references that the state holds.
class UIWalker {
public:
	UIWalker(TSubmissionQueue& context, DrawStream& stream, int32_t width, int32_t height)
		: m_context(context), m_stream(stream), m_out(UIVertices)
	{
		// The screen's width in units maps to 2, and Put subtracts 1: at 1920 pixels, x = 245760
		// units is the middle and gives 0.
		m_sx = 2.0f / (float(width) * 256.0f);
		m_sy = 2.0f / (float(height) * 256.0f);
		// The size of one atlas texel in texture coordinates; plain lines sample at (m_su, m_sv).
		m_su = 1.0f / float(UILTextureWidth.m_value);
		m_sv = 1.0f / float(UILTextureHeight.m_value);
		m_width = width;
		m_height = height;
		ResetDrawState(m_state);
		m_state.font = -1;
		// Without a clip record the clip box is the screen grown by the margin on all sides, so
		// items a little off screen keep their full geometry.
		m_state.clipBox = {{-kWalkClipMargin, -kWalkClipMargin, MOR::nInvalidZ},
			{width * 256 + kWalkClipMargin, height * 256 + kWalkClipMargin, MOR::nInvalidZ}};
		// The three clocks are read once, so all records of a walk are evaluated at the same
		// moment.
		m_state.realTime = UIRealTime();
		m_state.gameTime = UIGameTime();
		m_state.luaTime = UILuaTime();
	}

	void Walk()
	{
		// The array is used up to its capacity while the walk writes and cut
		// to the vertices written at the end.
		m_out.resize(m_out.capacity());
		m_count = 0;
		// The offset doubles as the record's identity: clipTop and modifierTop hold such offsets,
		// and -1 stands for an empty stack.
		for (int32_t offset = 0; offset < m_stream.Size(); offset = m_stream.Next(offset))
			Visit(offset, m_stream.Header(offset).type);
		// Has to come after the last record, since until here the array's size is its capacity and
		// says nothing about how much was written.
		m_out.resize(m_count);
		// Modifiers left pushed are popped, so that the texture references
		// their pushes moved into the records come back to the state.
		while (m_state.modifierTop >= 0)
			PopTopModifier();
		// The state holds counted raw pointers, which no destructor releases; skipping this would
		// leak one reference per texture left set.
		for (UILTexture*& texture : m_state.shaderTextures) {
			if (texture)
				texture->Release();
			texture = nullptr;
		}
	}

private:
	void Visit(int32_t offset, uint16_t type)
	{
		// Types without a case are stepped over and change neither state nor vertices.
		switch (type) {
		case rtClipRect:
			PushClip(offset);
			break;
		case rtClipRectPop:
			// A pop without a matching push is ignored. Otherwise the top record gives back both
			// the box that PushClip saved in it and the offset of the clip below it.
			if (m_state.clipTop >= 0) {
				const int32_t top = m_state.clipTop;
				m_state.clipBox = m_stream.ReadField<MOR::Box>(top, offsetof(UILClipRect, saved));
				m_state.clipTop = m_stream.ReadField<int32_t>(top, offsetof(UILClipRect, prevClip));
			}
			break;
		case rtModifierPop:
			if (m_state.modifierTop >= 0)
				PopTopModifier();
			break;
		case rtInterpolation:
		case rtShaderModifier:
		case rtDynamicPos:
			// Runs before modifierTop moves, so PushModifier still finds the previous top in the
			// state. The chain is copied last because it is collected from the new top.
			PushModifier(m_state, m_stream, offset);
			m_state.modifierTop = offset;
			CopyChain();
			break;
		case rtBlendMode:
			m_state.SetBlendMode(m_stream.Read<UILBlendMode>(offset).mode);
			break;
		case rtGamma:
			m_state.gamma = m_stream.Read<UILGamma>(offset).gamma;
			break;
		case rtLine:
		case rtAALine:
			DrawLine(offset, type == rtAALine);
			break;
		case rtSolid:
			DrawSolid(offset);
			break;
		case rtVideo:
			DrawVideo(offset);
			break;
		case rtPicture:
			DrawPicture(offset);
			break;
		case rtMinimapObject:
			DrawMinimap(offset);
			break;
		case rtBackBufferRect:
			DrawBackBufferRect(offset);
			break;
		default:
			break;
		}
	}

	// A record's vertex range, stored field by field from registers (a copy
	// of a range put together on the stack is read back before it lands).
	void WriteRange(int32_t offset, uint64_t first, uint64_t count)
	{
		// Takes the record to begin with its VertexRange, as the offset within the range is added
		// straight to the record's first byte.
		uint8_t* bytes = m_stream.ItemBytes(offset) + offsetof(VertexRange, first);
		std::memcpy(bytes, &first, sizeof first);
		std::memcpy(bytes + offsetof(VertexRange, count), &count, sizeof count);
	}

	void PopTopModifier()
	{
		// The record stays in the stream after its pop, so its first four bytes can still be read
		// for the offset of the modifier below. The chain is then collected again from that one.
		const int32_t top = m_state.modifierTop;
		PopModifier(m_state, m_stream, top);
		m_state.modifierTop = m_stream.ReadField<int32_t>(top, 0);
		CopyChain();
	}

	// The interpolations on the stack, copied once per push or pop rather
	// than read from the stream for every item.
	void CopyChain()
	{
		// Collecting may move the vector's storage, so m_chain, which only points into it, is set
		// again each time.
		CollectInterpolations(m_stream, m_state.modifierTop, m_chainItems);
		m_chain = {m_chainItems.data(), int32_t(m_chainItems.size())};
		// The remembered results belong to the previous chain and would give items stale colours
		// and desaturation.
		for (ValueMemo& memo : m_colourMemo)
			memo = {};
		m_desaturationMemo = {};
		// Rectangles at their own size only move a box; moves wrap in 32
		// bits step by step, so their sum, wrapped, is the whole chain's.
		m_rectShift = {true, 0, 0};
		// Kinds 1 and 8 are the rectangle interpolations, with x, y, width and height in that
		// order. One going from (100, 50, 200, 80) to a current (130, 45, 200, 80) adds 30 to dx
		// and -5 to dy, the latter as a wrapped unsigned number. Any change of size, or a starting
		// size that is not positive, turns the shortcut off for the whole chain; the sums gathered
		// so far are then not used.
		for (const UILInterpolation& item : m_chainItems) {
			if (item.kind != 1 && item.kind != 8)
				continue;
			if (item.from[2] <= 0 || item.from[3] <= 0 || item.current[2] != item.from[2] ||
				item.current[3] != item.from[3]) {
				m_rectShift.only = false;
				break;
			}
			m_rectShift.dx += uint32_t(item.current[0]) - uint32_t(item.from[0]);
			m_rectShift.dy += uint32_t(item.current[1]) - uint32_t(item.from[1]);
		}
	}

	// Items of a stack mostly share a few colours: the last one's result
	// is kept until the chain changes.
	uint32_t ModifiedColour(uint32_t color)
	{
		for (const ValueMemo& memo : m_colourMemo)
			if (memo.valid && memo.in == color)
				return memo.out;
		// Four results are kept and replaced in turn, so a fifth colour pushes out the oldest one.
		ValueMemo& memo = m_colourMemo[m_colourMemoNext++ % std::size(m_colourMemo)];
		memo = {true, color, color};
		ApplyColourModifiers(m_chain, memo.out);
		return memo.out;
	}
	uint8_t ModifiedDesaturation(uint8_t desaturation)
	{
		// The modifiers are folded again only for a value that differs from the last one; a chain
		// change clears the flag and forces it.
		if (!m_desaturationMemo.valid || m_desaturationMemo.in != desaturation) {
			m_desaturationMemo.in = desaturation;
			m_desaturationMemo.out = FoldDesaturation(m_chain, desaturation);
			m_desaturationMemo.valid = true;
		}
		return uint8_t(m_desaturationMemo.out);
	}
	// The box through the chain's rectangles, built field by field.
	MOR::Box RemappedBox(const MOR::Box& in) const
	{
		// With a size change in the chain the order of the steps matters, so each rectangle is
		// applied in turn.
		if (!m_rectShift.only) {
			MOR::Box box = in;
			ApplyRectModifiers(m_chain, box);
			return box;
		}
		// Added as unsigned, where wrapping is defined; signed overflow would not be.
		const auto shift = [](int32_t v, uint32_t by) { return int32_t(uint32_t(v) + by); };
		return {{shift(in.min.x, m_rectShift.dx), shift(in.min.y, m_rectShift.dy), in.min.z},
			{shift(in.max.x, m_rectShift.dx), shift(in.max.y, m_rectShift.dy), in.max.z}};
	}

	void PushClip(int32_t offset)
	{
		// Only the saved box is written into the record here. The prevClip link that the later pop
		// reads must already be in it.
		const UILClipRect item = m_stream.Read<UILClipRect>(offset);
		std::memcpy(m_stream.ItemBytes(offset) + offsetof(UILClipRect, saved), &m_state.clipBox, sizeof(MOR::Box));
		MOR::Box& clip = m_state.clipBox;
		// Replaces the outer clip instead of narrowing it, so such a record can also open up an
		// area outside its parent. The pop restores the parent either way.
		if (!item.intersect)
			clip = item.clip;
		else {
			const MOR::Box outer = clip;
			clip.min.x = std::max(outer.min.x, item.clip.min.x);
			clip.min.y = std::max(outer.min.y, item.clip.min.y);
			clip.max.x = std::min(outer.max.x, item.clip.max.x);
			clip.max.y = std::min(outer.max.y, item.clip.max.y);
			// Depth limits survive only if both boxes have them; one box without them leaves the
			// result without any.
			if (outer.HasZ() && item.clip.HasZ()) {
				clip.min.z = std::max(outer.min.z, item.clip.min.z);
				clip.max.z = std::min(outer.max.z, item.clip.max.z);
			}
			else
				clip.min.z = clip.max.z = MOR::nInvalidZ;
		}
		m_state.clipTop = offset;
	}

	// Shared steps before the dynamic position: folds and remaps. The
	// transform runs between the item and the clip remaps.
	template <class Transform>
	void PrepareItem(MOR::Box& box, MOR::Box& clip, uint8_t& desaturation, uint32_t* colors, int colorCount,
		Transform&& transform)
	{
		// Works on the caller's copies: box, colours and desaturation change in place, and clip is
		// filled from the state without altering it, so the next item starts from the unmodified
		// clip box.
		desaturation = ModifiedDesaturation(desaturation);
		// Corners repeat their neighbour's colour more often than not.
		uint32_t previous = colors[0];
		// previous keeps the colour as it came in. By the time corner i is compared, colors[i - 1]
		// already holds the modified value, and comparing against that would miss the repeats or
		// find false ones.
		colors[0] = ModifiedColour(previous);
		for (int i = 1; i < colorCount; ++i) {
			const uint32_t color = colors[i];
			colors[i] = color == previous ? colors[i - 1] : ModifiedColour(color);
			previous = color;
		}
		// clipInterpolation selects what the rectangle interpolations move: 1 the item only, 2 the
		// clip only, any other value both.
		if (m_state.clipInterpolation != 2)
			box = RemappedBox(box);
		transform();
		clip = m_state.clipInterpolation != 1 ? RemappedBox(m_state.clipBox) : m_state.clipBox;
	}
	bool ApplyDynPos(MOR::Box& box, MOR::Box& clip, MOR::Point* point, bool onClip)
	{
		// True means the item is to be drawn. ApplyDynamicPosition answers the other way round,
		// with true for an item to be left out.
		if (m_state.dynMode == 0)
			return true;
		if (ApplyDynamicPosition(m_state, box, point))
			return false;
		// The clip follows the item only if the caller asks for it and the clip takes part in
		// interpolation at all. Solids and pictures ask for it; lines, videos and minimap items
		// keep the clip where it was.
		if (onClip && m_state.clipInterpolation != 1)
			ApplyDynamicPosition(m_state, clip, nullptr);
		return true;
	}

	TUILVertex Template(uint8_t desaturation, uint32_t color) const
	{
		// Position and texture coordinates are filled in per vertex. What an item's vertices share
		// is the desaturation, scaled from 0..255 to 0..1, and the sdf value, 0 unless the caller
		// sets it.
		return {0, 0, 0, 0, float(desaturation) / 255.0f, SwapRedBlue(color), 0};
	}

	void Emit(const TUILVertex& base, float X, float Y, float u, float v, uint32_t color)
	{
		Put(Claim(1), base, X, Y, u, v, color);
	}
	void Put(TUILVertex* at, const TUILVertex& base, float X, float Y, float u, float v, uint32_t color) const
	{
		*at = {X * m_sx - 1.0f, Y * m_sy - 1.0f, u, v, base.desaturation, SwapRedBlue(color), base.sdf};
	}
	void Append(const TUILVertex& vertex) { *Claim(1) = vertex; }
	// Room for n more vertices, written in place: a vertex put together
	// elsewhere and copied in would be read back before its stores land.
	// Growth is amortised.
	TUILVertex* Claim(size_t n)
	{
		// The returned pointer is good only until the next Claim, which may move the array.
		if (m_out.size() - m_count < n) [[unlikely]]
			GrowOutput(n);
		TUILVertex* out = m_out.data() + m_count;
		m_count += n;
		return out;
	}
	[[gnu::noinline]] void GrowOutput(size_t n)
	{
		// Cutting to the written count first keeps the reallocation from copying unused elements.
		// With 8190 of 8192 vertices written and 6 wanted, the new capacity is at least the
		// largest of 8192, 16384 and 8196, so 16384.
		m_out.resize(m_count);
		m_out.reserve(std::max({size_t(8192), m_out.capacity() * 2, m_count + n}));
		m_out.resize(m_out.capacity());
	}

	void EmitQuadCorner(TUILVertex* at, const QuadDesc& quad, const TUILVertex& base, int corner) const
	{
		Put(at, base, quad.px[corner], quad.py[corner], quad.u[corner], quad.v[corner], quad.colors[corner]);
	}

	void EmitQuad(const QuadDesc& quad, const TUILVertex& base)
	{
		// Two triangles are enough if the colour changes along one axis at most. With colours that
		// differ along both, the shared diagonal would show, so the quad is split into a grid.
		const uint32_t* c = quad.colors;
		if ((c[0] == c[1] && c[2] == c[3]) || (c[0] == c[2] && c[1] == c[3])) {
			TUILVertex* out = Claim(6);
			for (int corner : {2, 1, 3, 2, 1, 0})
				EmitQuadCorner(out++, quad, base, corner);
		}
		else
			EmitGradientQuad(quad, base);
	}

	void EmitGradientQuad(const QuadDesc& quad, const TUILVertex& base)
	{
		// Colours are blended in linear light and turned back to sRGB per grid point; alpha is
		// blended as it is.
		MOR::LinearColor lin[4];
		for (int i = 0; i < 4; ++i)
			MOR::ColorToLinear(quad.colors[i], lin[i]);
		// Grid points per side: one for every 6400 units, or 25 pixels, and never fewer than 3,
		// which also keeps the divisors n - 1 and m - 1 above zero. A side of 250 pixels is 64000
		// units and gets 10 points, so 9 cells.
		const float len01 = WalkLength(quad.px[1] - quad.px[0], quad.py[1] - quad.py[0]);
		const float len02 = WalkLength(quad.px[2] - quad.px[0], quad.py[2] - quad.py[0]);
		const int n = std::max(3, int(len01 / 6400.0f));
		const int m = std::max(3, int(len02 / 6400.0f));
		m_previousRow.resize(size_t(n));
		m_currentRow.resize(size_t(n));
		// Bilinear: s runs from corner 0 to 1 and from 2 to 3, t from the first pair to the
		// second.
		const auto lerp4 = [](const float (&p)[4], float s, float t) {
			return ((1 - s) * p[0] + s * p[1]) * (1 - t) + ((1 - s) * p[2] + s * p[3]) * t;
		};
		for (int i = 0; i < m; ++i) {
			const float t = float(i) / float(m - 1);
			for (int j = 0; j < n; ++j) {
				const float s = float(j) / float(n - 1);
				const float r[4] = {lin[0].r, lin[1].r, lin[2].r, lin[3].r};
				const float g[4] = {lin[0].g, lin[1].g, lin[2].g, lin[3].g};
				const float b[4] = {lin[0].b, lin[1].b, lin[2].b, lin[3].b};
				const float a[4] = {lin[0].a, lin[1].a, lin[2].a, lin[3].a};
				// Packed in the order the quad's colours came in, because the vertex colour below
				// goes through SwapRedBlue like any other.
				const uint32_t color = uint32_t(int32_t(lerp4(a, s, t) * 255.0f + 0.5f)) << 24 |
									   uint32_t(MOR::LinearToSrgb8(lerp4(r, s, t)) & 0xFF) << 16 |
									   uint32_t(MOR::LinearToSrgb8(lerp4(g, s, t)) & 0xFF) << 8 |
									   uint32_t(MOR::LinearToSrgb8(lerp4(b, s, t)) & 0xFF);
				TUILVertex& vertex = m_currentRow[size_t(j)];
				// Starting from base keeps the shared desaturation and sdf value; position,
				// texture coordinates and colour are then replaced.
				vertex = base;
				vertex.x = lerp4(quad.px, s, t) * m_sx - 1.0f;
				vertex.y = lerp4(quad.py, s, t) * m_sy - 1.0f;
				vertex.u = lerp4(quad.u, s, t);
				vertex.v = lerp4(quad.v, s, t);
				vertex.color = SwapRedBlue(color);
			}
			// The first row only fills the buffer. Each later one closes n - 1 cells of six
			// vertices with the row before it, so a 3 x 3 grid gives 2 x 2 x 6 = 24 vertices.
			if (i >= 1) {
				for (size_t j = 1; j < size_t(n); ++j) {
					for (const TUILVertex* vertex : {&m_previousRow[j - 1], &m_previousRow[j], &m_currentRow[j - 1],
							 &m_previousRow[j], &m_currentRow[j], &m_currentRow[j - 1]})
						Append(*vertex);
				}
			}
			// The row just built becomes the previous one; the other buffer is overwritten in the
			// next round.
			m_previousRow.swap(m_currentRow);
		}
	}

	// Proportional clipping of an axis-aligned item; false when it lies
	// wholly outside (touching an edge is inside).
	static bool ClipProportional(MOR::Box& box, const MOR::Box& clip, WalkUV& uv)
	{
		// Cuts one axis and moves the texture coordinate by the same share: 0 to 1000 with
		// coordinates 0 to 1, clipped at 250, becomes 250 to 1000 with 0.25 to 1. The slope d is
		// taken before either end moves, so both cuts use the original scale, and it may be
		// negative for flipped pictures. An axis of zero length has slope 0 instead of a division
		// by zero.
		const auto axis = [](int32_t& lo, int32_t& hi, int32_t clo, int32_t chi, float& tLo, float& tHi) {
			if (lo >= clo && hi <= chi)
				return true;
			if (lo > chi || hi < clo)
				return false;
			const float d = hi != lo ? (tHi - tLo) / float(hi - lo) : 0.0f;
			if (lo < clo) {
				tLo += d * float(clo - lo);
				lo = clo;
			}
			if (hi > chi) {
				tHi -= d * float(hi - chi);
				hi = chi;
			}
			return true;
		};
		// If the second axis fails, the first has already changed box and uv. On false the callers
		// emit nothing, so the half-clipped values are dropped.
		return axis(box.min.x, box.max.x, clip.min.x, clip.max.x, uv.uL, uv.uR) &&
			   axis(box.min.y, box.max.y, clip.min.y, clip.max.y, uv.vT, uv.vB);
	}

	// Lays the edges out in QuadDesc's corner order, on which EmitQuad's triangles and the
	// gradient grid depend.
	static void FillQuad(QuadDesc& quad, const MOR::Box& box, const WalkUV& uv, const uint32_t (&colors)[4])
	{
		const float x1 = float(box.min.x), y1 = float(box.min.y), x2 = float(box.max.x), y2 = float(box.max.y);
		const float px[4] = {x1, x2, x1, x2}, py[4] = {y1, y1, y2, y2};
		const float u[4] = {uv.uL, uv.uR, uv.uL, uv.uR}, v[4] = {uv.vT, uv.vT, uv.vB, uv.vB};
		std::copy_n(px, 4, quad.px);
		std::copy_n(py, 4, quad.py);
		std::copy_n(u, 4, quad.u);
		std::copy_n(v, 4, quad.v);
		std::copy_n(colors, 4, quad.colors);
	}

	void DrawLine(int32_t offset, bool antialiased)
	{
		Line item = m_stream.Read<Line>(offset);
		const size_t first = m_count;
		// The two ends travel as a box's min and max, with the widths in z, so the shared item
		// steps apply to them. They are not sorted: min may lie right of or below max, which is
		// why the line has a clipper of its own.
		MOR::Box box = BoxToUnits({{item.ax, item.ay, item.aWidth}, {item.bx, item.by, item.bWidth}});
		MOR::Box clip;
		uint32_t color = item.color;
		uint8_t desaturation = item.desaturation;
		PrepareItem(box, clip, desaturation, &color, 1, [] {});
		FPoint a, b;
		if (ApplyDynPos(box, clip, nullptr, false) && ClipLine(a, b, box.min, box.max, clip)) {
			const TUILVertex base = Template(desaturation, color);
			if (!antialiased) {
				// A plain line is two vertices, both sampling the same point of the atlas.
				Emit(base, a.x, a.y, m_su, m_sv, color);
				Emit(base, b.x, b.y, m_su, m_sv, color);
			}
			else
				EmitAALine(base, a, b, box.min.z, color);
		}
		// Written for a hidden or fully clipped line too; its count is then 0.
		WriteRange(offset, first, m_count - first);
	}

	// Segments lying inside the clip box, the common case, skip the clipper;
	// inside in integers is inside after the conversion to floats too.
	static bool ClipLine(FPoint& a, FPoint& b, const MOR::Point& A, const MOR::Point& B, const MOR::Box& clip)
	{
		// Both ends inside means the whole segment is inside, as the box is convex. Points on an
		// edge count as inside.
		const auto inside = [&clip](const MOR::Point& p) {
			return p.x >= clip.min.x && p.x <= clip.max.x && p.y >= clip.min.y && p.y <= clip.max.y;
		};
		if (inside(A) && inside(B)) {
			a = {float(A.x), float(A.y)};
			b = {float(B.x), float(B.y)};
			return true;
		}
		return ClipLineToBox(a, b, A, B, clip);
	}

	void EmitAALine(const TUILVertex& base, FPoint a, FPoint b, int32_t widthUnits, uint32_t color)
	{
		// The width in whole pixels, taken from the first end alone; the caller passes box.min.z.
		// For a width of 4, m is 4 and the offsets below are 512 units, so the quad reaches 2
		// pixels to either side of the line and 2 beyond each end.
		const float w = float(widthUnits / 256);
		const float m = (w + 4.0f) * 0.5f;
		const float dx = b.x - a.x, dy = b.y - a.y;
		const float length = WalkLength(dx, dy);
		// A line of zero length gets a zero direction instead of a division by zero, and all six
		// corners fall on one point.
		const float ex = length > 0 ? dx / length : 0.0f, ey = length > 0 ? dy / length : 0.0f;
		const float nx = -128.0f * m * ey, ny = 128.0f * m * ex;
		const float tx = 128.0f * m * ex, ty = 128.0f * m * ey;
		const float u = m, v = length / 256.0f + m;
		TUILVertex* out = Claim(6);
		Put(out, base, a.x + nx - tx, a.y + ny - ty, u, v, color);
		Put(out + 1, base, a.x - nx - tx, a.y - ny - ty, u, v, color);
		Put(out + 2, base, b.x + nx + tx, b.y + ny + ty, u, v, color);
		Put(out + 3, base, a.x - nx - tx, a.y - ny - ty, u, v, color);
		Put(out + 4, base, b.x + nx + tx, b.y + ny + ty, u, v, color);
		Put(out + 5, base, b.x - nx + tx, b.y - ny + ty, u, v, color);
	}

	// The first texel of the image behind an atlas lookup, for solids.
	static WalkUV FirstTexelUV(const AtlasView& view)
	{
		// An entry without a placement has no texture size to divide by; the solid then samples at
		// (0, 0).
		if (view.textureSize[0] <= 0 || view.textureSize[1] <= 0)
			return {};
		const float tw = float(view.textureSize[0]), th = float(view.textureSize[1]);
		const float uBase = float(view.rect[0]) / tw, vBase = float(view.rect[1]) / th;
		// The placement's right and bottom are inclusive, hence the + 1. A 64-texel image at 0 to
		// 63 in a texture of 1024 gives du = 64/1024, and its first texel ends at 1/1024.
		const float du = float(view.rect[2] + 1) / tw - uBase, dv = float(view.rect[3] + 1) / th - vBase;
		return {uBase, vBase, uBase + du / float(view.imageSize[0]), vBase + dv / float(view.imageSize[1])};
	}

	void DrawSolid(int32_t offset)
	{
		Solid item = m_stream.Read<Solid>(offset);
		const size_t first = m_count;
		MOR::Box box = BoxToUnits(item.rect), clip;
		uint8_t desaturation = item.desaturation;
		PrepareItem(box, clip, desaturation, item.colors, 4, [] {});
		if (ApplyDynPos(box, clip, nullptr, true)) {
			// Entry 0 provides the texel for solids. Coordinates in the record take its place as
			// soon as one of the four is not zero.
			WalkUV uv = FirstTexelUV(AtlasLookup(m_context, 0, 0));
			if (item.uv[0] != 0 || item.uv[1] != 0 || item.uv[2] != 0 || item.uv[3] != 0)
				uv = {item.uv[0], item.uv[1], item.uv[2], item.uv[3]};
			if (ClipProportional(box, clip, uv)) {
				QuadDesc quad;
				FillQuad(quad, box, uv, item.colors);
				EmitQuad(quad, Template(desaturation, item.colors[0]));
			}
		}
		WriteRange(offset, first, m_count - first);
	}

	void DrawVideo(int32_t offset)
	{
		Video item = m_stream.Read<Video>(offset);
		const size_t first = m_count;
		MOR::Box box = BoxToUnits(item.dest), clip;
		uint8_t desaturation = item.desaturation;
		PrepareItem(box, clip, desaturation, &item.color, 1, [] {});
		// The size stays 0 x 0 if there is no player or no query function, and the record then
		// ends with an empty range.
		int32_t fw = 0, fh = 0;
		MOR::Box margins{};
		if (QueryVideoFrame && item.player)
			QueryVideoFrame(item.player, fw, fh, margins);
		// A player without a frame size has nothing to show.
		if (fw > 0 && fh > 0 && ApplyDynPos(box, clip, nullptr, false)) {
			// An empty or inverted source rectangle stands for the whole frame.
			MOR::Box source = item.source;
			if (source.min.x >= source.max.x || source.min.y >= source.max.y ||
				(source.HasZ() && source.min.z >= source.max.z))
				source = {{0, 0, MOR::nInvalidZ}, {fw, fh, MOR::nInvalidZ}};
			// The margins are taken off inside the source on each side: a whole frame 1920 wide
			// with margins of 8 is sampled from 8/1920 to 1912/1920.
			WalkUV uv{float(source.min.x + margins.min.x) / float(fw), float(source.min.y + margins.min.y) / float(fh),
				float(source.max.x - margins.max.x) / float(fw), float(source.max.y - margins.max.y) / float(fh)};
			if (ClipProportional(box, clip, uv)) {
				const TUILVertex base = Template(desaturation, item.color);
				const float x1 = float(box.min.x), y1 = float(box.min.y), x2 = float(box.max.x), y2 = float(box.max.y);
				// Four vertices in the zigzag order of a triangle strip, unlike the six that
				// EmitQuad writes for a plain quad.
				Emit(base, x1, y1, uv.uL, uv.vT, item.color);
				Emit(base, x1, y2, uv.uL, uv.vB, item.color);
				Emit(base, x2, y1, uv.uR, uv.vT, item.color);
				Emit(base, x2, y2, uv.uR, uv.vB, item.color);
			}
		}
		WriteRange(offset, first, m_count - first);
	}

	// The first frame-animation interpolation picks one cell of the grid
	// laid over the source, counted from the image's (0, 0).
	void SelectFrameCell(MOR::Box& source) const
	{
		// For kind 7, from[1] and from[2] are the columns and rows, to[0] the number of frames and
		// current[0] the frame. A 256 x 128 source with 4 columns and 2 rows has cells of 64 x 64;
		// frame 5 is column 1, row 1, and gives x 64 to 127 and y 64 to 127.
		for (int32_t i = 0; i < m_chain.count; ++i) {
			const UILInterpolation& item = m_chain.items[i];
			if (item.kind != 7)
				continue;
			const int32_t columns = item.from[1], rows = item.from[2];
			// A grid without columns or rows leaves the source as it is and ends the search.
			if (columns <= 0 || rows <= 0)
				return;
			// Held to 0 up to the last frame; with a frame count of 0 the outer max still gives
			// frame 0.
			const int32_t k = std::max(0, std::min(item.current[0], item.to[0] - 1));
			const int32_t cw = std::max(0, source.max.x - source.min.x) / columns;
			const int32_t ch = std::max(0, source.max.y - source.min.y) / rows;
			const int32_t column = k % columns, row = k / columns;
			source.min.x = cw * column;
			source.max.x = cw * (column + 1) - 1;
			source.min.y = ch * row;
			source.max.y = ch * (row + 1) - 1;
			return;
		}
	}

	static int32_t PictureMipLevel(const MOR::Box& dest, const MOR::Box& source)
	{
		// A destination without area has no ratio. The 14 is returned directly, without the
		// UILMipMaxLevel limit below.
		const int64_t dw = std::max(0, dest.max.x - dest.min.x), dh = std::max(0, dest.max.y - dest.min.y);
		if (dw < 1 || dh < 1)
			return 14;
		const int64_t rx = int64_t(std::max(0, source.max.x - source.min.x)) * 1000 / dw;
		const int64_t ry = int64_t(std::max(0, source.max.y - source.min.y)) * 1000 / dh;
		// The axis with the larger ratio decides. The ratios are in thousandths, and so is the
		// bias. The bias can bring the sum to 0 or below, where log2 has no usable result, so
		// level 0 is taken. The logarithm is cut to a whole number: a ratio of 5 gives level 2.
		const double ratio = double(std::max(rx, ry) + UILMipBias.m_value) / 1000.0;
		int32_t level = ratio > 0 ? int32_t(std::log2(ratio)) : 0;
		level = std::max(level, 0);
		return int32_t(std::min<int64_t>(level, UILMipMaxLevel.m_value));
	}

	static uint32_t SdfThresholds(const Picture& item)
	{
		// No spread means no distance field, and it would also be a divisor of zero below.
		if (item.sdfSpread == 0)
			return 0;
		const float s = float(item.sdfSpread), o = float(item.sdfOffset), k = float(item.sdfSharpness);
		const float a = 1.5f / s, b = (2.0f * k / s) / 100.0f;
		const float e = a > b ? a : std::min(1.0f, b);
		const auto pack = [](float f) { return uint32_t(std::clamp<int64_t>(int64_t(f * 65535.0f), 0, 65535)); };
		// Two thresholds of 16 bits in one word, the upper in the high half. A spread of 8 with
		// offset and sharpness 0 gives a = e = 0.1875, thresholds 0.59375 and 0.40625, stored as
		// 38911 and 26623. Values outside 0 to 1 are clamped by pack.
		const uint32_t upper = pack(0.5f * a + 0.5f - o / s), lower = pack(0.5f - 0.5f * e - o / s);
		return upper << 16 | lower;
	}

	void DrawPicture(int32_t offset)
	{
		Picture item = m_stream.Read<Picture>(offset);
		item.range = {m_count, 0};
		const size_t first = m_count;
		MOR::Box dest = BoxToUnits(item.dest), clip;
		// The centre goes through BoxToUnits as both corners of a box, just to scale it like the
		// destination.
		MOR::Point centre = BoxToUnits({item.rotationCentre, item.rotationCentre}).min;
		float angle = item.rotation;
		uint8_t desaturation = item.desaturation;
		PrepareItem(dest, clip, desaturation, item.colors, 4,
			[&] { ApplyTransformModifiers(m_chain, centre, angle); });
		bool drawn = false;
		// In this mode the picture is drawn only while its target is off screen. The call gets the
		// angle and flipY by pointer, so everything that depends on them has to come after it.
		if (m_state.dynFaceOffscreen != 0) {
			bool onScreen = false;
			drawn = !ApplyDynamicPositionOffScreen(m_state, dest, &centre, &angle, &onScreen, &item.flipY) && !onScreen;
		}
		else
			drawn = ApplyDynPos(dest, clip, &centre, true);
		if (drawn) {
			MOR::Box source = item.source;
			// Comes before the mip choice, so the level follows from the size of one cell and not
			// of the whole sheet. The level is also chosen before clipping, which shrinks dest but
			// not source and would distort the ratio.
			SelectFrameCell(source);
			item.mipLevel = PictureMipLevel(dest, source);
			const AtlasView view = AtlasLookup(m_context, item.atlasEntry, item.mipLevel);
			// Stays all zero if the atlas has no placement for the entry; the quad is still
			// emitted.
			WalkUV uv;
			if (view.textureSize[0] > 0 && view.textureSize[1] > 0) {
				const float tw = float(view.textureSize[0]), th = float(view.textureSize[1]);
				const float uBase = float(view.rect[0]) / tw, vBase = float(view.rect[1]) / th;
				const float du = float(view.rect[2] + 1) / tw - uBase, dv = float(view.rect[3] + 1) / th - vBase;
				const float iw = float(view.imageSize[0]), ih = float(view.imageSize[1]);
				uv = {uBase + du * float(source.min.x) / iw, vBase + dv * float(source.min.y) / ih,
					uBase + du * float(source.max.x) / iw, vBase + dv * float(source.max.y) / ih};
			}
			// Flipped before clipping, so that a cut on one side of the screen rectangle takes
			// away the texels shown on that side.
			if (item.flipX)
				std::swap(uv.uL, uv.uR);
			if (item.flipY)
				std::swap(uv.vT, uv.vB);
			// Proportional clipping holds only for upright rectangles, so a rotated picture is
			// emitted whole.
			if (angle != 0 || UILEnableClipRect.m_value == 0 || ClipProportional(dest, clip, uv)) {
				QuadDesc quad;
				FillQuad(quad, dest, uv, item.colors);
				if (angle != 0) {
					const float c = std::cos(angle), s = std::sin(angle);
					const float cx = float(centre.x), cy = float(centre.y);
					// Rotates the corners about the centre in units, before scaling to the screen;
					// afterwards the two axes have different scales and the picture would be
					// sheared.
					for (int i = 0; i < 4; ++i) {
						const float x = quad.px[i] - cx, y = quad.py[i] - cy;
						quad.px[i] = cx + c * x - s * y;
						quad.py[i] = cy + s * x + c * y;
					}
				}
				TUILVertex base = Template(desaturation, item.colors[0]);
				base.sdf = SdfThresholds(item);
				EmitQuad(quad, base);
			}
		}
		item.range.count = m_count - first;
		// The whole record goes back: besides the range, the mip level, the modified colours and
		// the vertical flip. Another walk over the same stream would start from these values.
		m_stream.Write(offset, item);
	}

	// The atlas placement of an entry's level 0 as texture coordinates of
	// the whole image: base and extent on each axis.
	WalkUV ImageUV(uint64_t entry)
	{
		const AtlasView view = AtlasLookup(m_context, entry, 0);
		if (view.textureSize[0] <= 0 || view.textureSize[1] <= 0)
			return {};
		const float tw = float(view.textureSize[0]), th = float(view.textureSize[1]);
		const float uBase = float(view.rect[0]) / tw, vBase = float(view.rect[1]) / th;
		return {uBase, vBase, float(view.rect[2] + 1) / tw - uBase, float(view.rect[3] + 1) / th - vBase};
	}

	// std::floor(v + 0.5) alone would take -2.5 to -2; treating negative numbers separately gives
	// -3, so offsets to both sides of the centre round alike.
	static int32_t RoundHalfAway(double v) { return int32_t(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)); }

	// A minimap marker (an icon at its object's offset from the centre
	// object, scaled from world units to the minimap rectangle) or, without
	// a marker object, the map picture around a fixed world point.
	void DrawMinimap(int32_t offset)
	{
		MinimapObject item = m_stream.Read<MinimapObject>(offset);
		item.range = {m_count, 0};
		const size_t first = m_count;
		// The exits go through here, so the range is written even for a marker that is not drawn,
		// with count 0.
		const auto finish = [&] {
			item.range.count = m_count - first;
			m_stream.Write(offset, item);
		};
		// The z members hold other data: in screen the world x and y of the map picture's middle,
		// in source the visible radius (min) and the distance that edge markers are pulled to
		// (max).
		const MOR::Box& screen = item.screen;
		const bool background = item.marker == nullptr;
		// The rectangle's middle, on a whole pixel, in units. hx and hy are half its size in
		// units: 128 per pixel of the full size.
		const int32_t cx = (screen.min.x + screen.max.x) / 2 * 256, cy = (screen.min.y + screen.max.y) / 2 * 256;
		const int64_t hx = int64_t(std::max(0, screen.max.x - screen.min.x)) * 128;
		const int64_t hy = int64_t(std::max(0, screen.max.y - screen.min.y)) * 128;
		// A centre object that is no longer alive counts as none, and the record written back has
		// it cleared.
		if (item.centre && !item.centre->IsAlive())
			item.centre = nullptr;
		MOR::Box box{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
		float qx = 0, qy = 0, iconAngle = 0;
		int64_t ox = 0, oy = 0;
		const int32_t flags = item.flags.z;
		if (item.centre) {
			MOR::Point pos{screen.min.z, screen.max.z, 0};
			if (!background) {
				static const MOR::StrID s_minimapClass("MinimapObject");
				// The class is checked only for a living marker. On failure the record goes back
				// without its centre and with an empty range.
				if (!item.marker->IsAlive() || !item.marker->IsKindOfAny({&s_minimapClass, 1})) {
					item.centre = nullptr;
					return finish();
				}
				pos = item.marker->GetVisualPos(item.marker->GetObjectTime());
			}
			const MOR::Point centre = item.centre->GetVisualPos(item.centre->GetObjectTime());
			ox = int64_t(pos.x) - centre.x;
			oy = int64_t(pos.y) - centre.y;
			// ISqrt takes 32 bits, so larger sums are quartered until they fit and the root is
			// doubled as often. An offset of (100000, 0) has the square 10^10; one step makes it
			// 2.5 x 10^9 with root 50000, which doubles back to 100000.
			uint64_t squares = uint64_t(ox * ox + oy * oy);
			int shift = 0;
			while (squares >= (uint64_t(1) << 32)) {
				squares >>= 2;
				++shift;
			}
			const int64_t length = int64_t(MOR::ISqrt(uint32_t(squares))) << shift;
			const int32_t radius = item.source.min.z, clamp = item.source.max.z;
			// Division by a zero radius is not guarded by the record: skipped.
			if (radius == 0)
				return finish();
			// With bit 2 a marker shows only beyond the radius, without it only up to and
			// including the radius, so of two markers at one place that differ in this bit exactly
			// one is drawn. Beyond the radius the offset is shortened to the clamp distance:
			// (3000, 4000) has length 5000, and a clamp of 1000 makes it (600, 800).
			if (flags & 2) {
				if (!background && length <= radius)
					return finish();
				if (length > 0) {
					ox = ox * clamp / length;
					oy = oy * clamp / length;
				}
			} else if (!background && length > radius) {
				return finish();
			}
			// The radius covers half the rectangle. In a minimap 200 pixels wide hx is 25600, so
			// an offset of 500 at radius 1000 gives 12800 units, or 50 pixels.
			const int32_t sox = RoundHalfAway(double(ox) * double(hx) / double(radius));
			const int32_t soy = RoundHalfAway(double(oy) * double(hy) / double(radius));
			const int32_t iw = std::max(0, item.source.max.x - item.source.min.x);
			const int32_t ih = std::max(0, item.source.max.y - item.source.min.y);
			// The source size around the origin: 0 to 32 becomes -16 to 16, which is an icon's
			// size in pixels. The map picture is rescaled below.
			double x1 = item.source.min.x - iw / 2, x2 = item.source.max.x - iw / 2;
			double y1 = item.source.min.y - ih / 2, y2 = item.source.max.y - ih / 2;
			if (background) {
				const int32_t fx = screen.min.z, fy = screen.max.z;
				if (fx == 0 || fy == 0)
					return finish();
				// The number of picture texels that the rectangle spans. A picture 2048 wide with
				// its middle at world x 4096 and a radius of 512 spans 256 texels; a rectangle of
				// 256 pixels then shows it at a scale of 1.
				const int64_t kx = int64_t(iw) * radius / fx, ky = int64_t(ih) * radius / fy;
				if (kx == 0 || ky == 0)
					return finish();
				const double rw = std::max(0, screen.max.x - screen.min.x), rh = std::max(0, screen.max.y - screen.min.y);
				x1 = RoundHalfAway(x1 * rw / double(kx));
				x2 = RoundHalfAway(x2 * rw / double(kx));
				y1 = RoundHalfAway(y1 * rh / double(ky));
				y2 = RoundHalfAway(y2 * rh / double(ky));
			}
			// The item's own middle, about which the icon is turned later.
			qx = float(cx + sox);
			qy = float(cy + soy);
			box = {{int32_t(x1) * 256 + cx + sox, int32_t(y1) * 256 + cy + soy, MOR::nInvalidZ},
				{int32_t(x2) * 256 + cx + sox, int32_t(y2) * 256 + cy + soy, MOR::nInvalidZ}};
			// The low two flag bits pick the icon's rotation: 1 turns it with its object, where
			// 10800 angle steps make half a turn; 3 points it along the direction from the centre,
			// plus a quarter turn. The background never takes the first.
			if ((flags & 3) == 1 && !background)
				iconAngle = float(item.marker->GetAngleAt(item.marker->GetObjectTime())) * float(M_PI) / 10800.0f;
			else if ((flags & 3) == 3)
				iconAngle = float(std::atan2(double(oy), double(ox)) + M_PI / 2);
		} else if (background) {
			// A background without its centre maps through a degenerate
			// quad: skipped.
			return finish();
		}
		MOR::Box clip;
		MOR::Point c2{0, 0, MOR::nInvalidZ};
		float angle2 = 0;
		uint8_t desaturation = item.desaturation;
		PrepareItem(box, clip, desaturation, &item.color, 1, [&] { ApplyTransformModifiers(m_chain, c2, angle2); });
		// Without bit 1 the icon is turned back by the modifiers' angle, so the later turn about
		// c2 moves it but leaves it upright.
		if (!(flags & 1))
			iconAngle = -angle2;
		if (!ApplyDynPos(box, clip, &c2, false))
			return finish();
		const WalkUV image = ImageUV(item.atlasEntry);
		WalkUV uv{0, 0, 1, 1};
		if (!background) {
			MOR::Box source = item.source;
			SelectFrameCell(source);
			const AtlasView view = AtlasLookup(m_context, item.atlasEntry, 0);
			const float iw = float(std::max(1, view.imageSize[0])), ih = float(std::max(1, view.imageSize[1]));
			// image holds base and extent, so a texel position is scaled by uR or vB and added to
			// uL or vT.
			uv = {image.uL + image.uR * float(source.min.x) / iw, image.vT + image.vB * float(source.min.y) / ih,
				image.uL + image.uR * float(source.max.x) / iw, image.vT + image.vB * float(source.max.y) / ih};
			// Only an icon without any turn is clipped, as the clipper needs an upright box.
			if (iconAngle == 0 && angle2 == 0 && !ClipProportional(box, clip, uv))
				return finish();
		}
		const uint32_t colors[4] = {item.color, item.color, item.color, item.color};
		QuadDesc quad;
		FillQuad(quad, box, uv, colors);
		const auto turn = [&](float angle, float ax, float ay) {
			const float c = std::cos(angle), s = std::sin(angle);
			for (int i = 0; i < 4; ++i) {
				const float x = quad.px[i] - ax, y = quad.py[i] - ay;
				quad.px[i] = ax + c * x - s * y;
				quad.py[i] = ay + s * x + c * y;
			}
		};
		// The icon turns about its own middle first. The second turn carries that middle away, so
		// in the other order (qx, qy) would no longer be the right pivot.
		if (iconAngle != 0)
			turn(iconAngle, qx, qy);
		if (angle2 != 0)
			turn(angle2, float(c2.x), float(c2.y));
		const TUILVertex base = Template(desaturation, item.color);
		if (!background) {
			EmitQuad(quad, base);
			return finish();
		}
		// The map picture: the minimap rectangle itself, sampled through the
		// turned image quad (0 to 1 across the image), within its placement.
		const float e1x = quad.px[1] - quad.px[0], e1y = quad.py[1] - quad.py[0];
		const float e2x = quad.px[2] - quad.px[0], e2y = quad.py[2] - quad.py[0];
		// Squared edge lengths. Projecting a corner on an edge and dividing by this gives its
		// position along it: with an edge of 1000 units, a corner 250 along it has u = 250 x 1000
		// / 1000000 = 0.25. This needs the two edges at right angles, which turning preserves. A
		// zero edge would divide by zero, hence the exit.
		const float l1 = e1x * e1x + e1y * e1y, l2 = e2x * e2x + e2y * e2y;
		if (l1 == 0 || l2 == 0)
			return finish();
		const float rx[4] = {float(screen.min.x) * 256, float(screen.max.x) * 256, float(screen.min.x) * 256,
			float(screen.max.x) * 256};
		const float ry[4] = {float(screen.min.y) * 256, float(screen.min.y) * 256, float(screen.max.y) * 256,
			float(screen.max.y) * 256};
		for (int corner : {2, 1, 3, 2, 1, 0}) {
			const float dx = rx[corner] - quad.px[0], dy = ry[corner] - quad.py[0];
			const float u = (dx * e1x + dy * e1y) / l1, v = (dx * e2x + dy * e2y) / l2;
			Emit(base, rx[corner], ry[corner], image.uL + image.uR * u, image.vT + image.vB * v, item.color);
		}
		finish();
	}

	void EmitScreenVertex(const TUILVertex& base, int32_t px, int32_t py)
	{
		TUILVertex vertex = base;
		// From pixels, not units, so m_sx does not apply. On a screen 1920 wide, pixel 480 is at x
		// = -0.5 and u = 0.25: the texture coordinates address the same place in a copy of the
		// screen.
		vertex.x = float(px) * 2.0f / float(m_width) - 1.0f;
		vertex.y = float(py) * 2.0f / float(m_height) - 1.0f;
		vertex.u = float(px) / float(m_width);
		vertex.v = float(py) / float(m_height);
		Append(vertex);
	}

	void DrawBackBufferRect(int32_t offset)
	{
		UILBackBufferRect item = m_stream.Read<UILBackBufferRect>(offset);
		item.firstVertex = int32_t(m_count);
		MOR::Box box = BoxToUnits(item.rect);
		// Calls the modifiers directly instead of PrepareItem, so neither the clip box nor the
		// clipInterpolation choice applies, and the desaturation stays as recorded.
		ApplyRectModifiers(m_chain, box);
		uint32_t color = item.color;
		ApplyColourModifiers(m_chain, color);
		if (ApplyDynamicPosition(m_state, box, nullptr)) {
			// -1 marks a rectangle without vertices; the early return leaves its screen field as
			// it was read.
			item.firstVertex = -1;
			m_stream.Write(offset, item);
			return;
		}
		// Back to whole pixels, cut toward zero, with the nInvalidZ marker kept as it is.
		const auto pixels = [](int32_t v) { return v == MOR::nInvalidZ ? v : v / 256; };
		item.screen = {{pixels(box.min.x), pixels(box.min.y), pixels(box.min.z)},
			{pixels(box.max.x), pixels(box.max.y), pixels(box.max.z)}};
		const auto emitRect = [&](const TUILVertex& base, int32_t grow) {
			const int32_t x1 = item.screen.min.x - grow, y1 = item.screen.min.y - grow;
			const int32_t x2 = item.screen.max.x + grow, y2 = item.screen.max.y + grow;
			const int32_t corners[6][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y1}, {x2, y2}, {x1, y2}};
			for (const auto& corner : corners)
				EmitScreenVertex(base, corner[0], corner[1]);
		};
		// Twelve vertices from firstVertex on: six for the tinted panel, then six for the same
		// rectangle grown by the margin on each side, white and without desaturation. Readers of
		// the record depend on this order and count.
		emitRect(Template(item.desaturation, color), 0);
		emitRect(Template(0, 0xFFFFFFFF), item.margin);
		m_stream.Write(offset, item);
	}

	TSubmissionQueue& m_context;
	DrawStream& m_stream;
	UIVertexArray& m_out;
	size_t m_count = 0; // vertices written; m_out holds its capacity while walking
	// Its clipTop and modifierTop link into the records of m_stream.
	DrawState m_state;
	float m_sx = 0, m_sy = 0, m_su = 0, m_sv = 0;
	int32_t m_width = 0, m_height = 0;
	// A view of m_chainItems, valid until the next CopyChain.
	InterpolationChain m_chain;
	struct ValueMemo {
		bool valid = false;
		uint32_t in = 0, out = 0;
	};
	ValueMemo m_colourMemo[4], m_desaturationMemo;
	uint32_t m_colourMemoNext = 0;
	struct RectShift {
		bool only = true; // every rectangle of the chain only moves
		uint32_t dx = 0, dy = 0;
	};
	RectShift m_rectShift;
	// Kept between walks with their capacity: the two rows of a gradient
	// quad and the copied chain.
	static thread_local std::vector<TUILVertex> m_previousRow, m_currentRow;
	// Shared by all walkers of a thread, so a walk must not start inside another on the same
	// thread.
	static thread_local std::vector<UILInterpolation> m_chainItems;
};

thread_local std::vector<TUILVertex> UIWalker::m_previousRow, UIWalker::m_currentRow;
thread_local std::vector<UILInterpolation> UIWalker::m_chainItems;

} // namespace

bool ClipLineToBox(FPoint& a, FPoint& b, const MOR::Point& A, const MOR::Point& B, const MOR::Box& box)
{
	a = {float(A.x), float(A.y)};
	b = {float(B.x), float(B.y)};
	const float minX = float(box.min.x), minY = float(box.min.y), maxX = float(box.max.x), maxY = float(box.max.y);
	// One bit per side the point is outside of: 1 left, 2 right, 4 below minY, 8 above maxY. A
	// point on an edge has none.
	const auto code = [&](const FPoint& p) {
		return (p.x < minX ? 1 : 0) | (p.x > maxX ? 2 : 0) | (p.y < minY ? 4 : 0) | (p.y > maxY ? 8 : 0);
	};
	int ca = code(a), cb = code(b);
	// Each pass puts a on the edges it was outside; rounding can only leave
	// it a hair outside again, so a few passes settle every segment.
	for (int pass = 0; pass < 8; ++pass) {
		// A common bit puts both ends beyond the same edge, so nothing of the segment can be
		// inside.
		if (ca & cb)
			return false;
		if ((ca | cb) == 0)
			return true;
		// Only a is moved below, so the end that lies outside has to be in a. The ends may
		// therefore come back exchanged.
		if (ca == 0) {
			std::swap(a, b);
			std::swap(ca, cb);
		}
		// Slides a along the segment to the edge: from (-10, 0) toward (10, 20) with minX = 0, y
		// grows by 10 x 20 / 20 and a becomes (0, 10). The coordinate on the edge is then set
		// outright, so rounding cannot leave it beside the edge.
		if (ca & 1) {
			a.y += (minX - a.x) * (b.y - a.y) / (b.x - a.x);
			a.x = minX;
		}
		if (ca & 2) {
			a.y += (maxX - a.x) * (b.y - a.y) / (b.x - a.x);
			a.x = maxX;
		}
		if (ca & 4) {
			a.x += (minY - a.y) * (b.x - a.x) / (b.y - a.y);
			a.y = minY;
		}
		if (ca & 8) {
			a.x += (maxY - a.y) * (b.x - a.x) / (b.y - a.y);
			a.y = maxY;
		}
		ca = code(a);
		cb = code(b);
	}
	// Reached only if eight passes did not settle it; the segment counts as visible only if both
	// ends are inside by now.
	return (ca | cb) == 0;
}

void BuildUIVertices(TSubmissionQueue& context, DrawStream& stream, int32_t width, int32_t height)
{
	// At least one pixel each way, since the walker divides by width and height.
	UIWalker(context, stream, std::max(width, 1), std::max(height, 1)).Walk();
}

void BuildUIVertices(TSubmissionQueue& context, DrawStream& stream)
{
	int32_t width = 0, height = 0;
	// The size comes from the dynamic-position code, so vertices and dynamic positions use the
	// same screen.
	DynamicPosScreenSize(width, height);
	BuildUIVertices(context, stream, width, height);
}

} // namespace BT::UIL
