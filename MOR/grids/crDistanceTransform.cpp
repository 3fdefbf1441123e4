#include "MOR/grids/crDistanceTransform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "MOR/images/crDataFormat.h"

namespace MOR {

namespace {

// Strided lines are gathered this many at a time, so that each row of the
// array is read and written once per group rather than once per line.
constexpr int32_t kLineGroup = 16;

// The envelope's work arrays, sized by the longest line seen on this thread.
// They live on the heap: lines of thousands of elements would overflow the
// small stacks of worker threads.
struct Scratch {
	std::vector<int32_t> v;   // parabola positions
	std::vector<float> z;     // boundaries between parabolas
	std::vector<float> lines; // a group of gathered lines
	std::vector<float> out;   // the transform of one line

	void Reserve(size_t n)
	{
		if (v.size() < n) {
			v.resize(n);
			z.resize(n + 1);
			lines.resize(n * kLineGroup);
			out.resize(n);
		}
	}
};

Scratch& ThreadScratch(size_t n)
{
	thread_local Scratch scratch;
	scratch.Reserve(n);
	return scratch;
}

void TransformLine(const float* f, float* d, int32_t n, int32_t* v, float* z)
{
	if (n <= 0)
		return;
	int32_t k = 0;
	v[0] = 0;
	z[0] = -kDistanceInfinity;
	z[1] = kDistanceInfinity;
	for (int32_t q = 1; q < n; ++q) {
		const float fq = f[q] + float(int64_t(q) * q);
		float s;
		for (;;) {
			const int32_t p = v[k];
			s = (fq - (f[p] + float(int64_t(p) * p))) / float(2 * q - 2 * p);
			if (k == 0 || s > z[k])
				break;
			--k;
		}
		++k;
		v[k] = q;
		z[k] = s;
		z[k + 1] = kDistanceInfinity;
	}
	k = 0;
	for (int32_t q = 0; q < n; ++q) {
		while (z[k + 1] < float(q))
			++k;
		const float dq = float(q - v[k]);
		d[q] = dq * dq + f[v[k]];
	}
}

// Transforms count lines of n elements; line i starts at base + i * step and
// its elements are stride apart.
void TransformLines(float* base, int32_t n, size_t stride, int32_t count, size_t step)
{
	if (n <= 0)
		return;
	Scratch& s = ThreadScratch(size_t(n));
	if (stride == 1) {
		for (int32_t i = 0; i < count; ++i) {
			float* p = base + size_t(i) * step;
			TransformLine(p, s.out.data(), n, s.v.data(), s.z.data());
			memcpy(p, s.out.data(), size_t(n) * sizeof(float));
		}
		return;
	}
	for (int32_t first = 0; first < count; first += kLineGroup) {
		const int32_t g = std::min(kLineGroup, count - first);
		float* origin = base + size_t(first) * step;
		for (int32_t j = 0; j < n; ++j) {
			const float* element = origin + size_t(j) * stride;
			for (int32_t i = 0; i < g; ++i)
				s.lines[size_t(i) * size_t(n) + size_t(j)] = element[size_t(i) * step];
		}
		for (int32_t i = 0; i < g; ++i) {
			float* line = s.lines.data() + size_t(i) * size_t(n);
			TransformLine(line, s.out.data(), n, s.v.data(), s.z.data());
			memcpy(line, s.out.data(), size_t(n) * sizeof(float));
		}
		for (int32_t j = 0; j < n; ++j) {
			float* element = origin + size_t(j) * stride;
			for (int32_t i = 0; i < g; ++i)
				element[size_t(i) * step] = s.lines[size_t(i) * size_t(n) + size_t(j)];
		}
	}
}

bool Fits(std::span<float> values, int32_t width, int32_t height, int32_t depth)
{
	return width > 0 && height > 0 && depth > 0 &&
		values.size() >= size_t(width) * size_t(height) * size_t(depth);
}

} // namespace

void DistanceTransform1D(std::span<const float> f, std::span<float> d)
{
	const size_t n = std::min(f.size(), d.size());
	if (!n || n > size_t(INT32_MAX))
		return;
	Scratch& s = ThreadScratch(n);
	TransformLine(f.data(), d.data(), int32_t(n), s.v.data(), s.z.data());
}

void DistanceTransform2D(std::span<float> values, int32_t width, int32_t height)
{
	if (!Fits(values, width, height, 1))
		return;
	TransformLines(values.data(), height, size_t(width), width, 1);
	TransformLines(values.data(), width, 1, height, size_t(width));
}

void DistanceTransform3D(std::span<float> values, int32_t width, int32_t height, int32_t depth)
{
	if (!Fits(values, width, height, depth))
		return;
	const size_t slice = size_t(width) * size_t(height);
	for (int32_t z = 0; z < depth; ++z)
		DistanceTransform2D(values.subspan(size_t(z) * slice, slice), width, height);
	TransformLines(values.data(), depth, slice, int32_t(std::min<size_t>(slice, INT32_MAX)), 1);
}

void DistanceTransformFromMask(FunctionRef<uint8_t(int32_t, int32_t)> sample, int32_t width, int32_t height,
							   std::span<float> out)
{
	if (!Fits(out, width, height, 1))
		return;
	for (int32_t y = 0; y < height; ++y)
		for (int32_t x = 0; x < width; ++x) {
			const uint8_t v = sample(x, y);
			out[size_t(y) * size_t(width) + size_t(x)] = v == 255 ? kDistanceInfinity : float(v) / 255.0f;
		}
	DistanceTransform2D(out, width, height);
}

void MakeSignedDistanceField(const uint8_t* mask, std::vector<uint8_t>& out, uint32_t format, int32_t width,
							 int32_t height, int32_t spread)
{
	if ((format != fmt_unorm8_c1 && format != fmt_unorm16_c1) || !mask || width <= 0 || height <= 0)
		return;
	const size_t n = size_t(width) * size_t(height);
	std::vector<float> distances(2 * n);
	const std::span<float> outside(distances.data(), n), inside(distances.data() + n, n);
	// Outside: covered pixels are the features; inside: empty ones.
	DistanceTransformFromMask(
		[&](int32_t x, int32_t y) { return uint8_t(255 - mask[size_t(y) * size_t(width) + size_t(x)]); }, width,
		height, outside);
	DistanceTransformFromMask([&](int32_t x, int32_t y) { return mask[size_t(y) * size_t(width) + size_t(x)]; },
							  width, height, inside);
	// A spread below one pixel would divide by zero.
	const float L = float(std::max(spread, 1));
	const auto distance = [L](float squared) {
		return squared >= kDistanceInfinity ? L : std::sqrt(squared) - 0.5f;
	};
	out.resize(format == fmt_unorm8_c1 ? n : 2 * n);
	for (size_t i = 0; i < n; ++i) {
		const float a = distance(outside[i]), b = distance(inside[i]);
		float c = std::clamp(b, 0.0f, L) - std::clamp(a, 0.0f, L) + L / 2;
		c = std::clamp(c, 0.0f, L) / L;
		if (format == fmt_unorm8_c1) {
			out[i] = uint8_t(c * 255.0f + 0.5f);
		} else {
			const uint16_t word = uint16_t(c * 65535.0f + 0.5f);
			memcpy(&out[2 * i], &word, 2);
		}
	}
}

} // namespace MOR
