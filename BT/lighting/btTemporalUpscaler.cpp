#include "BT/lighting/btTemporalUpscaler.h"

#include "MOR/streams/crTypeInfo.h"

namespace BT {

const MOR::TypeInfo* SelectTemporalUpscaler()
{
	const MOR::TypeInfo* type = MOR::FindType(ResolutionUpscale.m_value.c_str());
	if (!type || !MOR::AnyType::IsKindOf(type, MOR::TypeOf<TemporalUpscaler>()))
		return nullptr;
	const auto* supported =
		MOR::GetAttribute<TemporalUpscalerSupportTest>(type, MOR::StrID(kUpscalerSupportAttribute));
	return supported && *supported && (*supported)() ? type : nullptr;
}

TemporalUpscaler* CreateTemporalUpscaler(const MOR::TypeInfo* type)
{
	if (!type)
		return nullptr;
	const auto* create = MOR::GetAttribute<TemporalUpscalerFactory>(type, MOR::StrID(kUpscalerFactoryAttribute));
	return create && *create ? (*create)() : nullptr;
}

} // namespace BT
