/*
 * Maintains the collider lists of a hashed octree and the pool of blocks that the lists are
 * chained from. Inserting fills the front chunk or puts a new one before it; removing clears a
 * slot, rebuilds the unions back to the node and may repack the list. Each node also has a summary
 * of its chunks' masks and boxes, which has to be rebuilt whenever chunks come, go or change
 * order, since it names them by position. Setup has to come before cell codes are computed,
 * because they depend on the world box and the depth.
 */
#include "VEX/collision/geCollisionOctree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_set>

#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geObject.h"

namespace VEX {

// --- Chunk pool ----------------------------------------------------------------------------

CollisionChunkPool& CollisionChunkPool::Instance()
{
	static CollisionChunkPool pool;
	return pool;
}

uint32_t* CollisionChunkPool::Words(uint32_t ref) const { return ObjectArena::FromOffset<uint32_t>(ref); }

// Takes one slab and queues its blocks at the read end, so they are handed out before the blocks
// already waiting.
bool CollisionChunkPool::Refill()
{
	// Aligned by hand inside a larger block: an aligned request would leave its
	// padding as a small free fragment beside a slab that is never freed.
	constexpr size_t kPadding = kBlockSize - 8; // pool blocks are 8-aligned
	char* raw = static_cast<char*>(MOR::ObjectPoolAlloc(kBlockStride * kSlabBlocks + kPadding, 8));
	if (!raw)
		return false;
	// Rounds up to the next multiple of 64. An address 8 past such a multiple moves by 56, which
	// is the whole padding, and an aligned one does not move.
	char* slab = raw + (-reinterpret_cast<uintptr_t>(raw) & (kBlockSize - 1));
	std::memset(slab, 0, kBlockStride * kSlabBlocks);
	const uint32_t first = ObjectArena::ToOffset(slab);
	m_slabs.push_back(first);
	m_free += kSlabBlocks;
	m_total += kSlabBlocks;
	for (uint32_t i = 0; i < kSlabBlocks; ++i) {
		const uint32_t block = first + i * kBlockStride;
		// Slots in front of the read position have been consumed and can be refilled downwards.
		// From an empty pool, the first block becomes an index block, the next 15 fill its slots
		// 14 to 0, and the 17th becomes the new head linking to the first.
		if (m_head && m_headSlot > 0) {
			Words(m_head)[--m_headSlot] = block;
		} else {
			// The block becomes the read end's index block, in front of the old one.
			Words(block)[15] = m_head;
			m_head = block;
			m_headSlot = 15;
		}
	}
	// On the first slab the first block ends the chain and its slots are all filled, so the write
	// end starts there with no room and the next Free links a new index block.
	if (!m_tail) {
		m_tail = first;
		m_tailFree = 0;
	}
	return true;
}

void* CollisionChunkPool::Alloc()
{
	// A failed refill matters just when no block is left; until then the remaining ones are still
	// handed out.
	if (m_free < kRefillBelow && !Refill() && m_free == 0)
		return nullptr;
	uint32_t block;
	if (m_headSlot < 15) {
		block = Words(m_head)[m_headSlot++];
	} else {
		// Once its 15 references are used up, the index block itself is handed out. Its link must
		// be read first, as the block is zeroed below.
		block = m_head;
		m_head = Words(block)[15];
		m_headSlot = 0;
	}
	--m_free;
	uint32_t* words = Words(block);
	std::memset(words, 0, kBlockSize);
	return words;
}

bool CollisionChunkPool::Free(void* block)
{
	if (m_tailFree == 0) {
		// The written-out tail links to a fresh index block.
		uint32_t* index = static_cast<uint32_t*>(Alloc());
		if (!index)
			return false;
		// Alloc counted the index block as taken, but it stays in the queue and will be handed out
		// in its turn, so it counts as free.
		++m_free;
		const uint32_t ref = ObjectArena::ToOffset(index);
		Words(m_tail)[15] = ref;
		m_tail = ref;
		m_tailFree = 15;
	}
	++m_free;
	// Slots fill from 0 up: 15 left writes slot 0, 14 left writes slot 1. Word 15 stays reserved
	// for the link.
	Words(m_tail)[15 - m_tailFree--] = ObjectArena::ToOffset(block);
	return true;
}

// --- Octree --------------------------------------------------------------------------------

CollisionOctree::Chunk* CollisionOctree::ChunkAt(uint32_t ref) { return ObjectArena::FromOffset<Chunk>(ref); }

void CollisionOctree::Setup(const AABB& box, const glm::vec3& cellSize)
{
	// Existing nodes go first, since their codes mean other cells under a new box or depth.
	Clear();
	float ratio = INFINITY;
	for (int i = 0; i < 3; ++i)
		ratio = std::min(ratio, (box.max[i] - box.min[i]) / cellSize[i]);
	// A box of 100 by 100 by 20 with cells of 5 has a least ratio of 4 and so a depth of 2. A
	// ratio below 1 or not finite leaves just the root. Ten levels take 30 bits plus the leading 1
	// of the code.
	m_depth = ratio >= 1 && std::isfinite(ratio) ? int32_t(std::floor(std::log2(ratio))) : 0;
	// Codes of 3 bits per level must stay within 32 bits.
	m_depth = std::min(m_depth, 10);
	m_worldBox = box;
	for (int i = 0; i < 3; ++i)
		m_worldBox.max[i] = std::max(box.max[i], box.min[i] + 0.001f);
	m_reach = m_worldBox;
}

void CollisionOctree::Reach(const AABB& box)
{
	m_reach.min = glm::min(m_reach.min, box.min);
	m_reach.max = glm::max(m_reach.max, box.max);
}

CollisionOctree::Node* CollisionOctree::FindNode(uint32_t code, bool create)
{
	if (code == 0)
		return nullptr;
	if (Node* node = m_nodes.Find(code))
		return node;
	if (!create)
		return nullptr;
	Node* node = m_nodes.Insert(code);
	// Each level of a code adds three bits below a leading 1, so code 77 is octant 5 of parent 9,
	// which is octant 1 of root 1. The recursion ends at the root, whose shifted code is 0. The
	// parent stores a plain pointer, so nodes must keep their address while the map grows.
	if (code >> 3) {
		Node* parent = FindNode(code >> 3, true);
		parent->m_children |= uint8_t(1u << (code & 7));
		parent->m_kids[code & 7] = node;
	}
	return node;
}

namespace {

void SetOctreeLaneBounds(CollisionOctree::EntryBounds& side, int lane, const AABB& box)
{
	// Far from the origin the narrow tests round in coarser steps.
	for (int a = 0; a < 3; ++a) {
		// At coordinate 200 the margin is 0.001 + 0.002 = 0.003. Infinite bounds stay infinite.
		const float margin = CollisionOctree::kBoundsMargin + 1e-5f * std::max(std::fabs(box.min[a]), std::fabs(box.max[a]));
		side.m_min[a][lane] = box.min[a] - margin;
		side.m_max[a][lane] = box.max[a] + margin;
	}
}

void CopyOctreeLaneBounds(CollisionOctree::EntryBounds& to, int toLane, const CollisionOctree::EntryBounds& from, int fromLane)
{
	for (int a = 0; a < 3; ++a) {
		to.m_min[a][toLane] = from.m_min[a][fromLane];
		to.m_max[a][toLane] = from.m_max[a][fromLane];
	}
}

} // namespace

void CollisionOctree::ListSummary::Reset(size_t chunks)
{
	const size_t bytes = GroupCount(chunks) * sizeof(ChunkGroup);
	m_count = uint32_t(chunks);
	// A list summarised again mostly keeps its length (an entry moved): the
	// block stays.
	if (bytes <= m_capacity && (bytes != 0 || m_capacity == 0))
		return;
	if (m_block)
		::operator delete(m_block, std::align_val_t(alignof(ChunkGroup)));
	// The pointer is cleared before the new allocation, so if that throws, the destructor does not
	// free the old block twice.
	m_block = nullptr;
	m_capacity = 0;
	if (bytes == 0)
		return;
	m_block = ::operator new(bytes, std::align_val_t(alignof(ChunkGroup)));
	m_capacity = uint32_t(bytes);
}

// Widens lane j % 4 of group j / 4, so chunk 6 is lane 2 of group 1. It can't narrow a box; that
// takes Summarize.
void CollisionOctree::ExtendSummary(Node& node, size_t j, uint32_t mask, const EntryBounds& side, int lane)
{
	ChunkGroup& group = node.m_summary.Groups()[j / 4];
	group.m_chunks[j % 4].m_mask |= mask;
	ChunkBoxes& block = group.m_boxes;
	const size_t l = j % 4;
	for (int a = 0; a < 3; ++a) {
		block.m_min[a][l] = std::min(block.m_min[a][l], side.m_min[a][lane]);
		block.m_max[a][l] = std::max(block.m_max[a][l], side.m_max[a][lane]);
	}
}

void CollisionOctree::Summarize(Node& node)
{
	size_t count = 0;
	for (uint32_t ref = node.m_list.m_first; ref; ref = ChunkAt(ref)->m_rest.m_first)
		++count;
	ListSummary& summary = node.m_summary;
	summary.Reset(count);
	ChunkGroup* groups = summary.Groups();
	for (size_t g = 0; g < (count + 3) / 4; ++g) {
		// Empty lanes: mask 0 and +inf to -inf, which ExtendSummary narrows.
		ChunkGroup& group = groups[g];
		for (int l = 0; l < 4; ++l) {
			group.m_chunks[l] = {0, 0};
			for (int a = 0; a < 3; ++a) {
				group.m_boxes.m_min[a][l] = kInf;
				group.m_boxes.m_max[a][l] = -kInf;
			}
		}
	}
	size_t j = 0;
	for (uint32_t ref = node.m_list.m_first; ref; ++j) {
		const Chunk* chunk = ChunkAt(ref);
		summary.Chunk(j).m_ref = ref;
		for (int i = 0; i < kSlots; ++i)
			if (chunk->m_entries[i])
				ExtendSummary(node, j, chunk->m_masks[i], *BoundsOf(chunk), i);
		ref = chunk->m_rest.m_first;
	}
}

bool CollisionOctree::InsertEntry(Node& node, uint32_t collider, uint32_t mask, const AABB& bounds)
{
	Chunk* first = ChunkAt(node.m_list.m_first);
	// Slots fill downwards, so an entry in slot 0 means there is no room at the front. Holes
	// further back are not looked for; CompactList deals with those.
	if (!first || first->m_entries[0]) {
		Chunk* chunk = static_cast<Chunk*>(CollisionChunkPool::Instance().Alloc());
		if (!chunk)
			return false;
		// The new chunk takes over the node's whole link, the old union included, as what lies
		// behind it.
		chunk->m_rest = node.m_list;
		chunk->m_entries[6] = collider;
		chunk->m_masks[6] = mask;
		SetOctreeLaneBounds(*BoundsOf(chunk), 6, bounds);
		node.m_list.m_first = ObjectArena::ToOffset(chunk);
		node.m_list.m_union |= mask;
		// Every older chunk has moved back by one position, so extending the summary is not
		// enough.
		Summarize(node);
	} else {
		// Finds the first used slot and takes the one before it: with slots 5 and 6 used, k stops
		// at 5 and the entry goes to slot 4.
		int k = 1;
		while (k < kSlots && !first->m_entries[k])
			++k;
		first->m_entries[k - 1] = collider;
		first->m_masks[k - 1] = mask;
		SetOctreeLaneBounds(*BoundsOf(first), k - 1, bounds);
		node.m_list.m_union |= mask;
		ExtendSummary(node, 0, mask, *BoundsOf(first), k - 1);
	}
	return true;
}

void CollisionOctree::UpdateEntryBounds(Node& node, uint32_t collider, const AABB& bounds)
{
	node.m_content.min = glm::min(node.m_content.min, bounds.min);
	node.m_content.max = glm::max(node.m_content.max, bounds.max);
	for (uint32_t ref = node.m_list.m_first; ref;) {
		Chunk* chunk = ChunkAt(ref);
		for (int i = 0; i < kSlots; ++i) {
			if (chunk->m_entries[i] == collider) {
				SetOctreeLaneBounds(*BoundsOf(chunk), i, bounds);
				// The old bounds may have set the edge of the chunk's box, so the summary is built
				// anew rather than widened. For a collider not in the list just the node's content
				// grows.
				Summarize(node);
				return;
			}
		}
		ref = chunk->m_rest.m_first;
	}
}

int CollisionOctree::RemoveEntry(Link& link, uint32_t collider, uint32_t replacement, uint32_t mask)
{
	// Iterative over the links up to the match, then the unions are rebuilt
	// on the way back, as the recursion of the list's definition would.
	MOR::fat_vector<Link*, 32> path;
	int freeSlots = 0;
	bool matched = false;
	Link* at = &link;
	while (at->m_first) {
		Chunk* chunk = ChunkAt(at->m_first);
		path.push_back(at);
		for (int i = 0; i < kSlots; ++i) {
			if (chunk->m_entries[i] == collider) {
				chunk->m_entries[i] = replacement;
				chunk->m_masks[i] = replacement ? mask : 0;
				matched = true;
				break;
			}
		}
		if (matched)
			break;
		at = &chunk->m_rest;
	}
	if (path.empty())
		return 0;
	if (matched && replacement == 0) {
		// Chunks behind the match are not on the path, so their free slots are counted here; their
		// unions do not change.
		for (uint32_t ref = ChunkAt(path.back()->m_first)->m_rest.m_first; ref;) {
			const Chunk* later = ChunkAt(ref);
			for (int i = 0; i < kSlots; ++i)
				freeSlots += later->m_entries[i] == 0;
			ref = later->m_rest.m_first;
		}
	}
	// Going from the back, each chunk finds the union behind it already rebuilt. If a chunk's one
	// entry has mask 1 and mask 4 lies behind, the union was 5; without the entry the link becomes
	// 4 and skips the chunk.
	for (size_t k = path.size(); k-- > 0;) {
		Link* l = path[k];
		Chunk* chunk = ChunkAt(l->m_first);
		uint32_t own = 0;
		int ownFree = 0;
		for (int i = 0; i < kSlots; ++i) {
			ownFree += chunk->m_entries[i] == 0;
			own |= chunk->m_masks[i];
		}
		l->m_union = own | chunk->m_rest.m_union;
		if (own == 0) {
			// Nothing a query could match is left here: the chunk goes, with
			// any entries of mask 0, which no query would find anyway.
			*l = chunk->m_rest;
			CollisionChunkPool::Instance().Free(chunk);
		} else {
			freeSlots += ownFree;
		}
	}
	return freeSlots;
}

void CollisionOctree::CompactList(Node& node, int freeSlots)
{
	CollisionChunkPool& pool = CollisionChunkPool::Instance();
	// Count what the walk packs first, so a pool that runs dry leaves the old
	// list untouched.
	int entries = 0, walked = 0;
	uint32_t tail = node.m_list.m_first, tailUnion = node.m_list.m_union;
	// Stops once all the free slots have been passed. The chunks after that point are full and
	// stay linked as they are.
	for (int n = freeSlots; n > 0 && tail;) {
		const Chunk* chunk = ChunkAt(tail);
		for (int i = 0; i < kSlots; ++i) {
			if (chunk->m_entries[i])
				++entries;
			else
				--n;
		}
		tailUnion = chunk->m_rest.m_union;
		tail = chunk->m_rest.m_first;
		++walked;
	}
	// With 16 free slots among 5 chunks there are 19 entries: 2 holes go to the front and 3 new
	// chunks hold the rest. The old chunks are released after copying, so both sets exist for a
	// while.
	const int start = freeSlots % kSlots;
	const int chunks = (start + entries + kSlots - 1) / kSlots;
	MOR::fat_vector<Chunk*, 16> fresh;
	for (int c = 0; c < chunks; ++c) {
		Chunk* chunk = static_cast<Chunk*>(pool.Alloc());
		if (!chunk) {
			for (Chunk* made : fresh)
				pool.Free(made);
			return;
		}
		fresh.push_back(chunk);
	}
	int position = start;
	size_t target = 0;
	uint32_t old = node.m_list.m_first;
	for (int w = 0; w < walked; ++w) {
		Chunk* chunk = ChunkAt(old);
		for (int i = 0; i < kSlots; ++i) {
			if (!chunk->m_entries[i])
				continue;
			if (position == kSlots) {
				position = 0;
				++target;
			}
			fresh[target]->m_entries[position] = chunk->m_entries[i];
			fresh[target]->m_masks[position] = chunk->m_masks[i];
			// Bounds belong to a lane, so they have to move along with the entry.
			CopyOctreeLaneBounds(*BoundsOf(fresh[target]), position, *BoundsOf(chunk), i);
			++position;
		}
		old = chunk->m_rest.m_first;
		pool.Free(chunk);
	}
	// Link the new chunks and give each the union of everything after it.
	uint32_t behind = tailUnion;
	uint32_t next = tail;
	for (size_t c = fresh.size(); c-- > 0;) {
		// The union is stored before the chunk's own masks are added, because a link covers just
		// what comes after it. The node's own union stays valid, since the entries are the same.
		fresh[c]->m_rest = {next, behind};
		for (uint32_t m : fresh[c]->m_masks)
			behind |= m;
		next = ObjectArena::ToOffset(fresh[c]);
	}
	node.m_list.m_first = next;
	Summarize(node);
}

void CollisionOctree::Unregister(uint32_t code, uint32_t collider, uint32_t mask)
{
	Node* node = FindNode(code, false);
	if (!node)
		return;
	// An entry that leaves keeps the summary a superset of the list; only a
	// chunk that goes changes the chunks it names (compaction summarises).
	const uint32_t freeBlocks = CollisionChunkPool::Instance().FreeBlocks();
	const int freeSlots = RemoveEntry(node->m_list, collider, 0, mask);
	// From 14 free slots on, repacking saves two chunks or more.
	if (freeSlots >= 2 * kSlots)
		CompactList(*node, freeSlots);
	if (CollisionChunkPool::Instance().FreeBlocks() != freeBlocks)
		Summarize(*node);
}

void CollisionOctree::CollectOwners(std::vector<GameObject*>& owners) const
{
	// Making a node also makes its ancestors, so the root exists whenever any node does and the
	// walk can start at code 1.
	if (!m_nodes.Empty())
		CollectOwners(owners, 1);
	// An owner can have several colliders, in different nodes, so repeats are sorted together and
	// dropped.
	std::sort(owners.begin(), owners.end());
	owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
}

void CollisionOctree::CollectOwners(std::vector<GameObject*>& owners, uint32_t code) const
{
	const Node* node = m_nodes.Find(code);
	if (!node)
		return;
	for (uint32_t ref = node->m_list.m_first; ref;) {
		const Chunk* chunk = ChunkAt(ref);
		for (int i = 0; i < kSlots; ++i)
			if (chunk->m_entries[i] && chunk->m_masks[i])
				if (GameObject* owner = ObjectArena::FromOffset<Collider>(chunk->m_entries[i])->GetOwner())
					owners.push_back(owner);
		// A union of 0 means that no later entry has a mask, so none of them could add an owner.
		if (!chunk->m_rest.m_union)
			break;
		ref = chunk->m_rest.m_first;
	}
	for (int o = 0; o < 8; ++o)
		if (node->m_children >> o & 1)
			CollectOwners(owners, code * 8 + uint32_t(o));
}

void CollisionOctree::Clear()
{
	CollisionChunkPool& pool = CollisionChunkPool::Instance();
	m_nodes.ForEachNode([&](Node& node) {
		for (uint32_t ref = node.m_list.m_first; ref;) {
			Chunk* chunk = ChunkAt(ref);
			ref = chunk->m_rest.m_first;
			std::memset(chunk->m_entries, 0, sizeof(chunk->m_entries) + sizeof(chunk->m_masks));
			pool.Free(chunk);
		}
		node.m_list = {};
		node.m_summary.Reset(0);
	});
	m_nodes.Clear();
	// Without colliders nothing reaches past the world box any more.
	m_reach = m_worldBox;
}

} // namespace VEX
