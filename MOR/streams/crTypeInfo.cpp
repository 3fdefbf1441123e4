/*
 * Keeps type descriptions that can be found by name, tests whether one type derives from another,
 * and attaches typed values to them as attributes. RegisterType fills one map keyed by name id,
 * which FindType and the final attribute cleanup share; it has no lock, so registration must not
 * overlap lookups. AddAttribute keeps each list sorted by name text, and FindAttribute's binary
 * search depends on that order.
 */
#include "MOR/streams/crTypeInfo.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "MOR/core/appRegistry.h"
#include "platform/typename.h"

namespace MOR {

namespace {

// Built on first use, so registrations from any static initialiser find it.
std::unordered_map<uint32_t, TypeInfo*>& Registry()
{
	static std::unordered_map<uint32_t, TypeInfo*> registry;
	return registry;
}

// Names order by their text; equal ids are equal without reading it.
int CompareNames(StrID a, StrID b)
{
	return a == b ? 0 : strcmp(a.Text(), b.Text());
}

} // namespace

// The flag alone is not enough: a flagged 4-byte value sits in m_word itself, while a flagged
// 16-byte one is on the heap with m_word holding its address.
bool AnyValue::IsInline() const
{
	return m_type && (m_type->m_flags & TypeInfo::fInlineValue) && m_type->m_size <= 8 && m_type->m_alignment <= 8;
}

// An inline value's address lies inside this AnyValue, so it goes stale when the AnyValue moves,
// as when a type's attribute vector grows.
void* AnyValue::Data()
{
	return IsInline() ? static_cast<void*>(&m_word) : reinterpret_cast<void*>(m_word);
}

void AnyValue::Clear()
{
	if (!m_type)
		return;
	if (!IsInline() && m_word) {
		void* value = reinterpret_cast<void*>(m_word);
		if (m_type->m_destroy)
			m_type->m_destroy(value);
		GetStdAllocator()->Free(value);
	}
	// m_type stays set, and the zero word makes a second Clear harmless.
	m_word = 0;
}

TypeInfo::TypeInfo(const std::type_info& platformType, uint64_t size, uint64_t alignment, NewFn newFn,
				   DestroyFn destroyFn, uint32_t flags, TypeInfo* pointee)
	: m_id(platform::TypeName(platformType).c_str()), m_size(size), m_alignment(alignment), m_new(newFn),
	  m_destroy(destroyFn), m_flags(flags)
{
	// A pointer type keeps its pointee in m_bases, so IsKindOf must strip pointers before it walks
	// the bases, or T* would pass as a T.
	if (pointee)
		m_bases.push_back(pointee);
}

bool AnyType::IsKindOf(const TypeInfo* a, const TypeInfo* b)
{
	// Peels one pointer level off both sides per round: Derived** against Base** takes two rounds,
	// then Derived's bases are searched.
	while (a != b) {
		if (!(a->m_flags & TypeInfo::fPointer))
			break;
		if (!(b->m_flags & TypeInfo::fPointer))
			return false;
		a = a->Pointee();
		b = b->Pointee();
		if (!a || !b)
			return a == b;
	}
	if (a == b)
		return true;
	for (const TypeInfo* base : a->m_bases)
		if (IsKindOf(base, b))
			return true;
	return false;
}

namespace detail {

void* NewZeroed(uint64_t size)
{
	// A zero size still gets one byte, so null means only that the allocation failed.
	void* value = GetStdAllocator()->Alloc(size ? size : 1, 16);
	if (value)
		memset(value, 0, size);
	return value;
}

void DestroyAnyValue(void* value)
{
	static_cast<AnyValue*>(value)->Clear();
}

} // namespace detail

void RegisterType(TypeInfo* type, const char* name)
{
	// The name must be set before the insertion, since its id is the key. On a duplicate id
	// emplace keeps the type entered first.
	if (name && *name)
		type->m_id = StrID(name);
	Registry().emplace(type->m_id.m_id, type);
	type->m_flags |= TypeInfo::fRegistered;
}

TypeInfo* FindType(StrID id)
{
	auto found = Registry().find(id.m_id);
	return found == Registry().end() ? nullptr : found->second;
}

TypeInfo* FindType(const char* name)
{
	return FindType(StrID(name));
}

TypeModifier& TypeModifier::Base(TypeInfo* base)
{
	m_type->m_bases.push_back(base);
	base->m_derived.push_back(m_type);
	return *this;
}

void TypeModifier::AddAttribute(StrID name, const AnyValue& value)
{
	auto& attributes = m_type->m_attributes;
	// Equal names stay in the order added: b=1, a=2, b=3 is stored as a=2, b=1, b=3, and a lookup
	// of b finds 1.
	auto after = std::upper_bound(attributes.begin(), attributes.end(), name,
								  [](StrID n, const TypeAttribute& a) { return CompareNames(n, a.m_name) < 0; });
	attributes.insert(after, TypeAttribute{name, value});
}

const void* FindAttribute(const TypeInfo* type, StrID name, const TypeInfo* wanted)
{
	auto& attributes = type->m_attributes;
	auto found = std::lower_bound(attributes.begin(), attributes.end(), name,
								  [](const TypeAttribute& a, StrID n) { return CompareNames(a.m_name, n) < 0; });
	if (found == attributes.end() || !(found->m_name == name))
		return nullptr;
	const TypeInfo* stored = found->m_value.m_type;
	// Accepts the exact type, or a pointer whose pointee derives from the wanted pointee. A
	// mismatch gives null, just like a missing name, and later attributes of the same name are not
	// tried.
	bool matches = stored == wanted ||
		((stored->m_flags & TypeInfo::fPointer) && stored->Pointee() && (wanted->m_flags & TypeInfo::fPointer) &&
		 wanted->Pointee() && AnyType::IsKindOf(stored->Pointee(), wanted->Pointee()));
	return matches ? const_cast<AnyValue&>(found->m_value).Data() : nullptr;
}

namespace {

void RegisterStartupTypes()
{
	RegisterType(TypeOf<void>());
	RegisterType(TypeOf<bool>());
	RegisterType(TypeOf<wchar_t>());
	// Explicit names let FindType("uint8") work whatever the platform calls the type.
	RegisterType(TypeOf<uint8_t>(), "uint8");
	RegisterType(TypeOf<uint16_t>(), "uint16");
	RegisterType(TypeOf<uint32_t>(), "uint32");
	RegisterType(TypeOf<uint64_t>(), "uint64");
	RegisterType(TypeOf<int8_t>(), "int8");
	RegisterType(TypeOf<int16_t>(), "int16");
	RegisterType(TypeOf<int32_t>(), "int32");
	RegisterType(TypeOf<int64_t>(), "int64");
	RegisterType(TypeOf<float>());
	RegisterType(TypeOf<double>());
	RegisterType(TypeOf<AnyType>(), "AnyType");
	RegisterType(TypeOf<AnyValue>(), "AnyValue");
}

// After main the attribute values end, while the modules that made them
// still exist.
void ClearAttributes()
{
	for (auto& [id, type] : Registry()) {
		for (TypeAttribute& attribute : type->m_attributes)
			attribute.m_value.Clear();
		type->m_attributes.clear();
	}
}

VEX::CallbackRegistration<VEX::VoidCallback> s_preMain(VEX::PreMainCallbacks, "crTypeInfo", RegisterStartupTypes);
VEX::CallbackRegistration<VEX::VoidCallback> s_postMain(VEX::PostMainCallbacks, "crTypeInfo", ClearAttributes);

} // namespace

} // namespace MOR
