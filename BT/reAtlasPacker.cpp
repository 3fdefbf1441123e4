#include "BT/reAtlasPacker.h"

#include <algorithm>

namespace BT {

void AtlasPacker::Reset()
{
	m_nodes.clear();
	m_nodes.reserve(128);
	const int32_t width = std::max(m_area[3] - m_area[0] - 1, -1);
	const int32_t height = std::max(m_area[4] - m_area[1] - 1, -1);
	m_nodes.push_back({m_area[0], m_area[1], width, height, kLeaf, kFree, 0, 0});
	m_totalArea = int32_t(int64_t(width) * height); // an area past 2^31 wraps, as the field is 32 bits
	m_usedArea = 0;
}

int64_t AtlasPacker::Find(int32_t width, int32_t height, int64_t start)
{
	// Depth first: a placed node's second remainder is searched before its
	// first, so the second waits on top of the first.
	m_pending.clear();
	if (start < 0 || uint64_t(start) >= m_nodes.size())
		return -1;
	m_pending.push_back(uint64_t(start));
	while (!m_pending.empty()) {
		uint64_t i = m_pending.back();
		m_pending.pop_back();
		while (i < m_nodes.size()) {
			const Node& node = m_nodes[i];
			if (node.m_state == kLeaf) {
				if (node.m_owner == kFree && node.m_width >= width && node.m_height >= height)
					return int64_t(i);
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
	const Node node = m_nodes[size_t(index)];
	if (node.m_state != kLeaf || node.m_owner != kFree || width < 0 || height < 0 || width > node.m_width || height > node.m_height)
		return false;
	if (width == node.m_width && height == node.m_height)
		return true; // an exact fit: the owner marks the node itself
	const int32_t right = node.m_width - width, below = node.m_height - height;
	// The larger leftover becomes a full strip, the one below on a tie.
	const bool stripBelow = below >= right;
	const uint64_t first = m_nodes.size();
	if (stripBelow)
		m_nodes.push_back({node.m_x, node.m_y + height, node.m_width, below, kLeaf, kFree, 0, 0});
	else
		m_nodes.push_back({node.m_x + width, node.m_y, right, node.m_height, kLeaf, kFree, 0, 0});
	Node& placed = m_nodes[size_t(index)];
	placed.m_width = width;
	placed.m_height = height;
	placed.m_first = first;
	if (width == node.m_width || height == node.m_height) {
		placed.m_state = kOneRemainder;
		return true;
	}
	// The piece beside the placed rectangle, within the strip it did not take.
	placed.m_second = m_nodes.size();
	placed.m_state = kTwoRemainders;
	if (stripBelow)
		m_nodes.push_back({node.m_x + width, node.m_y, right, height, kLeaf, kFree, 0, 0});
	else
		m_nodes.push_back({node.m_x, node.m_y + height, width, below, kLeaf, kFree, 0, 0});
	return true;
}

} // namespace BT
