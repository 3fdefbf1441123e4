// Vertex layouts: where each attribute of one vertex lies (name, data format,
// stream and byte offset) and how many bytes one vertex takes in each stream.
// Layouts are values compared by content. One registry keeps a single
// canonical copy of every distinct layout, so code holds canonical layouts by
// plain pointer and asks "same layout?" by comparing pointers; it also places
// a shader's inputs over a mesh's layout (MatchLayout), derives a layout's
// packed and unpacked variants and converts vertex data between layouts
// (reVertexFormat.h).
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "BT/resources/reVertexAttr.h"
#include "BT/resources/reVertexFormat.h"
#include "MOR/core/crFlatHashMap.h"
#include "MOR/core/crHash.h"

namespace BT {

// Up to N elements inside the object, all of them on the heap beyond, so
// typical layouts are built, copied and read without allocating.
template <class T, uint32_t N>
class TInlineVector {
public:
	uint32_t size() const { return m_size; }
	bool empty() const { return m_size == 0; }
	T* data() { return m_size <= N ? m_inline : m_heap.data(); }
	const T* data() const { return m_size <= N ? m_inline : m_heap.data(); }
	T& operator[](uint32_t i) { return data()[i]; }
	const T& operator[](uint32_t i) const { return data()[i]; }
	T* begin() { return data(); }
	T* end() { return data() + m_size; }
	const T* begin() const { return data(); }
	const T* end() const { return data() + m_size; }

	// New elements are value-initialised.
	void resize(uint32_t n)
	{
		if (n > N) {
			if (m_size <= N)
				m_heap.assign(m_inline, m_inline + m_size);
			m_heap.resize(n);
		} else if (m_size > N) {
			std::copy(m_heap.begin(), m_heap.begin() + n, m_inline);
			m_heap.clear();
		} else {
			for (uint32_t i = m_size; i < n; ++i)
				m_inline[i] = T();
		}
		m_size = n;
	}
	void push_back(const T& value)
	{
		const T copy = value; // value may live in this vector
		resize(m_size + 1);
		data()[m_size - 1] = copy;
	}
	void insert(uint32_t at, const T& value)
	{
		const T copy = value;
		resize(m_size + 1);
		T* d = data();
		std::move_backward(d + at, d + m_size - 1, d + m_size);
		d[at] = copy;
	}
	void erase(uint32_t at)
	{
		T* d = data();
		std::move(d + at + 1, d + m_size, d + at);
		resize(m_size - 1);
	}

private:
	T m_inline[N] = {};
	std::vector<T> m_heap;
	uint32_t m_size = 0;
};

// Sizes of an attribute's format: its bytes (bits / 8) and the bytes of one
// channel (0 for formats without channels).
uint32_t VertexFormatBytes(uint32_t format);
uint32_t VertexFormatChannelBytes(uint32_t format);

// Stored as the body below, with no tag or length of its own, wherever a
// containing format embeds it: name (string id), u32 attribute count, the
// attribute bodies ('VxAt'), u32 stride count, the strides as int32.
class VertexLayout : public MOR::IPersistent {
public:
	static constexpr uint32_t PersistID = 0x56784C79; // 'VxLy'

	// The order matters: it is the order of hashing, placement and elements.
	TInlineVector<VertexAttr, 16> m_attrs;
	// One per stream: the bytes of one vertex in that stream.
	TInlineVector<int32_t, kMaxVertexStreams> m_strides;
	// Kept from files; not part of the layout's identity.
	MOR::StrID m_name;

	VertexLayout() = default;
	// Copies the attributes in order, then places them (ComputeStrides).
	VertexLayout(MOR::StrID name, const VertexAttr* attrs, uint32_t count);

	// Gives each unplaced attribute (offset -1) the current end of its
	// stream, and makes every stride cover its stream's farthest attribute.
	// There are 1 + the largest stream of the attributes.
	void ComputeStrides();
	// The index of attribute i's head: i itself, or the nearest attribute
	// before it that is not a continuation.
	uint32_t HeadOf(uint32_t i) const;
	// The channels of the element headed by attribute i: the bytes of i and
	// of the continuations after it, over i's bytes per channel.
	int GetElementChannels(uint32_t i) const;

	// The identity bytes: u64 count, per attribute name, format, stream,
	// offset (4 bytes each) and flags (1), then the strides.
	void Hash(MOR::HashXXH64& hasher) const;
	uint64_t Hash() const;
	// Equal attributes in the same order and equal strides; names aside.
	friend bool operator==(const VertexLayout& a, const VertexLayout& b);

	// Reading fails with "Invalid Format" when an attribute's stream is not
	// 0-15 or below the stride count, its offset is below -1, or it reaches
	// past its stream's stride. Reading neither places nor registers.
	const char* Persist(MOR::PersistWriteStream& stream) override;
	const char* Persist(MOR::PersistReadStream& stream) override;
	uint32_t GetPersistID() const override { return PersistID; }
};

// A layout over memory: the bytes of attribute a of vertex v start at
// m_streams[a.stream] + v * stride + a.offset. When all streams lie in one
// block, stream s starts after the vertices of the streams before it.
struct VertexView {
	const VertexLayout* m_layout = nullptr;
	TInlineVector<uint8_t*, kMaxVertexStreams> m_streams;

	VertexView() = default;
	VertexView(const VertexLayout* layout, uint8_t* const* streams);
	// Sizes m_streams to the layout's streams; new entries are null.
	void SetLayout(const VertexLayout* layout);
	uint8_t* AttrBytes(uint32_t attr, uint32_t vertex) const;
	size_t AttrStride(uint32_t attr) const;
};

// The layouts of the render resources, as shader programs see them.
class IVertexLayoutRegistry {
public:
	virtual ~IVertexLayoutRegistry() = default;
	// The canonical layout equal to layout (which is not kept).
	virtual const VertexLayout* Register(const VertexLayout& layout) = 0;
	// The program's layout placed over a key's (mesh) layout; null when the
	// two do not fit.
	virtual const VertexLayout* Combine(const VertexLayout*, const VertexLayout*) { return nullptr; }
};

// Every operation may run on any thread. Canonical layouts are never changed
// or freed before the registry, so their pointers stay valid.
class VertexLayoutRegistry final : public IVertexLayoutRegistry {
public:
	VertexLayoutRegistry();
	~VertexLayoutRegistry() override;
	VertexLayoutRegistry(const VertexLayoutRegistry&) = delete;
	VertexLayoutRegistry& operator=(const VertexLayoutRegistry&) = delete;

	const VertexLayout* Register(const VertexLayout& layout) override;
	// Places the attributes of a (a shader's inputs) where b (a mesh) has
	// them: each head of a needs an attribute of b of its name with the same
	// bytes per channel and number kind and an element at least as wide.
	// Results, null included, are cached per pointer pair. a and b are
	// canonical.
	const VertexLayout* MatchLayout(const VertexLayout* a, const VertexLayout* b);
	const VertexLayout* Combine(const VertexLayout* program, const VertexLayout* key) override
	{
		return MatchLayout(program, key);
	}

	// The canonical unpacked or packed variant of layout. A layout counts as
	// unpacked when its first "pos" has 4 bytes per channel or it has none.
	const VertexLayout* GetVariant(const VertexLayout& layout, EVertexPacking packing);
	// Converts count vertices from src (one base address per stream) into dst,
	// vertex i to vertex i. A destination attribute that no converter makes
	// is zeroed; unplaced attributes (offset -1) are left alone and never read.
	void ConvertVertices(const VertexLayout& src, const uint8_t* const* srcStreams, const VertexLayout& dst,
						 uint8_t* const* dstStreams, uint32_t count, const VertexQuantization& q) const;
	// One step per destination attribute, in its order (ConvertVertices' plan).
	void BuildConversionPlan(const VertexLayout& src, const VertexLayout& dst,
							 TInlineVector<VertexConversionStep, 16>& plan) const;

	// Matches computed rather than found in the cache.
	uint64_t MatchesComputed() const { return m_matchesComputed.load(std::memory_order_relaxed); }

private:
	struct CanonicalLayout;
	struct LayoutPair {
		const VertexLayout* a;
		const VertexLayout* b;
	};
	struct LayoutPairHash {
		uint64_t operator()(const LayoutPair& key) const;
	};
	struct IdentityHash {
		uint64_t operator()(uint64_t hash) const { return hash; }
	};

	const VertexLayout* RegisterLocked(const VertexLayout& layout, uint64_t hash);
	bool ConverterPasses(const VertexConverter& c, bool pack, const VertexLayout& src, const VertexAttr& wanted,
						 VertexConversionStep* step) const;
	void SelectConverters(const VertexLayout& from, bool pack, VertexLayout& out) const;

	std::recursive_mutex m_lock; // MatchLayout registers while holding it
	MOR::FlatHashMap<uint64_t, CanonicalLayout*, IdentityHash> m_canonical;
	std::vector<std::unique_ptr<CanonicalLayout>> m_owned;
	MOR::FlatHashMap<LayoutPair, const VertexLayout*, LayoutPairHash> m_matches;
	std::atomic<uint64_t> m_matchesComputed{0};

	// Fixed once built: the converter table in tie-breaking order, its
	// grouping rules and the names the algorithms look for.
	std::vector<VertexConverter> m_converters;
	std::vector<VertexGroupingRule> m_groupingRules;
	MOR::StrID m_pos, m_instance, m_same;
};

// The process's registry, created on first use.
VertexLayoutRegistry& GetVertexLayoutRegistry();

} // namespace BT
