// Object streams for the tests of their reader: the header the map writer
// puts before the records, made here from its parts; and what a placement
// reproduces of an object, as text to compare.
#pragma once
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "MOR/math/crPoint.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObjectRecords.h"

namespace test {

template <class T>
void AppendLE(std::string& out, T value)
{
	char bytes[sizeof value];
	std::memcpy(bytes, &value, sizeof value);
	out.append(bytes, sizeof value);
}

struct ObjectStream {
	int16_t version = VEX::kObjectStreamVersion;
	uint32_t count = 0;
	MOR::Point origin{0, 0, 0};
	uint8_t flagByte = 0; // from version 3; non-zero: the tables follow
	std::vector<uint64_t> game;
	std::vector<uint32_t> enums;
	std::string records;

	std::string Bytes() const
	{
		std::string out(VEX::kObjectStreamMagic, 4);
		AppendLE(out, version);
		AppendLE(out, count);
		AppendLE(out, origin.x);
		AppendLE(out, origin.y);
		AppendLE(out, origin.z);
		if (version >= 3) {
			AppendLE(out, flagByte);
			if (flagByte) {
				AppendLE(out, int32_t(game.size()));
				for (uint64_t value : game)
					AppendLE(out, value);
				AppendLE(out, int32_t(enums.size()));
				for (uint32_t value : enums)
					AppendLE(out, value);
			}
		}
		return out + records;
	}
};

// Position, orientation, scale, colour modifier, state, the flags the
// built-in tables name, collection, opacity, SI modulation and what the
// object's colorization, animation, custom-data, extra-transform and
// random-map records hold of a record's fields.
inline std::string ObjectFacts(VEX::GameObject* o)
{
	using namespace VEX;
	uint32_t builtInEnums = 0;
	for (uint32_t flag : kBuiltInEnumFlagTable)
		builtInEnums |= flag;
	std::ostringstream s;
	s << std::hex << "pos " << o->m_pos.x << ',' << o->m_pos.y << ',' << o->m_pos.z << " angle " << o->GetAngle()
	  << " axis " << o->m_axis[0] << ',' << o->m_axis[1] << ',' << o->m_axis[2] << " scale " << o->GetScale()
	  << " modifier " << o->GetColorModifier(0) << " state " << o->GetState() << " mirrored "
	  << bool(o->m_gameFlags & gofMirrored) << " enum " << (o->m_enumFlags & builtInEnums) << " collection "
	  << o->GetCollectionIndex() << " opacity " << o->GetOpacity(0) << " si " << o->GetSIModulation();
	if (const ComponentColorizationMaterial* m = o->GetComponentColorizationMaterial()) {
		s << " colors";
		for (int k = 0; k < 3; ++k)
			for (int b = 0; b < 4; ++b)
				s << ' ' << int(m->m_colors[k][b]);
		s << " metallic " << int(m->m_metallic[0]) << ',' << int(m->m_metallic[1]) << ',' << int(m->m_metallic[2])
		  << " modes " << int(m->m_modes) << " palette '" << m->m_palette.Text() << "'";
	}
	if (const ComponentAnim* anim = o->GetComponentAnim())
		s << " speed " << anim->m_timeScale;
	if (const ComponentCustomData* data = o->GetComponentCustomData())
		s << " custom " << data->m_dwCustom[3] << ',' << data->m_dwCustom[4] << ',' << data->m_dwCustom[5] << ','
		  << data->m_dwCustom[6] << " '" << data->m_string.Text() << "' deposition "
		  << bool(o->m_gameFlags & gofDeposition);
	if (const ComponentExtraTransform* extra = o->GetComponentExtraTransform())
		s << " skew " << extra->m_skewX << ',' << extra->m_skewY;
	if (const ComponentRandomMap* randomMap = o->GetComponentRandomMap())
		s << " random " << int(randomMap->m_flags);
	return s.str();
}

} // namespace test
