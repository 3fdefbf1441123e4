// Dynamic parameters of particle-system definitions: named values (number,
// colour, point, bool) with a default each, which behaviour properties bind
// to by naming them. A bound property then follows the game object's custom
// word of the parameter's index (1..14; word 0 is the particle start word).
// The binding, the bins reader and the point reader run while a definition
// reads its script object, under the definition registry's lock.
#pragma once
#include <cstdint>

#include "MOR/core/crStrID.h"

struct lua_State;

namespace BT::Particles {

// The parameter indices an object carries words for.
inline constexpr int32_t kFirstDynamicParam = 1;
inline constexpr int32_t kLastDynamicParam = 14;

class DynamicParam {
public:
	virtual ~DynamicParam() = default;
	// Pushes the default value (one value).
	virtual void PushValue(lua_State* L) const = 0;
	virtual const char* GetTypeName() const = 0;

	MOR::StrID m_name;
};

class DynamicParamNumber final : public DynamicParam {
public:
	void PushValue(lua_State* L) const override;
	const char* GetTypeName() const override { return "number"; }

	int32_t m_value = 0;
};

class DynamicParamColor final : public DynamicParam {
public:
	void PushValue(lua_State* L) const override;
	const char* GetTypeName() const override { return "color"; }

	uint32_t m_value = 0; // 0xAARRGGBB
};

class DynamicParamPoint final : public DynamicParam {
public:
	void PushValue(lua_State* L) const override;
	const char* GetTypeName() const override { return "point"; }

	int32_t m_value[3] = {}; // millimetres
};

class DynamicParamBool final : public DynamicParam {
public:
	void PushValue(lua_State* L) const override;
	const char* GetTypeName() const override { return "bool"; }

	uint8_t m_value = 0;
};

// A new parameter of the kind the type text's first letter names (b, c, n,
// p); null for any other letter.
DynamicParam* CreateDynamicParam(char kind);

// The parameter index the behaviour table's property binds to in the current
// definition, declaring the parameter there on its first binding; -1 when the
// property is not bound (the caller then reads a literal). The stack is left
// as it was.
int32_t BindDynamicParam(lua_State* L, int defIndex, int tableIndex, const char* name);

// The bins mask of a property written as a set ({A = true, C = true}) or as
// a list of letter strings ({"AC"}): each letter c sets bit (c - 65) mod 32,
// of which bits 0..7 (A..H, a..h) remain. 0 when the property is no table.
uint8_t ReadBins(lua_State* L, int tableIndex, const char* name);

// A point property in metres; false, out unchanged, when it is no point.
bool ReadPointProperty(float (&out)[3], lua_State* L, int tableIndex, const char* name);

} // namespace BT::Particles
