#include "BT/ui/reAtlasPacker.h"

#include <algorithm>
#include <cstdint>

namespace BT {

void AtlasPacker::Reset()
{
	m_nodes.clear();
	m_bounds.clear();
	m_parents.clear();
	m_nodes.reserve(128);
	const int32_t width = std::max(m_area[3] - m_area[0] - 1, -1);
	const int32_t height = std::max(m_area[4] - m_area[1] - 1, -1);
	Append({m_area[0], m_area[1], width, height, kLeaf, kFree, 0, 0}, kNoParent);
	m_totalArea = int32_t(int64_t(width) * height); // an area past 2^31 wraps, as the field is 32 bits
	m_usedArea = 0;
}

uint64_t AtlasPacker::Append(const Node& node, uint64_t parent)
{
	m_nodes.push_back(node);
	m_bounds.push_back({node.m_width, node.m_height, int64_t(node.m_width) * node.m_height});
	m_parents.push_back(parent);
	return m_nodes.size() - 1;
}

void AtlasPacker::Refresh(uint64_t i)
{
	for (; i != kNoParent; i = m_parents[i]) {
		const Node& node = m_nodes[i];
		Bound bound{-1, -1, -1};
		if (node.m_state == kLeaf) {
			if (node.m_owner == kFree)
				bound = {node.m_width, node.m_height, int64_t(node.m_width) * node.m_height};
		} else {
			bound = m_bounds[node.m_first];
			if (node.m_state == kTwoRemainders) {
				const Bound& other = m_bounds[node.m_second];
				bound.m_width = std::max(bound.m_width, other.m_width);
				bound.m_height = std::max(bound.m_height, other.m_height);
				bound.m_area = std::max(bound.m_area, other.m_area);
			}
		}
		const Bound& old = m_bounds[i];
		if (bound.m_width == old.m_width && bound.m_height == old.m_height && bound.m_area == old.m_area)
			return;
		m_bounds[i] = bound;
	}
}

int64_t AtlasPacker::Find(int32_t width, int32_t height, int64_t start)
{
	// Depth first: a placed node's second remainder is searched before its
	// first, so the second waits on top of the first. A subtree whose bound
	// is too small holds no leaf that fits and is passed over whole, which
	// keeps the order and the answer.
	m_pending.clear();
	if (start < 0 || uint64_t(start) >= m_nodes.size())
		return -1;
	// The area bound holds for requests of no negative side.
	const int64_t area = width < 0 || height < 0 ? INT64_MIN : int64_t(width) * height;
	m_pending.push_back(uint64_t(start));
	while (!m_pending.empty()) {
		uint64_t i = m_pending.back();
		m_pending.pop_back();
		while (i < m_nodes.size() && m_bounds[i].m_width >= width && m_bounds[i].m_height >= height &&
			   m_bounds[i].m_area >= area) {
			const Node& node = m_nodes[i];
			if (node.m_state == kLeaf) {
				if (node.m_owner == kFree && node.m_width >= width && node.m_height >= height)
					return int64_t(i);
				if (node.m_owner != kFree)
					Refresh(i); // marked by its owner since: the bounds above learn it
				break;
			}
			if (node.m_state == kTwoRemainders) {
				m_pending.push_back(node.m_first);
				i = node.m_second;
			} else {
				i = node.m_first;
			}
		}
	}
	return -1;
}

bool AtlasPacker::Split(int64_t index, int32_t width, int32_t height)
{
	if (index < 0 || uint64_t(index) >= m_nodes.size())
		return false;
	const uint64_t i = uint64_t(index);
	const Node node = m_nodes[i];
	if (node.m_state != kLeaf || node.m_owner != kFree || width < 0 || height < 0 || width > node.m_width ||
		height > node.m_height)
		return false;
	if (width == node.m_width && height == node.m_height)
		return true; // an exact fit: the owner marks the node itself
	const int32_t right = node.m_width - width, below = node.m_height - height;
	// The larger leftover becomes a full strip, the one below on a tie.
	const bool stripBelow = below >= right;
	const uint64_t first =
		stripBelow ? Append({node.m_x, node.m_y + height, node.m_width, below, kLeaf, kFree, 0, 0}, i)
				   : Append({node.m_x + width, node.m_y, right, node.m_height, kLeaf, kFree, 0, 0}, i);
	int32_t state = kOneRemainder;
	uint64_t second = 0;
	if (width != node.m_width && height != node.m_height) {
		// The piece beside the placed rectangle, within the strip it did not take.
		state = kTwoRemainders;
		second = stripBelow ? Append({node.m_x + width, node.m_y, right, height, kLeaf, kFree, 0, 0}, i)
							: Append({node.m_x, node.m_y + height, width, below, kLeaf, kFree, 0, 0}, i);
	}
	Node& placed = m_nodes[i];
	placed.m_width = width;
	placed.m_height = height;
	placed.m_state = state;
	placed.m_first = first;
	placed.m_second = second;
	Refresh(i);
	return true;
}

} // namespace BT
