// The run-time type registry: one TypeInfo record per reflected type, found
// by name, with its size and alignment, its bases and derived types and named
// attributes. It answers whether one type is a kind of another and what value
// an attribute of a type holds.
//
// Records come into being on first use (TypeOf<T>) and live to the end of the
// process; the registry is filled during start-up and only read afterwards.
#pragma once
#include <cstdint>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/memory/crFatVector.h"

namespace MOR {

struct TypeInfo;

// A value of a reflected type: its type record and one word that holds the
// value itself (types flagged fInlineValue of at most 8 bytes) or points to
// memory made by the type's new function. Copies share that memory; Clear
// ends the value.
class AnyValue {
public:
	TypeInfo* m_type = nullptr;
	uint64_t m_word = 0;

	bool IsInline() const;
	// The value's address: the word itself or the memory it points to.
	void* Data();
	// Destroys the held value and frees its memory; the type stays.
	void Clear();
};
static_assert(sizeof(AnyValue) == 16);

struct TypeAttribute {
	StrID m_name;
	AnyValue m_value;
};

struct TypeInfo {
	enum : uint32_t {
		fRegistered = 1,
		fPointer = 2,     // the first base is the pointed-to type
		fInlineValue = 4, // an AnyValue holds values in its word
	};
	using NewFn = void* (*)();
	using DestroyFn = void (*)(void* value);

	TypeInfo(const std::type_info& platformType, uint64_t size, uint64_t alignment, NewFn newFn,
			 DestroyFn destroyFn, uint32_t flags, TypeInfo* pointee = nullptr);
	TypeInfo(const TypeInfo&) = delete;
	TypeInfo& operator=(const TypeInfo&) = delete;

	TypeInfo* Pointee() const { return (m_flags & fPointer) && !m_bases.empty() ? m_bases[0] : nullptr; }

	StrID m_id;
	uint64_t m_size;
	uint64_t m_alignment;
	fat_vector<TypeInfo*, 8> m_bases;
	fat_vector<TypeInfo*, 8> m_derived;
	std::vector<TypeAttribute> m_attributes; // sorted by the names' text
	NewFn m_new;         // zero-filled memory for one value, 16-byte aligned
	DestroyFn m_destroy; // ends a value; frees nothing
	uint32_t m_flags;
};

// The base of classes whose type is reflected.
class AnyType {
public:
	virtual ~AnyType() = default;
	// Whether type a is type b or derives from it; pointer types compare their
	// pointed-to types.
	static bool IsKindOf(const TypeInfo* a, const TypeInfo* b);
};

namespace detail {
void* NewZeroed(uint64_t size);
template <class T>
void* NewValue()
{
	return NewZeroed(sizeof(T));
}
template <class T>
void DestroyValue(void* value)
{
	static_cast<T*>(value)->~T();
}
void DestroyAnyValue(void* value);
} // namespace detail

// The record of T, created on first use under the platform's name of T.
template <class T>
TypeInfo* TypeOf()
{
	using U = std::remove_cv_t<T>;
	if constexpr (std::is_void_v<U> || std::is_function_v<U>) {
		static TypeInfo info(typeid(U), 0, 0, nullptr, nullptr, 0);
		return &info;
	} else if constexpr (std::is_pointer_v<U>) {
		static TypeInfo info(typeid(U), sizeof(U), alignof(U), detail::NewValue<U>, nullptr, TypeInfo::fPointer,
							 TypeOf<std::remove_pointer_t<U>>());
		return &info;
	} else {
		// Zeroed memory is no object of a class with virtual operations.
		constexpr TypeInfo::NewFn newFn = std::is_polymorphic_v<U> ? nullptr : detail::NewValue<U>;
		constexpr TypeInfo::DestroyFn destroyFn = std::is_same_v<U, AnyValue> ? detail::DestroyAnyValue
			: std::is_trivially_destructible_v<U>                            ? nullptr
																			  : detail::DestroyValue<U>;
		static TypeInfo info(typeid(U), sizeof(U), alignof(U), newFn, destroyFn, 0);
		return &info;
	}
}

// Enters the record under name (its current id when name is empty) and marks
// it registered; a record already registered under that id stays.
void RegisterType(TypeInfo* type, const char* name = nullptr);
TypeInfo* FindType(StrID id);
TypeInfo* FindType(const char* name);

// Describes a type while its module registers it.
class TypeModifier {
public:
	explicit TypeModifier(TypeInfo* type) : m_type(type) {}

	// T derives from base: base goes to T's bases, T to base's derived types.
	TypeModifier& Base(TypeInfo* base);

	// Adds the attribute after those of the same name already present.
	template <class V>
	TypeModifier& Attribute(const char* name, const V& value)
	{
		static_assert(!std::is_polymorphic_v<V> && std::is_copy_constructible_v<V>);
		AnyValue any;
		any.m_type = TypeOf<V>();
		void* memory = any.IsInline() ? &any.m_word : any.m_type->m_new();
		if (!memory)
			return *this; // out of memory during start-up: the attribute is missing
		new (memory) V(value);
		if (!any.IsInline())
			any.m_word = reinterpret_cast<uintptr_t>(memory);
		AddAttribute(StrID(name), any);
		return *this;
	}

	TypeInfo* m_type;

private:
	void AddAttribute(StrID name, const AnyValue& value);
};

// The value of the first attribute called name whose type is wanted or, for
// pointers, points to a kind of what wanted points to; null otherwise.
const void* FindAttribute(const TypeInfo* type, StrID name, const TypeInfo* wanted);

template <class V>
const V* GetAttribute(const TypeInfo* type, StrID name)
{
	return static_cast<const V*>(FindAttribute(type, name, TypeOf<V>()));
}

} // namespace MOR
