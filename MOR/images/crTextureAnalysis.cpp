/*
 * Scans decoded image files for one uniform colour or for the box of visible texels, and fits a
 * quadrilateral round the visible part of a sprite. Both file queries go through one loader,
 * TBGRATexels, which presents the image as four-byte texels. The fitting works on a caller's
 * visibility test instead: FitTrimQuad has TraceOpaqueOutline collect the outline, thins it in
 * place to a convex hull, then tries sets of four hull edges. No state is kept between calls.
 */
#include "MOR/images/crTextureAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "MOR/fs/fsPath.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/images/crImageLoad.h"
#include "MOR/images/crPixelConvert.h"

namespace MOR {

namespace {

// A decoded file as 8-bit BGRA rows.
struct TBGRATexels {
	std::vector<uint8_t> file;
	TImageData decoded;
	std::vector<uint8_t> converted;
	// Points either at the decoder's level 0 or into converted, so it is only usable while this
	// object lives.
	const uint8_t* pixels = nullptr;
	int32_t width = 0, height = 0, pitch = 0;

	// Widened before multiplying, so that the byte offset of a large image does not overflow 32
	// bits.
	const uint8_t* Texel(int32_t x, int32_t y) const { return pixels + ptrdiff_t(y) * pitch + ptrdiff_t(x) * 4; }

	bool Load(const char* path)
	{
		RCPtr<IBlock> block;
		if (!path || FS::OpenFileForRead(path, block))
			return false;
		const uint64_t size = block->GetSize();
		if (size > uint64_t(INT32_MAX))
			return false;
		file.resize(size_t(size));
		if (block->Read(0, file.data(), size))
			return false;
		// Success is judged by what decoded holds afterwards: positive dimensions and a pixel
		// pointer.
		DecodeImage(file.data(), file.size(), decoded);
		const void* src = decoded.level[0][0].pixels;
		if (decoded.width <= 0 || decoded.height <= 0 || !src)
			return false;
		width = decoded.width;
		height = decoded.height;
		// These two layouts already match, so they are read in place with the decoder's own pitch,
		// which may exceed width * 4.
		if (decoded.format == fmt_unorm8_bgrx || decoded.format == fmt_unorm8_bgra) {
			pixels = static_cast<const uint8_t*>(src);
			pitch = decoded.level[0][0].pitch;
			return true;
		}
		pitch = width * 4;
		converted.resize(size_t(pitch) * size_t(height));
		if (ConvertPixels(width, height, uint32_t(decoded.format), decoded.level[0][0].pitch, src, fmt_unorm8_bgra,
						  pitch, converted.data()))
			return false;
		pixels = converted.data();
		return true;
	}
};

// Twice the signed area of the triangle, zero for points in a line. (0,0), (0,2), (2,2) gives 2 *
// 2 - 2 * 0 = 4.
int64_t Cross(const TTexel& a, const TTexel& b, const TTexel& c)
{
	// Positive when a, b, c turn the way the outline runs (down the left
	// side, then up the right, with y growing downwards).
	return int64_t(c.x - a.x) * (b.y - a.y) - int64_t(c.y - a.y) * (b.x - a.x);
}

TTrimQuad BoxCorners(const TTexelRect& b, float coverage)
{
	return {{{b.x0, b.y0}, {b.x0, b.y1}, {b.x1, b.y1}, {b.x1, b.y0}}, coverage};
}

} // namespace

int32_t ClassifyTextureFile(const char* path)
{
	TBGRATexels t;
	if (!t.Load(path))
		return tcFailed;
	const uint8_t* first = t.Texel(0, 0);
	// Three bytes are compared, which leaves alpha out; the first texel that differs ends the
	// scan.
	for (int32_t y = 0; y < t.height; ++y)
		for (int32_t x = 0; x < t.width; ++x)
			if (memcmp(t.Texel(x, y), first, 3) != 0)
				return tcVaried;
	return first[0] == 255 && first[1] == 255 && first[2] == 255 ? tcWhite : tcPlain;
}

Box GetTextureFileBoundingBox(const char* path, int32_t threshold)
{
	TBGRATexels t;
	if (!t.Load(path))
		return {{0, 0, nInvalidZ}, {-1, -1, nInvalidZ}};
	// Strictly greater: threshold 0 accepts alpha 1, and threshold 255 accepts nothing.
	const auto visible = [&](int32_t x, int32_t y) { return int32_t(t.Texel(x, y)[3]) > threshold; };
	const auto rowHas = [&](int32_t y) {
		for (int32_t x = 0; x < t.width; ++x)
			if (visible(x, y))
				return true;
		return false;
	};
	int32_t top = 0;
	while (top < t.height && !rowHas(top))
		++top;
	if (top == t.height)
		return {{t.width, t.height, nInvalidZ}, {t.width + 1, t.height, nInvalidZ}};
	int32_t bottom = t.height - 1;
	// Needs no test for an empty image, since row top is known to hold a visible texel.
	while (bottom > top && !rowHas(bottom))
		--bottom;
	// Each row is searched only beyond the best columns found so far.
	int32_t left = t.width, right = -1;
	for (int32_t y = top; y <= bottom; ++y) {
		for (int32_t x = 0; x < left; ++x)
			if (visible(x, y)) {
				left = x;
				break;
			}
		for (int32_t x = t.width - 1; x > right; --x)
			if (visible(x, y)) {
				right = x;
				break;
			}
	}
	// Adding one makes the maxima exclusive: a single visible texel at (3,4) gives (3,4)-(4,5).
	return {{left, top, nInvalidZ}, {right + 1, bottom + 1, nInvalidZ}};
}

TTexelRect TraceOpaqueOutline(TexelTest test, const TTexelRect& rect, std::vector<TTexel>& points)
{
	const auto leftmost = [&](int32_t y) {
		int32_t x = rect.x0;
		while (x <= rect.x1 && !test(x, y))
			++x;
		return x; // x1 + 1 when the row is empty
	};
	int32_t top = rect.y0;
	while (top <= rect.y1 && leftmost(top) > rect.x1)
		++top;
	if (top > rect.y1)
		return {};
	int32_t bottom = rect.y1;
	while (bottom > top && leftmost(bottom) > rect.x1)
		--bottom;
	// Starts past the last column so that the first visible texel replaces it.
	int32_t left = rect.x1 + 1;
	for (int32_t y = top; y <= bottom; ++y) {
		const int32_t x = leftmost(y);
		points.push_back({x, y});
		left = std::min(left, x);
	}
	int32_t right = left;
	// Going back up continues the loop from where the left side ended, which FitTrimQuad's single
	// hull pass relies on. Columns before left are known to be empty.
	for (int32_t y = bottom; y >= top; --y) {
		int32_t x = rect.x1;
		while (x >= left && !test(x, y))
			--x;
		points.push_back({x, y});
		right = std::max(right, x);
	}
	return {left, top, right, bottom};
}

TTrimQuad FitTrimQuad(TexelTest test, const TTexelRect& rect, int32_t /*vertices*/)
{
	std::vector<TTexel> hull;
	const TTexelRect b = TraceOpaqueOutline(test, rect, hull);
	// The corners are inclusive, hence the + 1; an empty outline rect gives area 0.
	const float boxArea = float(int64_t(b.y1 - b.y0 + 1) * (b.x1 - b.x0 + 1));
	const float area = float(int64_t(rect.y1 - rect.y0 + 1) * (rect.x1 - rect.x0 + 1));
	// An empty shape has no points and a single row has two; shapes under three columns wide stop
	// here too.
	if (hull.size() < 3 || b.x1 - b.x0 + 1 < 3)
		return BoxCorners(b, 0);

	// The outline runs around the shape in order, so one pass keeps its hull.
	size_t t = 2;
	// The first t entries are the hull so far. t never passes i, so writing hull[t] overwrites no
	// unread point. Popping on Cross < 1 also drops repeated points and points in a line: of
	// (2,0), (1,1), (0,2) the middle one goes.
	for (size_t i = 2; i < hull.size(); ++i) {
		while (t >= 2 && Cross(hull[t - 2], hull[t - 1], hull[i]) < 1)
			--t;
		hull[t++] = hull[i];
	}
	// When the top row has one visible texel, the outline ends on the point it began with. The
	// repeat would make a closing edge of no length.
	if (t > 1 && hull[t - 1] == hull[0])
		--t;
	if (t < 4)
		return BoxCorners(b, boxArea / area);

	struct Vec {
		double x, y;
	};
	const auto edgeStart = [&](size_t e) { return Vec{double(hull[e].x), double(hull[e].y)}; };
	// The modulo joins the last corner to the first. Entries from t onwards are leftovers, so
	// hull.size() must not be used here.
	const auto edgeDir = [&](size_t e) {
		const TTexel& p = hull[e];
		const TTexel& q = hull[(e + 1) % t];
		return Vec{double(q.x - p.x), double(q.y - p.y)};
	};
	const auto cross = [](Vec u, Vec v) { return u.x * v.y - u.y * v.x; };
	// Where the line of edge e meets the line of edge f; false when they are
	// nearly parallel, meet behind e's start, or outside rect.
	const auto meet = [&](size_t e, size_t f, Vec& out) {
		const Vec a = edgeStart(e), d = edgeDir(e), c = edgeStart(f), g = edgeDir(f);
		const double denominator = cross(d, g);
		if (std::fabs(denominator) < 0.001)
			return false;
		// s is measured in lengths of edge e, so 1 is its end. From (0,0) along (0,4), against the
		// line through (2,6) along (2,0), s = -12 / -8 = 1.5 and the lines meet at (0,6).
		const double s = cross({c.x - a.x, c.y - a.y}, g) / denominator;
		if (s < 0.001)
			return false;
		out = {a.x + s * d.x, a.y + s * d.y};
		return std::floor(out.x) >= rect.x0 && std::floor(out.y) >= rect.y0 && std::ceil(out.x) <= rect.x1 &&
			std::ceil(out.y) <= rect.y1;
	};
	double bestArea = 0;
	Vec best[4];
	bool found = false;
	// Ascending indices keep the four edges in hull order, so neighbouring sides meet at p[0] to
	// p[3]. The work grows with the fourth power of t: 20 corners make 4845 sets.
	for (size_t e0 = 0; e0 < t; ++e0)
		for (size_t e1 = e0 + 1; e1 < t; ++e1)
			for (size_t e2 = e1 + 1; e2 < t; ++e2)
				for (size_t e3 = e2 + 1; e3 < t; ++e3) {
					Vec p[4];
					if (!meet(e0, e1, p[0]) || !meet(e1, e2, p[1]) || !meet(e2, e3, p[2]) || !meet(e3, e0, p[3]))
						continue;
					// The sum of the two triangles on either side of the diagonal p[0]-p[2].
					const double quadArea =
						std::fabs(cross({p[1].x - p[0].x, p[1].y - p[0].y}, {p[2].x - p[0].x, p[2].y - p[0].y})) / 2 +
						std::fabs(cross({p[2].x - p[0].x, p[2].y - p[0].y}, {p[3].x - p[0].x, p[3].y - p[0].y})) / 2;
					if (!found || quadArea < bestArea) {
						found = true;
						bestArea = quadArea;
						std::copy(p, p + 4, best);
					}
				}
	if (!found || boxArea < bestArea)
		return BoxCorners(b, boxArea / area);

	// Each corner moves one texel outwards, away from the corners' average.
	const Vec mid = {(best[0].x + best[1].x + best[2].x + best[3].x) / 4,
					 (best[0].y + best[1].y + best[2].y + best[3].y) / 4};
	TTrimQuad out;
	// Taken before the corners are moved outwards below.
	out.coverage = float(bestArea / area);
	for (const Vec& p : best) {
		// A corner at x 2.5 left of the middle goes to 1.5 and is stored as 1. The clamp allows x1
		// + 1, the far edge of the last texel.
		const double x = p.x + (mid.x > p.x ? -1 : 1), y = p.y + (mid.y > p.y ? -1 : 1);
		out.points.push_back({std::clamp(int32_t(x), rect.x0, rect.x1 + 1), std::clamp(int32_t(y), rect.y0, rect.y1 + 1)});
	}
	return out;
}

} // namespace MOR
