// The realm: the loaded map with its terrain. The world subsystem completes
// this type; the game session only holds and deletes the current one.
#pragma once

namespace VEX {

class Realm {
public:
	virtual ~Realm() = default;
};

} // namespace VEX
