// The broad phase of the collision world: a hashed octree over the world box
// in which every registered collider sits in exactly one node, the smallest
// cell that holds its bounds. A node keeps its colliders in a chained list of
// 64-byte chunks, seven 32-bit collider references with their collision masks
// per chunk, and each link of the list carries the union of the masks behind
// it, so a query can leave a list as soon as nothing further on can match.
//
// Chunks and colliders live in the object pool and are named by their offset
// from its base (0 none), which is what fits seven of them in a cache line.
// Each chunk block is followed by the bounds of its entries, by axis, so that
// a query passes over the entries it misses without reading their colliders
// (scattered through the pool: a cache miss each).
// Chunks come from one process-wide CollisionChunkPool. Changes (insert,
// remove, compact, clear) run under the world's lock held exclusively; the
// query walk only reads and may run on several threads at once.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/memory/crFatVector.h"
#include "VEX/collision/geCollision.h"
#include "VEX/collision/geCollisionTree.h"

namespace VEX {

// 64-byte blocks carved from 64 KB slabs of the object pool, each block
// followed by a 192-byte side record that only the block's holder uses; slabs
// are never returned. The free blocks form a queue whose bookkeeping lives in free
// blocks themselves: an index block holds up to 15 references of free blocks
// and, in its last word, the reference of the next index block. No lock of its
// own: only holders of a world's exclusive lock use it.
class CollisionChunkPool {
public:
	static constexpr uint32_t kBlockSize = 64;
	static constexpr uint32_t kSideSize = 192;
	static constexpr uint32_t kBlockStride = kBlockSize + kSideSize;
	static constexpr uint32_t kSlabBlocks = 256;
	// Below this many free blocks the next allocation takes a new slab.
	static constexpr uint32_t kRefillBelow = 128;

	// The process-wide pool.
	static CollisionChunkPool& Instance();

	CollisionChunkPool() = default;
	CollisionChunkPool(const CollisionChunkPool&) = delete;
	CollisionChunkPool& operator=(const CollisionChunkPool&) = delete;

	// A zeroed block (its side record is left as it was); null when the
	// object pool cannot supply a slab.
	void* Alloc();
	static void* SideOf(void* block) { return static_cast<char*>(block) + kBlockSize; }
	// Puts a block back; false (the block is lost, not corrupted) when the
	// queue needed a new index block and none could be had.
	bool Free(void* block);

	uint32_t FreeBlocks() const { return m_free; }
	uint32_t TotalBlocks() const { return m_total; }

private:
	bool Refill();
	uint32_t* Words(uint32_t ref) const;

	uint32_t m_head = 0;      // index block read next
	uint32_t m_headSlot = 15; // next slot to read there; 15: the block itself
	uint32_t m_tail = 0;      // index block written next
	uint32_t m_tailFree = 0;  // slots still free there (written from 0 up)
	uint32_t m_free = 0, m_total = 0;
	std::vector<uint32_t> m_slabs;
};

class CollisionOctree {
public:
	// The (first, union) pair of a node and the (next, later union) pair of a
	// chunk have one shape; list operations treat them alike.
	struct Link {
		uint32_t m_first = 0; // reference of the first chunk, 0 none
		uint32_t m_union = 0; // OR of the masks of every entry from there on
	};
	// A chunk's side record: lane i bounds entry i (lane 7 unused), grown by
	// kBoundsMargin (and 1e-5 of the coordinate) so that a narrow test's
	// rounding never reaches past them.
	// Only lanes of non-zero entries mean anything.
	struct EntryBounds {
		float m_min[3][8];
		float m_max[3][8];
	};
	static_assert(sizeof(EntryBounds) == CollisionChunkPool::kSideSize);
	struct ChunkSummary {
		uint32_t m_ref;  // the chunk
		uint32_t m_mask; // OR of its entries' masks
	};
	// Chunk j of block b is lane j: the union of its entries' bounds.
	struct ChunkBoxes {
		float m_min[3][4];
		float m_max[3][4];
	};
	// Four chunks of the list (empty lanes: mask 0, boxes +inf to -inf) in
	// two cache lines: the masks a query reads first, then the boxes.
	struct alignas(64) ChunkGroup {
		ChunkSummary m_chunks[4];
		ChunkBoxes m_boxes;
	};
	static_assert(sizeof(ChunkGroup) == 128);
	// The summary of a node's list: its chunks four to a group.
	class ListSummary {
	public:
		ListSummary() = default;
		~ListSummary() { Reset(0); }
		ListSummary(const ListSummary&) = delete;
		ListSummary& operator=(const ListSummary&) = delete;

		// Room for chunks chunks, uninitialised; 0 frees the block.
		void Reset(size_t chunks);
		size_t Count() const { return m_count; }
		ChunkGroup* Groups() const { return static_cast<ChunkGroup*>(m_block); }
		ChunkSummary& Chunk(size_t j) const { return Groups()[j / 4].m_chunks[j % 4]; }

	private:
		static size_t GroupCount(size_t chunks) { return (chunks + 3) / 4; }
		void* m_block = nullptr;
		uint32_t m_count = 0, m_capacity = 0; // chunks; bytes of the block
	};
	// Cache-line aligned, what a query reads first on the first line and the
	// children on the second.
	struct alignas(64) Node {
		Link m_list;
		uint8_t m_children = 0; // bit o: the child of octant o exists
		// Holds the boxes of every collider the list has held: colliders
		// that straddle a split plane gather in thin slabs of their cell,
		// and a query whose shapes miss the slab skips the list.
		AABB m_content;
		// The list's chunks in list order with their masks and the boxes of
		// their entries (kept while an entry leaves), four chunks to a
		// group: a one-shape query tests these side by side and reads only
		// the entry bounds of the chunks it may meet, where the slabs of
		// colliders across the split planes of a high node give long lists
		// of far-flung entries.
		ListSummary m_summary;
		// The child of octant o where bit o is set: the query walk descends
		// without a look-up in the map.
		Node* m_kids[8] = {};
	};
	static_assert(sizeof(Node) == 128);
	struct Chunk {
		uint32_t m_entries[7]; // collider references, filled from slot 6 down; 0 free
		uint32_t m_masks[7];   // the entry's mask; 0 for a free slot
		Link m_rest;           // the next chunk and the union of everything after this one
	};
	static_assert(sizeof(Chunk) == CollisionChunkPool::kBlockSize);
	static constexpr float kBoundsMargin = 1e-3f;
	// The bounds of an entry inserted without a box: everything.
	static AABB Unbounded() { return {glm::vec3(-kInf), glm::vec3(kInf)}; }

	static constexpr int kSlots = 7;

	// Empty; Setup gives it its box.
	CollisionOctree() = default;
	~CollisionOctree() { Clear(); }
	CollisionOctree(const CollisionOctree&) = delete;
	CollisionOctree& operator=(const CollisionOctree&) = delete;

	// The world box (each max raised to at least min + 0.001) and the depth:
	// floor(log2) of the least ratio of box size to cell size over the axes.
	void Setup(const AABB& box, const glm::vec3& cellSize);

	const AABB& GetWorldBox() const { return m_worldBox; }
	// The world box grown by every collider box registered since the last
	// Clear: colliders may reach past the world box (below the ground plane,
	// beyond the map's edges), and queries look for them there.
	const AABB& GetReach() const { return m_reach; }
	void Reach(const AABB& box);
	int GetDepth() const { return m_depth; }
	bool Empty() const { return m_nodes.Empty(); }
	size_t NodeCount() const { return m_nodes.Size(); }

	// 0 outside the world box, 1 for the root, else the deepest cell that
	// holds the box.
	uint32_t GetCellCode(const AABB& box) const { return VEX::GetCellCode(m_worldBox, m_depth, box); }
	// With create, a missing node and its missing ancestors are made.
	Node* FindNode(uint32_t code, bool create);
	const Node* FindNode(uint32_t code) const { return m_nodes.Find(code); }

	// Adds the collider reference with its mask and bounds; false when no
	// chunk could be had (the list is unchanged).
	bool InsertEntry(Node& node, uint32_t collider, uint32_t mask, const AABB& bounds = Unbounded());
	// The collider moved within its cell: its entry takes the new bounds, the
	// node's content grows by them.
	void UpdateEntryBounds(Node& node, uint32_t collider, const AABB& bounds);
	// Replaces the collider's entry in the list from link on by replacement
	// (0 removes it); chunks left without any mask go back to the pool.
	// Returns the free slots of the list from link on.
	int RemoveEntry(Link& link, uint32_t collider, uint32_t replacement, uint32_t mask);
	// Repacks a list with freeSlots free slots so that only its first chunk
	// has holes (at its front). Leaves the list as it was when chunks run out.
	void CompactList(Node& node, int freeSlots);
	// Removes the collider from node code's list, compacting it when 14 or
	// more slots are free.
	void Unregister(uint32_t code, uint32_t collider, uint32_t mask);

	// Every registered owner (colliders with a non-zero mask), once each.
	void CollectOwners(std::vector<GameObject*>& owners) const;
	// Deletes every node and returns their chunks to the pool.
	void Clear();

	// Calls fn(collider, mask) for every entry of the node's list.
	template <class Fn>
	static void ForEachEntry(const Link& list, Fn&& fn)
	{
		for (uint32_t ref = list.m_first; ref;) {
			const Chunk* chunk = ChunkAt(ref);
			for (int i = 0; i < kSlots; ++i)
				if (chunk->m_entries[i])
					fn(chunk->m_entries[i], chunk->m_masks[i]);
			ref = chunk->m_rest.m_first;
		}
	}
	static Chunk* ChunkAt(uint32_t ref);
	static EntryBounds* BoundsOf(const Chunk* chunk)
	{
		return static_cast<EntryBounds*>(CollisionChunkPool::SideOf(const_cast<Chunk*>(chunk)));
	}

private:
	void CollectOwners(std::vector<GameObject*>& owners, uint32_t code) const;
	// The summary of the node's list anew from the list.
	static void Summarize(Node& node);
	// Chunk j of the summary takes in the mask and the bounds.
	static void ExtendSummary(Node& node, size_t j, uint32_t mask, const EntryBounds& side, int lane);

	AABB m_worldBox;
	AABB m_reach;
	int32_t m_depth = 0;
	CellCodeMap<Node> m_nodes;
};

} // namespace VEX
