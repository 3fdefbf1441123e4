// Random bytes for scripts (bit strings, hexadecimal and Base64 texts, UUIDs),
// the engine-wide fast random state, and the set-up of a pseudo-random walk
// that visits each of n items once.
#pragma once
#include <cstddef>
#include <cstdint>

namespace MOR {

// Bytes from the process's 32-bit Mersenne Twister, seeded on first use from
// the clock (microseconds): each byte is the low 8 bits of one output.
void RandomFill(void* buffer, size_t length);

// One step of the engine's fast generator from state: a SplitMix64-style
// mix with arithmetic right shifts. The result is also the next state, so a
// caller that keeps the result can replay the sequence (pure, any thread).
inline int64_t AsyncRandStep(int64_t state)
{
	uint64_t z = uint64_t(state) + 0x9E3779B97F4A7C15ull;
	z = (z ^ uint64_t(int64_t(z) >> 30)) * 0xBF58476D1CE4E5B9ull;
	z = (z ^ uint64_t(int64_t(z) >> 27)) * 0x94D049BB133111EBull;
	return int64_t(z ^ uint64_t(int64_t(z) >> 31));
}

// The shared state: one 64-bit word that scripts, particles, grid fills and
// connections draw from on any thread without a lock. Draws from different
// threads are not ordered; a racing pair may return the same value. Seeded
// from the microsecond clock at start-up.
int64_t AsyncRand();
void AsyncSetSeed(int64_t seed);
int64_t AsyncGetSeed();

// A walk over the items 0 .. n-1: from x = start, x = (x + step) mod modulus,
// skipping every x >= n, visits each item once, in the same scrambled order
// for the same seed. Returns the modulus (a prime from a table for n <= 36,
// else n made odd); step is one of the 100 smallest primes above 10^9,
// picked by the seed, that is not 1 or -1 modulo the modulus.
uint32_t InitPrimePermute(uint32_t n, uint64_t seed, uint32_t* step, uint32_t* start);

// One move of such a walk, for any step and modulus: x becomes the first of
// (x + step) mod modulus, (x + 2 step) mod modulus, ... that is below n
// (the residues taken from 0 up). False, x untouched, when the walk's cycle
// holds no item below n (a step sharing a factor with the modulus), or n or
// the modulus is 0. The move is found in as many rounds as Euclid's
// algorithm takes for the step and the modulus (at most 47), however many
// steps the walk would take; rounds, when given, receives their count.
bool PrimePermuteNext(int64_t& x, uint32_t n, int64_t step, uint32_t modulus, int* rounds = nullptr);

} // namespace MOR
