#pragma once
// The ambient loop, the footsteps and the interface's click: mono 16-bit
// waves made from seeded noise and sines, the same bytes on every build.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "tools/content/contentFiles.h"

namespace BT {

namespace sound {

constexpr uint32_t kRate = 44100;

// xorshift32: white noise in [-1, 1) from a fixed seed.
class Noise {
public:
	explicit Noise(uint32_t seed) : m_state(seed ? seed : 1) {}
	float Next()
	{
		m_state ^= m_state << 13;
		m_state ^= m_state >> 17;
		m_state ^= m_state << 5;
		return float(m_state >> 8) / float(1u << 23) - 1.0f;
	}

private:
	uint32_t m_state;
};

// A one-pole low-pass at the cut-off (Hz).
class LowPass {
public:
	explicit LowPass(float hz) : m_k(1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * hz / float(kRate))) {}
	float operator()(float x) { return m_y += m_k * (x - m_y); }

private:
	float m_k;
	float m_y = 0;
};

// A RIFF wave of the samples (clamped to [-1, 1]).
inline std::string Wave(const std::vector<float>& samples)
{
	std::string out;
	const auto put = [&out](uint32_t value, int bytes) {
		for (int i = 0; i < bytes; ++i)
			out.push_back(char(value >> (8 * i)));
	};
	const uint32_t dataBytes = uint32_t(samples.size()) * 2;
	out += "RIFF";
	put(36 + dataBytes, 4);
	out += "WAVEfmt ";
	put(16, 4);
	put(1, 2); // PCM
	put(1, 2); // mono
	put(kRate, 4);
	put(kRate * 2, 4);
	put(2, 2);
	put(16, 2);
	out += "data";
	put(dataBytes, 4);
	for (float s : samples)
		put(uint32_t(uint16_t(int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f)))), 2);
	return out;
}

// Scales the samples so that the loudest reaches peak.
inline std::vector<float> Normalised(std::vector<float> samples, float peak)
{
	float largest = 0;
	for (float s : samples)
		largest = std::max(largest, std::fabs(s));
	if (largest > 0)
		for (float& s : samples)
			s *= peak / largest;
	return samples;
}

// Wind over open ground, 8 s that loop without a seam: low-passed noise
// whose swell repeats a whole number of times per loop, and whose last half
// second fades into the noise that follows its first sample.
inline std::vector<float> AmbientLoop()
{
	constexpr uint32_t kLength = kRate * 8, kFade = kRate / 2;
	Noise noise(0x5eed0001);
	LowPass body(400), hiss(2500), rumble(90);
	std::vector<float> wind(kLength + kFade);
	for (float& w : wind) {
		const float n = noise.Next();
		w = body(n) + 0.1f * hiss(n) + 2.0f * rumble(n);
	}
	std::vector<float> out(kLength);
	for (uint32_t i = 0; i < kLength; ++i) {
		float w = wind[i];
		if (i < kFade) {
			const float t = float(i) / float(kFade);
			w = wind[i] * t + wind[kLength + i] * (1 - t);
		}
		const double phase = 2 * std::numbers::pi * double(i) / double(kLength);
		const float swell = float(0.7 + 0.2 * std::sin(phase) + 0.1 * std::sin(3 * phase + 1.0));
		out[i] = w * swell;
	}
	return Normalised(std::move(out), 0.4f);
}

// A step on soft ground: a dull thud under a short scuff of noise.
inline std::vector<float> Footstep(uint32_t seed)
{
	const uint32_t length = kRate * 18 / 100;
	Noise noise(seed);
	LowPass scuff(700 + float(seed % 5) * 60), scuff2(1200);
	const float thudHz = 80.0f + float(seed % 7) * 4.0f;
	std::vector<float> out(length);
	for (uint32_t i = 0; i < length; ++i) {
		const float t = float(i) / float(kRate);
		const float attack = std::min(1.0f, t / 0.003f);
		const float n = scuff2(scuff(noise.Next()));
		const float thud = std::sin(2 * std::numbers::pi_v<float> * thudHz * t) * std::exp(-t / 0.025f);
		out[i] = attack * (4.0f * n * std::exp(-t / 0.035f) + 0.5f * thud);
	}
	return Normalised(std::move(out), 0.7f);
}

// The interface's click: a short, bright tick.
inline std::vector<float> Click()
{
	const uint32_t length = kRate * 4 / 100;
	std::vector<float> out(length);
	for (uint32_t i = 0; i < length; ++i) {
		const float t = float(i) / float(kRate);
		const float e = std::exp(-t / 0.006f) * std::min(1.0f, t / 0.0005f);
		out[i] = e * (0.45f * std::sin(2 * std::numbers::pi_v<float> * 2200 * t) +
					  0.15f * std::sin(2 * std::numbers::pi_v<float> * 4400 * t));
	}
	return Normalised(std::move(out), 0.5f);
}

} // namespace sound

inline void WriteSoundContent(CContentWriter& out)
{
	out.File("Sounds/ambient_wind.wav", sound::Wave(sound::AmbientLoop()));
	for (uint32_t i = 1; i <= 3; ++i)
		out.File("Sounds/footstep_" + std::to_string(i) + ".wav", sound::Wave(sound::Footstep(0x57e90000 + i)));
	out.File("Sounds/ui_click.wav", sound::Wave(sound::Click()));
}

} // namespace BT
