// Parameter values: a short vector of 32-bit components of one type, either
// constant or blending linearly between two points of game time, held in a
// 32-byte slot, and maps from names to slots.
//
// A slot keeps small objects (an invalid value, a constant of up to two
// components, a blend of no components) in place; larger ones live in
// 16-byte aligned heap blocks of exactly their size. Evaluation never
// allocates.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "MOR/core/crFlatHashMap.h"
#include "MOR/core/crStrID.h"

namespace VEX {

enum class EParamType : uint32_t { None = 0, Int = 2, Float = 3, UInt = 4 };
enum class EParamKind : uint32_t { Invalid = 0, Const = 1, Lerp = 2, Map = 3, Array = 4 };

// The header word: type in bits 0-3, kind in 4-7, the heap bit (slots only)
// in 8, the component count in 9-31.
inline constexpr uint32_t kParamHeapBit = 0x100;
inline constexpr uint32_t kParamMaxCount = 0x7FFFFF;

constexpr uint32_t MakeParamHeader(EParamType type, EParamKind kind, uint32_t count)
{
	return uint32_t(type) | uint32_t(kind) << 4 | (count & kParamMaxCount) << 9;
}
constexpr EParamType ParamHeaderType(uint32_t header) { return EParamType(header & 0xF); }
constexpr EParamKind ParamHeaderKind(uint32_t header) { return EParamKind(header >> 4 & 0xF); }
constexpr uint32_t ParamHeaderCount(uint32_t header) { return header >> 9; }

extern const char* const ErrParamAllocFailed; // "Memory allocation failed"

struct TParameterBaseNested {};

class TParameterBase : public TParameterBaseNested {
public:
	explicit TParameterBase(uint32_t header) : m_header(header) {}
	virtual ~TParameterBase() = default;
	// Writes the value at time as its components in its own type (the
	// requested type converts nothing), never more than dst holds.
	virtual void Get(EParamType requested, std::span<uint8_t> dst, int32_t time) const;

	uint32_t Count() const { return ParamHeaderCount(m_header); }
	EParamType Type() const { return ParamHeaderType(m_header); }

	uint32_t m_header;
};

class TInvalid final : public TParameterBase {
public:
	TInvalid() : TParameterBase(0) {}
};

class TConstParam final : public TParameterBase {
public:
	explicit TConstParam(uint32_t header)
		: TParameterBase((header & ~(0xF0u | kParamHeapBit)) | uint32_t(EParamKind::Const) << 4)
	{
	}
	void Get(EParamType requested, std::span<uint8_t> dst, int32_t time) const override;

	// The components follow the object in the same block.
	uint32_t* Components() { return reinterpret_cast<uint32_t*>(this + 1); }
	const uint32_t* Components() const { return reinterpret_cast<const uint32_t*>(this + 1); }
	static size_t SizeFor(uint32_t count) { return sizeof(TConstParam) + size_t(4) * count; }
};

class TLerpParam final : public TParameterBase {
public:
	explicit TLerpParam(uint32_t header) : TParameterBase(header & ~kParamHeapBit) {}
	void Get(EParamType requested, std::span<uint8_t> dst, int32_t time) const override;

	// The start values, then the end values, follow the object.
	uint32_t* StartValues() { return reinterpret_cast<uint32_t*>(this + 1); }
	const uint32_t* StartValues() const { return reinterpret_cast<const uint32_t*>(this + 1); }
	uint32_t* EndValues() { return StartValues() + Count(); }
	const uint32_t* EndValues() const { return StartValues() + Count(); }
	static constexpr size_t SizeFor(uint32_t count) { return sizeof(TLerpParam) + size_t(8) * count; }

	// A float blend's component i at time, as Get writes it; callers that
	// want one value read it without the copy through a buffer.
	float FloatAt(uint32_t i, int32_t time) const
	{
		return m_end <= m_start ? FloatBits(EndValues()[i]) : BlendFloat(FloatFactor(time), i);
	}
	// The share of the end value at time, 0 to 1 (times wrap: the span and
	// the elapsed time are int32 differences of wrapped values).
	float FloatFactor(int32_t time) const
	{
		const int32_t span = int32_t(uint32_t(m_end) - uint32_t(m_start));
		const int32_t elapsed = int32_t(uint32_t(time) - uint32_t(m_start));
		// Before the start and from the end on the clamped quotient is known
		// (rounding to float keeps the order of the times), so a finished
		// blend divides nothing.
		// Between them the quotient of 0 < elapsed < span lies in (0, 1]
		// and needs no clamp.
		if (span > 0) {
			if (elapsed <= 0)
				return 0.0f;
			if (elapsed >= span)
				return 1.0f;
			return float(elapsed) / float(span);
		}
		const float f = float(elapsed) / float(span);
		return f < 0 ? 0.0f : std::min(1.0f, f);
	}
	// Whether time lies strictly between the blend's start and its end (a
	// span that wraps the clock never does): the times where FloatAt
	// divides, which UnderwayFloatAt does alone, without the tests for
	// before, after and finished.
	bool Underway(int32_t time) const { return uint32_t(time) - uint32_t(m_start) - 1 < m_underwayBound; }
	// Component i at a time where the blend is Underway, as FloatAt gives it.
	float UnderwayFloatAt(uint32_t i, int32_t time) const
	{
		const int32_t elapsed = int32_t(uint32_t(time) - uint32_t(m_start));
		return BlendFloat(float(elapsed) / m_spanAsFloat, i);
	}
	float BlendFloat(float f, size_t i) const
	{
		return f * FloatBits(EndValues()[i]) + (1 - f) * FloatBits(StartValues()[i]);
	}
	static float FloatBits(uint32_t word) { return std::bit_cast<float>(word); }

	// The times, written together, with what the read of a blend under way
	// keeps of them: the span less 1, which the elapsed time less 1 stays
	// below (0 unless the end is after the start by less than 2^31: such a
	// blend is never under way), and the span as the float it divides by.
	void SetTimes(int32_t start, int32_t end)
	{
		m_start = start;
		m_end = end;
		const uint64_t spanLess1 = uint64_t(int64_t(end) - start - 1);
		m_underwayBound = spanLess1 < 0x7FFFFFFF ? uint32_t(spanLess1) : 0;
		m_spanAsFloat = float(int32_t(uint32_t(end) - uint32_t(start)));
	}

	int32_t m_start = 0; // written through SetTimes, as are the three below
	int32_t m_end = 0;
	uint32_t m_underwayBound = 0;
	float m_spanAsFloat = 0;
};

class TParameterSlot {
public:
	TParameterSlot() = default;
	// What Assign makes of an empty slot, without emptying it first.
	TParameterSlot(const TParameterSlot& other);
	TParameterSlot(TParameterSlot&& other) noexcept;
	TParameterSlot& operator=(const TParameterSlot& other)
	{
		Assign(other);
		return *this;
	}
	TParameterSlot& operator=(TParameterSlot&& other) noexcept;
	~TParameterSlot() { Release(); }

	// Destroys the held object and constructs the header's empty object;
	// on a failed allocation the slot holds an invalid value and the error
	// text is returned.
	const char* Reset(uint32_t header);
	// Destroys the held object; the marker 0xDEAD1234 shows a destroyed slot.
	void Destroy();
	// A copy of the source's object; ErrParamAllocFailed leaves this slot
	// invalid.
	const char* Assign(const TParameterSlot& source);

	uint32_t Header() const { return m_header; }
	EParamKind Kind() const { return ParamHeaderKind(m_header); }
	bool OnHeap() const { return m_header & kParamHeapBit; }
	// The held object; a shared empty object for an invalid slot.
	TParameterBase* Object();
	// The held object of a slot known to be valid.
	const TParameterBase* ValidObject() const
	{
		return static_cast<const TParameterBase*>(OnHeap() ? m_heap.pointer : static_cast<const void*>(m_inPlace));
	}
	const TParameterBase* Object() const { return const_cast<TParameterSlot*>(this)->Object(); }
	// Whether the slot holds a float blend of one or more components, told
	// by its header alone: it carries the object's type, and only a blend of
	// one or more components outgrows the slot, so it is on the heap.
	bool HoldsFloatBlend() const
	{
		constexpr uint32_t kFloatBlend = MakeParamHeader(EParamType::Float, EParamKind::Lerp, 0) | kParamHeapBit;
		return (m_header & 0x1FF) == kFloatBlend;
	}
	// The blend of a slot that HoldsFloatBlend.
	const TLerpParam& HeldFloatBlend() const { return *static_cast<const TLerpParam*>(m_heap.pointer); }
	// Constants and blends, nearly every value, are called directly.
	void Get(EParamType requested, std::span<uint8_t> dst, int32_t time) const
	{
		switch (Kind()) {
		case EParamKind::Invalid:
			return;
		case EParamKind::Const:
			return static_cast<const TConstParam*>(ValidObject())->Get(requested, dst, time);
		case EParamKind::Lerp:
			return static_cast<const TLerpParam*>(ValidObject())->Get(requested, dst, time);
		default:
			return Object()->Get(requested, dst, time);
		}
	}
	// The first storage word, for checks of a destroyed slot.
	uint32_t StorageWord() const;

private:
	void Release();
	struct HeapBlock {
		void* pointer;
		size_t capacity;
	};
	uint32_t m_header = 0;
	union {
		alignas(8) unsigned char m_inPlace[24];
		HeapBlock m_heap;
	};
};
static_assert(sizeof(TParameterSlot) == 32);
static_assert(TLerpParam::SizeFor(1) > 24, "a blend of one component lives on the heap");
static_assert(sizeof(TLerpParam) == 32, "a blend's values start 16-byte aligned");

class TParameterMap final : public TParameterBase {
public:
	TParameterMap() : TParameterBase(MakeParamHeader(EParamType::None, EParamKind::Map, 0)) {}
	explicit TParameterMap(uint32_t) : TParameterMap() {}
	TParameterMap(const TParameterMap& other) : TParameterMap() { other.CopyTo(*this); }
	TParameterMap(TParameterMap&& other) noexcept : TParameterMap() { Swap(other); }
	TParameterMap& operator=(const TParameterMap& other)
	{
		if (&other != this) {
			m_entries.Clear();
			other.CopyTo(*this);
		}
		return *this;
	}

	TParameterSlot* Find(MOR::StrID id) { return m_entries.Find(id.m_id); }
	const TParameterSlot* Find(MOR::StrID id) const { return m_entries.Find(id.m_id); }
	// The hash that places a name in every parameter map, for a reader that
	// keeps it beside the name.
	static uint64_t HashOf(MOR::StrID id) { return IdHash()(id.m_id); }
	// The slot when it sits where its name hashes, as nearly every one does;
	// else nullptr, and Find looks further. hash is HashOf(id).
	const TParameterSlot* FindAtHome(MOR::StrID id, uint64_t hash) const { return m_entries.FindAtHome(id.m_id, hash); }
	TParameterSlot& FindOrAdd(MOR::StrID id) { return m_entries[id.m_id]; }
	// Stores data (its size / 4 components) for id: a constant when duration
	// is 0 or less, else a blend from what the old value shows at start
	// (when it has this type and count) to the data over duration.
	const char* Set(MOR::StrID id, EParamType type, std::span<const uint8_t> data, int32_t start, int32_t duration);
	// Inserts or overwrites every entry of this map in target.
	void CopyTo(TParameterMap& target) const;
	void Clear() { m_entries.Clear(); }
	size_t Size() const { return m_entries.Size(); }
	void Swap(TParameterMap& other) { std::swap(m_entries, other.m_entries); }

private:
	// Names are interned ids: one multiplication spreads them over the table.
	struct IdHash {
		uint64_t operator()(uint32_t id) const { return (uint64_t(id) + 1) * 0x9E3779B97F4A7C15ull; }
	};
	// Open addressing: a lookup is one probe into one array in the common
	// case, as rendering reads values by name every frame. Slots move when
	// the table grows, so no slot pointer is kept across an insertion.
	MOR::FlatHashMap<uint32_t, TParameterSlot, IdHash> m_entries;
};

class TParameterArray final : public TParameterBase {
public:
	TParameterArray() : TParameterBase(MakeParamHeader(EParamType::None, EParamKind::Array, 0)) {}
	explicit TParameterArray(uint32_t header) : TParameterBase(header & ~kParamHeapBit) {}

	std::vector<TParameterSlot> m_slots;
};

// Per kind: destroy (without freeing), construct empty from a header,
// copy-construct, object size for a header, assign from the same kind.
struct TParameterKindOps {
	void (*destroy)(TParameterBase* object);
	TParameterBase* (*construct)(void* storage, uint32_t header);
	TParameterBase* (*copyConstruct)(void* storage, const TParameterBase& source);
	size_t (*size)(uint32_t header);
	void (*assign)(TParameterBase& target, const TParameterBase& source);
};
extern const TParameterKindOps g_ParameterKindOps[5];

} // namespace VEX
