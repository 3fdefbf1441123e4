#pragma once
// The fire's and smoke's particle textures: soft sprites drawn from a few
// formulas and a fixed-seed value noise, so that every build writes the same
// bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tools/content/contentFiles.h"

namespace BT {

inline constexpr uint32_t kFxSpriteSize = 64;
inline constexpr char kFlameTexture[] = "Textures/Fx/Flame.dds";
inline constexpr char kSmokeTexture[] = "Textures/Fx/Smoke.dds";

// Value noise in [0, 1] over a lattice of `cells` cells per side that wraps
// around, from a hash of the lattice point and the seed.
inline float FxValueNoise(float u, float v, uint32_t cells, uint32_t seed)
{
	auto lattice = [cells, seed](uint32_t x, uint32_t y) {
		uint32_t h = (x % cells) * 0x8DA6B343u ^ (y % cells) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
		h ^= h >> 13;
		h *= 0x5BD1E995u;
		h ^= h >> 15;
		return float(h & 0xFFFF) / 65535.0f;
	};
	const float x = u * float(cells), y = v * float(cells);
	const uint32_t x0 = uint32_t(x), y0 = uint32_t(y);
	const float fx = x - float(x0), fy = y - float(y0);
	const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
	const float top = lattice(x0, y0) + (lattice(x0 + 1, y0) - lattice(x0, y0)) * sx;
	const float bottom = lattice(x0, y0 + 1) + (lattice(x0 + 1, y0 + 1) - lattice(x0, y0 + 1)) * sx;
	return top + (bottom - top) * sy;
}

// Two octaves of FxValueNoise.
inline float FxNoise(float u, float v, uint32_t seed)
{
	return FxValueNoise(u, v, 4, seed) * 0.65f + FxValueNoise(u, v, 8, seed + 1) * 0.35f;
}

inline uint8_t FxByte(float value) { return uint8_t(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f); }

// A flame tongue: round at the bottom, drawn to a point at the top, white
// yellow at its core and orange to red at its rim, ragged by the noise.
inline std::vector<uint8_t> FlameTexels()
{
	constexpr uint32_t n = kFxSpriteSize;
	std::vector<uint8_t> texels(n * n * 4);
	for (uint32_t y = 0; y < n; ++y)
		for (uint32_t x = 0; x < n; ++x) {
			const float u = (float(x) + 0.5f) / float(n), v = (float(y) + 0.5f) / float(n); // v = 0 at the top
			const float up = 1.0f - v;
			// The half width narrows from the base to the tip.
			const float halfWidth = 0.42f * std::sqrt(std::max(0.0f, 1.0f - up * 1.05f)) * (0.55f + 0.45f * v);
			const float across = halfWidth > 0 ? std::fabs(u - 0.5f) / halfWidth : 2.0f;
			const float along = std::fabs(v - 0.62f) / 0.45f;
			const float ragged = 0.75f + 0.5f * FxNoise(u, v, 11);
			const float d = std::sqrt(across * across + along * along * 0.35f) * ragged;
			const float body = std::clamp(1.0f - d, 0.0f, 1.0f);
			const float heat = body * body;
			uint8_t* t = &texels[(y * n + x) * 4];
			t[0] = FxByte(0.6f + 0.4f * body + heat);
			t[1] = FxByte(0.15f + 0.85f * heat);
			t[2] = FxByte(0.05f + 0.7f * heat * heat);
			t[3] = FxByte(body * 1.4f);
		}
	return texels;
}

// A puff of smoke: a soft grey disc whose density the noise breaks up.
inline std::vector<uint8_t> SmokeTexels()
{
	constexpr uint32_t n = kFxSpriteSize;
	std::vector<uint8_t> texels(n * n * 4);
	for (uint32_t y = 0; y < n; ++y)
		for (uint32_t x = 0; x < n; ++x) {
			const float u = (float(x) + 0.5f) / float(n), v = (float(y) + 0.5f) / float(n);
			const float dx = u - 0.5f, dy = v - 0.5f;
			const float r = std::sqrt(dx * dx + dy * dy) * 2.0f;
			const float noise = FxNoise(u, v, 29);
			const float density = std::clamp(1.0f - r, 0.0f, 1.0f) * (0.45f + 0.75f * noise);
			const float shade = 0.55f + 0.3f * noise;
			uint8_t* t = &texels[(y * n + x) * 4];
			t[0] = t[1] = t[2] = FxByte(shade);
			t[3] = FxByte(density * density * 1.6f);
		}
	return texels;
}

inline void WriteFxContent(CContentWriter& out)
{
	out.Rgba8Dds(kFlameTexture, kFxSpriteSize, kFxSpriteSize, FlameTexels().data());
	out.Rgba8Dds(kSmokeTexture, kFxSpriteSize, kFxSpriteSize, SmokeTexels().data());
}

} // namespace BT
