/*
 * Stores, copies and evaluates parameter values whose header word steers everything. The kind in
 * that word picks a row of operations, and the object size that follows from kind and count
 * decides whether a slot builds the object inside itself or in a heap block it owns. A map write
 * builds the new value in a separate slot and moves it in at the end; a read goes from the slot to
 * the object's Get, which blends by time where needed. Kinds outside the table are handled as
 * invalid throughout.
 */
#include "VEX/world/geParameters.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "MOR/memory/crAlloc.h"

namespace VEX {

// Functions here that can fail return this text; nullptr means success.
const char* const ErrParamAllocFailed = "Memory allocation failed";

namespace {

constexpr uint32_t kDestroyedMarker = 0xDEAD1234;
// Must equal the size of TParameterSlot::m_inPlace. A constant of two components takes 16 + 2 * 4
// = 24 bytes and fits; three take 28 and go to the heap.
constexpr size_t kInPlaceSize = 24;

// Whole components only: a 10-byte dst takes 10 / 4 = 2 of them even when count is 3.
size_t Writable(std::span<uint8_t> dst, uint32_t count) { return std::min<size_t>(count, dst.size() / 4); }

template <class T>
void DestroyAs(TParameterBase* object)
{
	static_cast<T*>(object)->~T();
}

template <class T>
TParameterBase* ConstructAs(void* storage, uint32_t header)
{
	return new (storage) T(header);
}

TParameterBase* CopyInvalid(void* storage, const TParameterBase&) { return new (storage) TInvalid(); }
TParameterBase* CopyConst(void* storage, const TParameterBase& source)
{
	auto& from = static_cast<const TConstParam&>(source);
	auto* to = new (storage) TConstParam(from.m_header);
	memcpy(to->Components(), from.Components(), size_t(4) * from.Count());
	return to;
}
TParameterBase* CopyLerp(void* storage, const TParameterBase& source)
{
	auto& from = static_cast<const TLerpParam&>(source);
	auto* to = new (storage) TLerpParam(from.m_header);
	to->SetTimes(from.m_start, from.m_end);
	// Eight bytes per component, because the end values directly follow the start values.
	memcpy(to->StartValues(), from.StartValues(), size_t(8) * from.Count());
	return to;
}
TParameterBase* CopyMap(void* storage, const TParameterBase& source)
{
	return new (storage) TParameterMap(static_cast<const TParameterMap&>(source));
}
TParameterBase* CopyArray(void* storage, const TParameterBase& source)
{
	auto* to = new (storage) TParameterArray(source.m_header);
	// Copying the vector copies each slot's object too, so the two arrays share no heap block.
	to->m_slots = static_cast<const TParameterArray&>(source).m_slots;
	return to;
}

// Assignment between objects that a reset to the source's header has made
// alike (same kind and count).
void AssignNothing(TParameterBase&, const TParameterBase&) {}
void AssignConst(TParameterBase& target, const TParameterBase& source)
{
	memcpy(static_cast<TConstParam&>(target).Components(), static_cast<const TConstParam&>(source).Components(),
		   size_t(4) * std::min(target.Count(), source.Count()));
}
void AssignLerp(TParameterBase& target, const TParameterBase& source)
{
	auto& to = static_cast<TLerpParam&>(target);
	auto& from = static_cast<const TLerpParam&>(source);
	to.SetTimes(from.m_start, from.m_end);
	const uint32_t n = std::min(to.Count(), from.Count());
	memcpy(to.StartValues(), from.StartValues(), size_t(4) * n);
	memcpy(to.EndValues(), from.EndValues(), size_t(4) * n);
}
void AssignMap(TParameterBase& target, const TParameterBase& source)
{
	static_cast<TParameterMap&>(target) = static_cast<const TParameterMap&>(source);
}
void AssignArray(TParameterBase& target, const TParameterBase& source)
{
	static_cast<TParameterArray&>(target).m_slots = static_cast<const TParameterArray&>(source).m_slots;
}

size_t SizeInvalid(uint32_t) { return sizeof(TInvalid); }
size_t SizeConst(uint32_t header) { return TConstParam::SizeFor(ParamHeaderCount(header)); }
size_t SizeLerp(uint32_t header) { return TLerpParam::SizeFor(ParamHeaderCount(header)); }
size_t SizeMap(uint32_t) { return sizeof(TParameterMap); }
size_t SizeArray(uint32_t) { return sizeof(TParameterArray); }

TParameterBase* ConstructInvalid(void* storage, uint32_t) { return new (storage) TInvalid(); }

const TInvalid s_invalid;

} // namespace

// Indexed by the numeric value of EParamKind, so the rows must keep the enum's order. Callers test
// that the kind is below 5 before they index.
const TParameterKindOps g_ParameterKindOps[5] = {
	{DestroyAs<TInvalid>, ConstructInvalid, CopyInvalid, SizeInvalid, AssignNothing},
	{DestroyAs<TConstParam>, ConstructAs<TConstParam>, CopyConst, SizeConst, AssignConst},
	{DestroyAs<TLerpParam>, ConstructAs<TLerpParam>, CopyLerp, SizeLerp, AssignLerp},
	{DestroyAs<TParameterMap>, ConstructAs<TParameterMap>, CopyMap, SizeMap, AssignMap},
	{DestroyAs<TParameterArray>, ConstructAs<TParameterArray>, CopyArray, SizeArray, AssignArray},
};

// --- Values ----------------------------------------------------------------------------------

void TParameterBase::Get(EParamType, std::span<uint8_t>, int32_t) const {}

void TConstParam::Get(EParamType, std::span<uint8_t> dst, int32_t) const
{
	memcpy(dst.data(), Components(), 4 * Writable(dst, Count()));
}

void TLerpParam::Get(EParamType, std::span<uint8_t> dst, int32_t time) const
{
	const size_t n = Writable(dst, Count());
	const uint32_t* from = StartValues();
	const uint32_t* to = EndValues();
	// Times wrap on purpose: the span and the elapsed time are int32
	// differences of wrapped values.
	const int32_t span = int32_t(uint32_t(m_end) - uint32_t(m_start));
	const int32_t elapsed = int32_t(uint32_t(time) - uint32_t(m_start));
	if (Type() == EParamType::Float) {
		// An end that is not after the start, compared as plain signed times, gives the end values
		// whatever the time.
		if (m_end <= m_start) {
			memcpy(dst.data(), to, 4 * n);
			return;
		}
		const float f = FloatFactor(time);
		for (size_t i = 0; i < n; ++i) {
			const float v = BlendFloat(f, i);
			memcpy(dst.data() + 4 * i, &v, 4);
		}
		return;
	}
	// A zero span cannot be divided by, so such a blend counts as finished.
	if (span == 0) {
		memcpy(dst.data(), to, 4 * n);
		return;
	}
	// Thousandths of the span, halves rounded away from zero.
	const int64_t product = int64_t(elapsed) * 1000;
	const int64_t d = span;
	// With a span of 3 and an elapsed time of 2 this is (2000 + 1) / 3 = 667. It works on
	// magnitudes, and the next line puts the sign back.
	const int64_t magnitude = ((product < 0 ? -product : product) + (d < 0 ? -d : d) / 2) / (d < 0 ? -d : d);
	int64_t f = (product < 0) != (d < 0) ? -magnitude : magnitude;
	f = std::clamp<int64_t>(f, 0, 1000);
	// An unsigned word such as 0xFFFFFFFF must widen to 4294967295, not to -1.
	const bool isSigned = Type() != EParamType::UInt;
	for (size_t i = 0; i < n; ++i) {
		const int64_t a = isSigned ? int64_t(int32_t(from[i])) : int64_t(from[i]);
		const int64_t b = isSigned ? int64_t(int32_t(to[i])) : int64_t(to[i]);
		// The difference can need 33 bits, hence int64. From 10 to 20 with f = 667 the step is
		// 6670, and (6670 + 500) / 1000 = 7 gives 17; from 20 to 10 it is (-6670 - 500) / 1000 =
		// -7, which gives 13.
		const int64_t step = (b - a) * f;
		const uint32_t v = uint32_t(a + (step + (step < 0 ? -500 : 500)) / 1000);
		memcpy(dst.data() + 4 * i, &v, 4);
	}
}

// --- Slots -----------------------------------------------------------------------------------

TParameterBase* TParameterSlot::Object()
{
	// The shared object is const, so nothing may be written through the pointer an invalid slot
	// returns.
	if (Kind() == EParamKind::Invalid)
		return const_cast<TInvalid*>(&s_invalid);
	return static_cast<TParameterBase*>(OnHeap() ? m_heap.pointer : static_cast<void*>(m_inPlace));
}

uint32_t TParameterSlot::StorageWord() const
{
	uint32_t word;
	memcpy(&word, m_inPlace, 4);
	return word;
}

// Runs the destructor first and frees the block after it. The type and count bits survive: header
// 0x723, a float blend of 3 components on the heap, becomes 0x603. With the kind cleared, a second
// call does nothing.
void TParameterSlot::Release()
{
	// Constants and blends, nearly every value, are destroyed directly.
	switch (Kind()) {
	case EParamKind::Invalid:
		break;
	case EParamKind::Const:
		static_cast<TConstParam*>(const_cast<TParameterBase*>(ValidObject()))->~TConstParam();
		break;
	case EParamKind::Lerp:
		static_cast<TLerpParam*>(const_cast<TParameterBase*>(ValidObject()))->~TLerpParam();
		break;
	default:
		// The kind field has four bits but the table five rows, so kinds 5 to 15 destroy nothing.
		if (uint32_t(Kind()) < 5)
			g_ParameterKindOps[uint32_t(Kind())].destroy(Object());
	}
	if (OnHeap()) {
		MOR::GetStdAllocator()->Free(m_heap.pointer);
		m_heap = {nullptr, 0};
	}
	m_header &= ~(0xF0u | kParamHeapBit);
}

void TParameterSlot::Destroy()
{
	// The object must go first, as the marker overwrites its first bytes or part of the heap
	// pointer.
	Release();
	memcpy(m_inPlace, &kDestroyedMarker, 4);
}

const char* TParameterSlot::Reset(uint32_t header)
{
	Release();
	const uint32_t kind = uint32_t(ParamHeaderKind(header));
	// A header taken from another slot may carry that slot's heap bit; the size computed below
	// decides it anew for this one.
	header &= ~kParamHeapBit;
	if (kind == 0 || kind >= 5) {
		m_header = header & ~0xF0u;
		return nullptr;
	}
	const TParameterKindOps& ops = g_ParameterKindOps[kind];
	const size_t size = ops.size(header);
	void* storage = m_inPlace;
	if (size > kInPlaceSize) {
		storage = MOR::GetStdAllocator()->Alloc(size, 16);
		if (!storage) {
			m_header = header & ~0xF0u;
			return ErrParamAllocFailed;
		}
		// The constructors set only the object itself, so this is what makes the component words
		// and padding behind it start as zero.
		memset(storage, 0, size);
		m_heap = {storage, size};
		header |= kParamHeapBit;
	}
	m_header = header;
	ops.construct(storage, header);
	return nullptr;
}

TParameterSlot::TParameterSlot(const TParameterSlot& source)
{
	const uint32_t kind = uint32_t(source.Kind());
	if (kind == 0 || kind >= 5)
		return;
	void* storage = m_inPlace;
	if (source.OnHeap()) {
		// The source's block has the size its header asks for.
		const size_t size = source.m_heap.capacity;
		storage = MOR::GetStdAllocator()->Alloc(size, 16);
		if (!storage) {
			// A constructor has no error result, so a failed copy shows as kind Invalid, with type
			// and count kept.
			m_header = source.m_header & ~(0xF0u | kParamHeapBit);
			return;
		}
		m_heap = {storage, size};
		// A constant or a blend, nearly every value on the heap, is its
		// header's object followed by plain words: the object is made and
		// every byte after its header copied (the source's padding is zero
		// too), so the block needs no zero-filling first.
		const TParameterBase& from = *source.ValidObject();
		if (kind == uint32_t(EParamKind::Const) || kind == uint32_t(EParamKind::Lerp)) {
			TParameterBase* to = kind == uint32_t(EParamKind::Const)
									 ? static_cast<TParameterBase*>(new (storage) TConstParam(from.m_header))
									 : new (storage) TLerpParam(from.m_header);
			// The offset just past the header, normally 12. A blend of one component fills 32 + 8
			// = 40 bytes, so 28 are copied, times included, while the first 12 come from the
			// constructor.
			const size_t body = size_t(reinterpret_cast<const uint8_t*>(&from.m_header + 1) -
									   reinterpret_cast<const uint8_t*>(&from));
			memcpy(reinterpret_cast<uint8_t*>(to) + body, reinterpret_cast<const uint8_t*>(&from) + body, size - body);
			m_header = source.m_header;
			return;
		}
		memset(storage, 0, size);
	}
	g_ParameterKindOps[kind].copyConstruct(storage, *source.ValidObject());
	m_header = source.m_header;
}

const char* TParameterSlot::Assign(const TParameterSlot& source)
{
	// Reset would destroy the source before it is read.
	if (&source == this)
		return nullptr;
	const uint32_t kind = uint32_t(source.Kind());
	if (kind == 0 || kind >= 5) {
		Release();
		m_header = 0;
		return nullptr;
	}
	// The old value is gone once Reset runs, so a failure leaves this slot invalid, not unchanged.
	if (const char* error = Reset(source.m_header))
		return error;
	g_ParameterKindOps[kind].assign(*Object(), *source.Object());
	return nullptr;
}

TParameterSlot::TParameterSlot(TParameterSlot&& other) noexcept { *this = std::move(other); }

TParameterSlot& TParameterSlot::operator=(TParameterSlot&& other) noexcept
{
	if (&other == this)
		return *this;
	// The swap frees nothing: other now holds the old block and releases it when it is reset or
	// destroyed.
	if (OnHeap() && other.OnHeap()) {
		std::swap(m_header, other.m_header);
		std::swap(m_heap, other.m_heap);
		return *this;
	}
	Release();
	const uint32_t kind = uint32_t(other.Kind());
	if (kind == 0 || kind >= 5) {
		m_header = other.m_header & ~(0xF0u | kParamHeapBit);
	} else if (other.OnHeap()) {
		m_heap = other.m_heap;
		m_header = other.m_header;
		// The block has changed owner; with its header cleared as well, other will not free it.
		other.m_heap = {nullptr, 0};
		other.m_header = 0;
	} else {
		// An object held in place cannot be handed over by pointer, so it is copied here and the
		// one in other destroyed.
		g_ParameterKindOps[kind].copyConstruct(m_inPlace, *other.Object());
		m_header = other.m_header;
		other.Release();
		other.m_header = 0;
	}
	return *this;
}

// --- Maps ------------------------------------------------------------------------------------

const char* TParameterMap::Set(MOR::StrID id, EParamType type, std::span<const uint8_t> data, int32_t start,
							   int32_t duration)
{
	// Bytes beyond a multiple of four are dropped: 10 bytes store two components.
	const size_t n = data.size() / 4;
	if (n > kParamMaxCount)
		return ErrParamAllocFailed;
	const uint32_t count = uint32_t(n);
	const bool blend = duration > 0;
	TParameterSlot previous;
	TParameterSlot* slot = Find(id);
	if (slot && blend && slot->Object()->Type() == type && slot->Object()->Count() == count
		&& slot->Kind() != EParamKind::Invalid)
		if (const char* error = previous.Assign(*slot))
			return error;
	const uint32_t newHeader = MakeParamHeader(type, blend ? EParamKind::Lerp : EParamKind::Const, count);
	// Allocate before touching the stored value, so that a failure keeps it.
	TParameterSlot fresh;
	if (const char* error = fresh.Reset(newHeader))
		return error;
	TParameterBase* object = fresh.Object();
	if (!blend) {
		memcpy(static_cast<TConstParam*>(object)->Components(), data.data(), 4 * n);
	} else {
		auto* lerp = static_cast<TLerpParam*>(object);
		// A running blend continues from what it shows at start. If the old value goes from 0 to
		// 10 over times 1000 to 2000, a new target of 20 at start 1500 for 1000 blends from 5 to
		// 20 over 1500 to 2500. With no matching old value both ends are the data, so the value is
		// constant.
		if (previous.Kind() != EParamKind::Invalid && count >= 1)
			previous.Get(type, {reinterpret_cast<uint8_t*>(lerp->StartValues()), 4 * n}, start);
		else
			memcpy(lerp->StartValues(), data.data(), 4 * n);
		memcpy(lerp->EndValues(), data.data(), 4 * n);
		// The unsigned sum wraps where a signed overflow would be undefined.
		lerp->SetTimes(start, int32_t(uint32_t(start) + uint32_t(duration)));
	}
	// Only here can the id gain an entry, so the error returns above leave the map untouched.
	// Adding may move the slots, so the pointer slot must not be used from here on.
	FindOrAdd(id) = std::move(fresh);
	return nullptr;
}

void TParameterMap::CopyTo(TParameterMap& target) const
{
	if (&target == this)
		return;
	// The per-tick copy goes into an emptied set: the table is copied slot
	// for slot, without probing.
	if (target.m_entries.Empty()) {
		target.m_entries.CopyFrom(m_entries);
		return;
	}
	// Names may differ, so the table can still grow: sets of 10 and 8 reserve room for 10 but may
	// end with 18.
	target.m_entries.Reserve(std::max(target.m_entries.Size(), m_entries.Size()));
	// Slot assignment drops the error text, so an entry whose allocation fails ends up invalid in
	// target.
	for (const auto& [id, slot] : m_entries)
		target.m_entries[id] = slot;
}

} // namespace VEX
