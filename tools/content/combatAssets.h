#pragma once
// The sounds of a shot: the report of the weapon, a hit on a body and a miss
// that strikes the ground or a wall; seeded noise and sines, the same bytes
// on every build.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "tools/content/contentFiles.h"
#include "tools/content/soundAssets.h"

namespace BT {

namespace sound {

// The report: a sharp crack of bright noise over a low boom that rings out.
inline std::vector<float> Shot()
{
	const uint32_t length = kRate * 45 / 100;
	Noise noise(0x5407);
	LowPass crack(6000), boom(180), tail(900);
	std::vector<float> out(length);
	for (uint32_t i = 0; i < length; ++i) {
		const float t = float(i) / float(kRate);
		const float n = noise.Next();
		const float attack = std::min(1.0f, t / 0.0008f);
		out[i] = attack * (crack(n) * std::exp(-t / 0.012f) + 3.0f * boom(n) * std::exp(-t / 0.09f) +
						   0.8f * tail(n) * std::exp(-t / 0.16f));
	}
	return Normalised(std::move(out), 0.9f);
}

// A hit on a body: a short, dull thump.
inline std::vector<float> BodyHit()
{
	const uint32_t length = kRate * 16 / 100;
	Noise noise(0x417);
	LowPass muffle(500);
	std::vector<float> out(length);
	for (uint32_t i = 0; i < length; ++i) {
		const float t = float(i) / float(kRate);
		const float thump = std::sin(2 * std::numbers::pi_v<float> * 95 * t) * std::exp(-t / 0.03f);
		out[i] = std::min(1.0f, t / 0.001f) * (thump + 2.0f * muffle(noise.Next()) * std::exp(-t / 0.02f));
	}
	return Normalised(std::move(out), 0.8f);
}

// A miss: the round strikes and whines away, a falling tone over grit.
inline std::vector<float> Ricochet()
{
	const uint32_t length = kRate * 40 / 100;
	Noise noise(0x21c0);
	LowPass grit(3000);
	std::vector<float> out(length);
	double phase = 0;
	for (uint32_t i = 0; i < length; ++i) {
		const float t = float(i) / float(kRate);
		phase += 2 * std::numbers::pi * (2600.0 - 3000.0 * t) / kRate;
		const float whine = float(std::sin(phase)) * std::exp(-t / 0.12f) * std::min(1.0f, t / 0.02f);
		out[i] = 0.5f * whine + 2.0f * grit(noise.Next()) * std::exp(-t / 0.015f);
	}
	return Normalised(std::move(out), 0.6f);
}

} // namespace sound

inline void WriteCombatContent(CContentWriter& out)
{
	out.File("Sounds/shot.wav", sound::Wave(sound::Shot()));
	out.File("Sounds/hit_body.wav", sound::Wave(sound::BodyHit()));
	out.File("Sounds/ricochet.wav", sound::Wave(sound::Ricochet()));
}

} // namespace BT
