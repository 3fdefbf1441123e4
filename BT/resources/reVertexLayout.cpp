/*
 * Computes where vertex attributes lie in memory and keeps one shared copy of each distinct
 * layout. A layout is built from attributes or read from a stream; its identity hash then picks a
 * chain of registered layouts, and a full comparison decides whether one of them is returned or a
 * new copy added. Matching takes two canonical layouts, moves the first one's attributes onto the
 * second one's positions, registers the outcome and caches it by pointer pair. Registration and
 * matching share the registry's lock and maps, and views turn a layout plus stream pointers into
 * attribute addresses.
 */
#include "BT/resources/reVertexLayout.h"

#include <climits>
#include <cstring>

#include "MOR/images/crDataFormat.h"

namespace BT {

namespace {
MOR::PersistentClassRegistration<VertexLayout> s_reVertexLayoutRegistration;

// Identity bytes of one attribute: name, format, stream, offset, flags.
constexpr size_t kAttrIdentityBytes = 17;
// Smallest stored attribute body: an empty name (its tag byte), a format id
// with an empty name, stream, offset and flags.
constexpr uint64_t kMinStoredAttrBytes = 1 + 8 + 4 + 4 + 1;

// Compares the same five fields that Hash writes. The two must change together, with
// kAttrIdentityBytes (4 * 4 + 1), or equal layouts could hash apart and be registered twice.
bool SameAttrIdentity(const VertexAttr& a, const VertexAttr& b)
{
	return a.name == b.name && a.format == b.format && a.stream == b.stream && a.offset == b.offset &&
		   a.flags == b.flags;
}

// Goes through memcpy because the 17-byte records leave later values unaligned in the buffer.
uint8_t* PutHashU32(uint8_t* at, uint32_t value)
{
	memcpy(at, &value, 4); // streams are little-endian (crPersist.h)
	return at + 4;
}
} // namespace

uint32_t VertexFormatBytes(uint32_t format)
{
	return uint32_t(MOR::GetDataFormatInfo(format).m_bits) / 8;
}

uint32_t VertexFormatChannelBytes(uint32_t format)
{
	const MOR::TDataFormatInfo& info = MOR::GetDataFormatInfo(format);
	return info.m_channels > 0 ? uint32_t(info.m_bits) / 8 / uint32_t(info.m_channels) : 0;
}

VertexLayout::VertexLayout(MOR::StrID name, const VertexAttr* attrs, uint32_t count) : m_name(name)
{
	m_attrs.resize(count);
	std::copy(attrs, attrs + count, m_attrs.begin());
	ComputeStrides();
}

void VertexLayout::ComputeStrides()
{
	uint32_t streams = 0;
	for (const VertexAttr& a : m_attrs)
		streams = std::max(streams, a.stream + 1);
	// Shrinking to zero first makes every stride start at 0 again; a plain resize would keep old
	// values, and unplaced attributes would land after them.
	m_strides.resize(0);
	m_strides.resize(streams);
	for (VertexAttr& a : m_attrs) {
		int32_t& stride = m_strides[a.stream];
		// Runs in attribute order: unplaced attributes of 12 and 4 bytes in one stream get offsets
		// 0 and 12, and the stride ends at 16.
		if (a.offset < 0)
			a.offset = stride;
		// Far offsets from code saturate rather than overflow.
		const int64_t end = int64_t(a.offset) + VertexFormatBytes(a.format);
		stride = int32_t(std::max<int64_t>(stride, std::min<int64_t>(end, INT32_MAX)));
	}
}

uint32_t VertexLayout::HeadOf(uint32_t i) const
{
	// The condition tests j before decrementing it, so the unsigned index visits i down to 0
	// without wrapping.
	for (uint32_t j = i + 1; j-- > 0;)
		if (!(m_attrs[j].flags & kVertexAttrFoldWithPrevious))
			return j;
	return i; // a leading continuation heads its own element
}

// A 12-byte head with 4-byte channels and one 4-byte continuation gives 16 / 4 = 4 channels.
// Counting starts at i even when i is itself a continuation.
int VertexLayout::GetElementChannels(uint32_t i) const
{
	uint32_t bytes = VertexFormatBytes(m_attrs[i].format);
	for (uint32_t j = i + 1; j < m_attrs.size() && (m_attrs[j].flags & kVertexAttrFoldWithPrevious); ++j)
		bytes += VertexFormatBytes(m_attrs[j].format);
	const uint32_t channelBytes = VertexFormatChannelBytes(m_attrs[i].format);
	return channelBytes ? int(bytes / channelBytes) : 0;
}

void VertexLayout::Hash(MOR::HashXXH64& hasher) const
{
	// Gathered into one buffer per run of attributes: one update per run
	// rather than five per attribute.
	uint8_t buffer[8 + 16 * kAttrIdentityBytes];
	const uint64_t count = m_attrs.size();
	memcpy(buffer, &count, 8);
	uint8_t* at = buffer + 8;
	for (const VertexAttr& a : m_attrs) {
		// The buffer holds the count and 16 attributes, so the seventeenth triggers the first
		// flush. XXH64 digests depend on the bytes and not on how updates split them.
		if (at + kAttrIdentityBytes > buffer + sizeof buffer) {
			hasher.Update(buffer, size_t(at - buffer));
			at = buffer;
		}
		at = PutHashU32(at, a.name.m_id);
		at = PutHashU32(at, a.format);
		at = PutHashU32(at, a.stream);
		at = PutHashU32(at, uint32_t(a.offset));
		*at++ = a.flags;
	}
	hasher.Update(buffer, size_t(at - buffer));
	hasher.Update(m_strides.data(), size_t(m_strides.size()) * 4);
}

uint64_t VertexLayout::Hash() const
{
	MOR::HashXXH64 hasher;
	Hash(hasher);
	return hasher.Digest();
}

bool operator==(const VertexLayout& a, const VertexLayout& b)
{
	if (a.m_attrs.size() != b.m_attrs.size() || a.m_strides.size() != b.m_strides.size())
		return false;
	for (uint32_t i = 0; i < a.m_attrs.size(); ++i)
		if (!SameAttrIdentity(a.m_attrs[i], b.m_attrs[i]))
			return false;
	// Relies on the size check above, since this form of std::equal takes no end for the second
	// range.
	return std::equal(a.m_strides.begin(), a.m_strides.end(), b.m_strides.begin());
}

const char* VertexLayout::Persist(MOR::PersistWriteStream& s)
{
	if (const char* error = s.WriteStrID(m_name))
		return error;
	if (const char* error = s.Write(m_attrs.size()))
		return error;
	for (VertexAttr& a : m_attrs)
		if (const char* error = a.Persist(s))
			return error;
	if (const char* error = s.Write(m_strides.size()))
		return error;
	return m_strides.empty() ? nullptr : s.WriteBytes(m_strides.data(), size_t(m_strides.size()) * 4);
}

const char* VertexLayout::Persist(MOR::PersistReadStream& s)
{
	if (const char* error = s.ReadStrID(m_name))
		return error;
	uint32_t count = 0;
	if (const char* error = s.Read(count))
		return error;
	// The count is checked before m_attrs is resized to it, so a bad count fails ahead of the
	// allocation.
	if (const char* error = s.CheckCount(count, kMinStoredAttrBytes))
		return error;
	m_attrs.resize(0);
	m_attrs.resize(count);
	for (VertexAttr& a : m_attrs)
		if (const char* error = a.Persist(s))
			return error;
	if (const char* error = s.Read(count))
		return error;
	if (const char* error = s.CheckCount(count, 4))
		return error;
	// Callers hand views one pointer per stream, kMaxVertexStreams at most.
	if (count > kMaxVertexStreams)
		return s.FailFormat();
	m_strides.resize(count);
	if (count)
		if (const char* error = s.ReadBytes(m_strides.data(), size_t(count) * 4))
			return error;
	// Views address attributes through these numbers: a stored layout is
	// checked before anything reads vertices through it.
	for (const VertexAttr& a : m_attrs) {
		// Offset -1 passes, as it marks an unplaced attribute, and the range check below skips it.
		if (a.stream >= kMaxVertexStreams || a.stream >= m_strides.size() || a.offset < -1)
			return s.FailFormat();
		// The sum is taken in 64 bits so that a huge offset cannot wrap. Ending exactly at the
		// stride is accepted: offset 12 with 4 bytes fits a stride of 16.
		if (a.offset >= 0 && int64_t(a.offset) + VertexFormatBytes(a.format) > m_strides[a.stream])
			return s.FailFormat();
	}
	return nullptr;
}

// Reads one pointer from streams per stride of the layout, so the array must have at least that
// many; with a null layout it is not read.
VertexView::VertexView(const VertexLayout* layout, uint8_t* const* streams)
{
	SetLayout(layout);
	for (uint32_t s = 0; s < m_streams.size(); ++s)
		m_streams[s] = streams[s];
}

void VertexView::SetLayout(const VertexLayout* layout)
{
	m_layout = layout;
	m_streams.resize(layout ? layout->m_strides.size() : 0);
}

uint8_t* VertexView::AttrBytes(uint32_t attr, uint32_t vertex) const
{
	const VertexAttr& a = m_layout->m_attrs[attr];
	// Widened before multiplying, as a large mesh can pass 32 bits. Vertex 10 with stride 32 and
	// offset 12 lies 332 bytes into its stream.
	return m_streams[a.stream] + size_t(vertex) * size_t(m_layout->m_strides[a.stream]) + size_t(a.offset);
}

size_t VertexView::AttrStride(uint32_t attr) const
{
	return size_t(m_layout->m_strides[m_layout->m_attrs[attr].stream]);
}

struct VertexLayoutRegistry::CanonicalLayout {
	VertexLayout layout;
	CanonicalLayout* next = nullptr; // another layout of the same hash
};

uint64_t VertexLayoutRegistry::LayoutPairHash::operator()(const LayoutPair& key) const
{
	const uintptr_t values[2] = {uintptr_t(key.a), uintptr_t(key.b)};
	return MOR::HashXXH64::Of(values, sizeof values);
}

VertexLayoutRegistry::VertexLayoutRegistry()
	: m_pos("pos"), m_instance("instance"), m_same("#same")
{
	BuildVertexConverterTable(m_converters, m_groupingRules);
}

VertexLayoutRegistry::~VertexLayoutRegistry() = default;

const VertexLayout* VertexLayoutRegistry::Register(const VertexLayout& layout)
{
	// Hashed before locking, so other threads do not wait for it.
	const uint64_t hash = layout.Hash();
	std::lock_guard guard(m_lock);
	return RegisterLocked(layout, hash);
}

// The caller must hold m_lock. Equality ignores names, so the first layout registered keeps its
// name for later equal ones.
const VertexLayout* VertexLayoutRegistry::RegisterLocked(const VertexLayout& layout, uint64_t hash)
{
	// A new hash gets a null entry here, which makes the loop below a no-op and the added layout
	// the chain's end.
	CanonicalLayout** slot = &m_canonical[hash];
	for (CanonicalLayout* c = *slot; c; c = c->next)
		if (c->layout == layout)
			return &c->layout;
	auto added = std::make_unique<CanonicalLayout>();
	added->layout = layout;
	added->next = *slot;
	*slot = added.get();
	// The vector may reallocate, but that moves only the owning pointers; the layouts stay put,
	// and so do the addresses handed out.
	m_owned.push_back(std::move(added));
	return &m_owned.back()->layout;
}

const VertexLayout* VertexLayoutRegistry::MatchLayout(const VertexLayout* a, const VertexLayout* b)
{
	std::lock_guard guard(m_lock);
	// Find returns a pointer to the stored value, so a cached null (no fit) differs from a pair
	// not seen yet.
	if (const VertexLayout* const* cached = m_matches.Find({a, b}))
		return *cached;
	m_matchesComputed.fetch_add(1, std::memory_order_relaxed);

	// For each head of a, the first attribute of b of its name.
	TInlineVector<int32_t, 16> found;
	found.resize(a->m_attrs.size());
	bool fits = true;
	for (uint32_t i = 0; i < a->m_attrs.size() && fits; ++i) {
		// Continuations need no counterpart in b; they move with their head below.
		if (a->HeadOf(i) != i)
			continue;
		const VertexAttr& x = a->m_attrs[i];
		found[i] = -1;
		for (uint32_t j = 0; j < b->m_attrs.size() && found[i] < 0; ++j)
			if (b->m_attrs[j].name == x.name)
				found[i] = int32_t(j);
		if (found[i] < 0) {
			fits = false;
			break;
		}
		const VertexAttr& y = b->m_attrs[uint32_t(found[i])];
		// Three float channels fit over a mesh element of four, but not four over three.
		fits = VertexFormatChannelBytes(x.format) == VertexFormatChannelBytes(y.format) &&
			   MOR::GetDataFormatInfo(x.format).m_kind == MOR::GetDataFormatInfo(y.format).m_kind &&
			   a->GetElementChannels(i) <= b->GetElementChannels(uint32_t(found[i]));
	}

	const VertexLayout* result = nullptr;
	if (fits) {
		// The constructor also places any unplaced attribute, so the offsets saved below are real
		// positions.
		VertexLayout placed(MOR::StrID(), a->m_attrs.data(), a->m_attrs.size());
		// Offsets within the element are taken before any head moves.
		TInlineVector<int32_t, 16> offsets;
		offsets.resize(placed.m_attrs.size());
		for (uint32_t i = 0; i < placed.m_attrs.size(); ++i)
			offsets[i] = placed.m_attrs[i].offset;
		uint32_t streams = 0;
		for (uint32_t i = 0; i < placed.m_attrs.size(); ++i) {
			const uint32_t h = placed.HeadOf(i);
			const VertexAttr& y = b->m_attrs[uint32_t(found[h])];
			VertexAttr& z = placed.m_attrs[i];
			z.stream = y.stream;
			// Keeps the distance from the head: with the head at 16, a continuation at 28 and the
			// mesh attribute at 40, the result is 28 + 40 - 16 = 52.
			z.offset = int32_t(int64_t(offsets[i]) + y.offset - offsets[h]);
			// The continuation bit stays a's, since it defines a's elements; the other flags come
			// from the mesh attribute.
			z.flags = uint8_t((z.flags & kVertexAttrFoldWithPrevious) | (y.flags & ~kVertexAttrFoldWithPrevious));
			streams = std::max(streams, z.stream + 1);
		}
		streams = std::min(streams, b->m_strides.size());
		// The mesh's strides replace the computed ones, because stepping from vertex to vertex
		// must follow the mesh's data.
		placed.m_strides.resize(streams);
		std::copy(b->m_strides.begin(), b->m_strides.begin() + streams, placed.m_strides.begin());
		result = RegisterLocked(placed, placed.Hash());
	}
	m_matches.Insert({a, b}, result);
	return result;
}

VertexLayoutRegistry& GetVertexLayoutRegistry()
{
	// C++ initialises a local static once, even when several threads make the first call together.
	static VertexLayoutRegistry registry;
	return registry;
}

} // namespace BT
