// Rectangles packed into one area by guillotine splits of a tree of free
// rectangles. The owner resets the packer for its area, asks Find for a free
// rectangle at least as large as a request, splits it with Split, and marks
// the placed node's owner and the used area itself. Single rectangles are
// never freed: the owner resets and packs again.
#pragma once
#include <cstdint>
#include <vector>

namespace BT {

class AtlasPacker {
public:
	struct Node {
		int32_t m_x, m_y, m_width, m_height;
		int32_t m_state;   // kLeaf, kOneRemainder, kTwoRemainders
		int64_t m_owner;   // kFree when nothing is placed
		uint64_t m_first;  // first remainder's node index
		uint64_t m_second; // second remainder's node index
	};
	static constexpr int32_t kLeaf = 0, kOneRemainder = 1, kTwoRemainders = 2;
	static constexpr int64_t kFree = -1;

	// Empties the tree (room for 128 nodes stays) and makes the root from
	// the area: {left, top, max(right - left - 1, -1), max(bottom - top - 1, -1)}.
	void Reset();
	// The first free leaf, searching from start (each placed node's second
	// remainder before its first), that holds width x height; -1 when none.
	int64_t Find(int32_t width, int32_t height, int64_t start = 0);
	// Places width x height at the node's top-left corner, appending the
	// leftover strips as free leaves; false, changing nothing, for a node
	// that is not a free leaf or is smaller than the rectangle.
	bool Split(int64_t node, int32_t width, int32_t height);

	// The area: left, top, front, right, bottom, back.
	int32_t m_area[6] = {};
	int32_t m_alignmentMask = 0; // the owner enlarges requests with it
	std::vector<Node> m_nodes;   // node 0 is the root
	int32_t m_totalArea = 0;
	int32_t m_usedArea = 0;

private:
	static constexpr uint64_t kNoParent = ~uint64_t(0);
	// The widest, the tallest and the largest free leaf a node's subtree
	// may hold: exact after a split, too large (never too small) for leaves
	// their owners marked since, until a search meets them.
	struct Bound {
		int32_t m_width, m_height;
		int64_t m_area;
	};

	uint64_t Append(const Node& node, uint64_t parent);
	// Recomputes the node's bound, then its ancestors' while they change.
	void Refresh(uint64_t node);

	std::vector<Bound> m_bounds;      // beside m_nodes
	std::vector<uint64_t> m_parents;  // beside m_nodes
	std::vector<uint64_t> m_pending;  // Find's nodes still to search
};
static_assert(sizeof(AtlasPacker::Node) == 48);

} // namespace BT
