// Packed stance positions and the cover map.
#include "game/tactics/Covers.h"

#include <algorithm>

#include "MOR/core/appRegistry.h"
#include "MOR/core/crFlatHashMap.h"
#include "game/passability/PassSlab.h"

namespace VEX {

namespace {

// Key -> cover byte. The map's hash of a 32-bit key is FNV-1a 64 over its
// four bytes, least significant first.
MOR::FlatHashMap<uint32_t, uint8_t> s_covers;

// Clamps in 64 bits before the cast, so a negative value becomes 0 instead of a huge unsigned one.
uint32_t Saturate(int64_t v, int64_t high) { return uint32_t(std::clamp<int64_t>(v, 0, high)); }

void ClearCoversOnMapDone() { CoverMap::Clear(); }
CallbackRegistration<VoidCallback> s_coversMapDone(MapDoneCallbacks, "GameSpecific", ClearCoversOnMapDone);

} // namespace

uint32_t PackStancePos(uint32_t& word, const MOR::Point& p, int32_t stance)
{
	// Real heights stop at 4094 so that they can't be mistaken for the code of a missing z.
	const uint32_t code = p.z == MOR::nInvalidZ ? kStanceZNone : Saturate(p.z / 175, kStanceZNone - 1);
	// Tile 2, 1, z code 2 and stance 1 give 2 + 512 + 524288 + 1073741824.
	word = Saturate(p.x / kSlabTile, 511) | Saturate(p.y / kSlabTile, 511) << 9 | code << 18 |
		   Saturate(stance, 3) << 30;
	return word;
}

bool CoverMap::GetCover(const MOR::Point& p, uint8_t& out)
{
	// Must match how keys are stored: any point in a tile and level maps to the same key.
	const MOR::Point tile{SlabCentre(p.x), SlabCentre(p.y), p.IsValidZ() ? p.z / kSlabLevel * kSlabLevel : p.z};
	const uint8_t* cover = s_covers.Find(PackStancePos(tile, 0));
	if (!cover)
		return false;
	out = *cover;
	return true;
}

// With byte 0x18, +x is high and +y low: an attacker toward +x gives 2, toward +y alone 1, toward
// -x 0.
int32_t CoverMap::GetCoverLevelFrom(const MOR::Point& a, const MOR::Point& b)
{
	uint8_t cover = 0xFF;
	if (!GetCover(a, cover))
		return 0;
	auto level = [cover](int shift) { return cover >> shift & 3; };
	bool low = false;
	// x first: the first high level decides.
	for (const int shift : {a.x < b.x ? kCoverShiftPlusX : a.x > b.x ? kCoverShiftMinusX : -1,
							a.y < b.y ? kCoverShiftPlusY : a.y > b.y ? kCoverShiftMinusY : -1}) {
		// Equal coordinates give no direction on that axis.
		if (shift < 0)
			continue;
		if (level(shift) == CoverHigh)
			return 2;
		low = low || level(shift) == CoverLow;
	}
	return low ? 1 : 0;
}

// The assignment also replaces the byte of a key already present.
void CoverMap::SetCover(uint32_t key, uint8_t cover) { *s_covers.Emplace(key, cover).first = cover; }

bool CoverMap::Has(uint32_t key) { return s_covers.Contains(key); }

void CoverMap::EraseWhere(MOR::FunctionRef<bool(uint32_t)> test)
{
	// Keys are gathered first so that the map is not changed while it is iterated.
	std::vector<uint32_t> keys;
	for (const auto& entry : s_covers)
		if (test(entry.first))
			keys.push_back(entry.first);
	for (const uint32_t key : keys)
		s_covers.Erase(key);
}

void CoverMap::Clear() { s_covers.Clear(); }

std::vector<std::pair<uint32_t, uint8_t>> CoverMap::Entries()
{
	std::vector<std::pair<uint32_t, uint8_t>> entries;
	entries.reserve(s_covers.Size());
	for (const auto& entry : s_covers)
		entries.emplace_back(entry.first, entry.second);
	// Hash order carries no meaning; sorting makes the result comparable.
	std::sort(entries.begin(), entries.end());
	return entries;
}

size_t CoverMap::Size() { return s_covers.Size(); }

} // namespace VEX
