// Random bytes for scripts (bit strings, hexadecimal and Base64 texts, UUIDs)
// and the set-up of a pseudo-random walk that visits each of n items once.
#pragma once
#include <cstddef>
#include <cstdint>

namespace MOR {

// Bytes from the process's 32-bit Mersenne Twister, seeded on first use from
// the clock (microseconds): each byte is the low 8 bits of one output.
void RandomFill(void* buffer, size_t length);

// A walk over the items 0 .. n-1: from x = start, x = (x + step) mod modulus,
// skipping every x >= n, visits each item once, in the same scrambled order
// for the same seed. Returns the modulus (a prime from a table for n <= 36,
// else n made odd); step is one of the 100 smallest primes above 10^9,
// picked by the seed, that is not 1 or -1 modulo the modulus.
uint32_t InitPrimePermute(uint32_t n, uint64_t seed, uint32_t* step, uint32_t* start);

} // namespace MOR
