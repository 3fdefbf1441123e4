// The tunnel map: the one-way edges of the path graph (ladders, jumps,
// doors, drops between levels) that game objects own and register. The realm
// creates it empty with every map load and every realm read; it is never
// saved, since tunnels are registered again by their owners.
//
// The records, their buckets and queries come with the tunnel registry; until
// then the map holds nothing and stays disabled.
#pragma once
#include <cstdint>

namespace VEX {

class TunnelMap {
public:
	// While disabled (no tunnel held) every query finds nothing.
	bool IsDisabled() const { return m_disabled != 0; }
	// Removes every tunnel and disables the map.
	void Clear() { m_disabled = 1; }

private:
	uint8_t m_disabled = 1;
};

} // namespace VEX
