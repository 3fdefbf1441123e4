#include "BT/resources/reAnimMetaData.h"

#include <unordered_map>

namespace BT {

namespace {
// Records are never removed, so positions stay valid for the process.
std::unordered_map<uint32_t, int32_t>& Index()
{
	static std::unordered_map<uint32_t, int32_t> index;
	return index;
}
std::vector<AnimMetaData*>& List()
{
	static std::vector<AnimMetaData*> list;
	return list;
}
} // namespace

int32_t FindAnimMetaDataIndex(MOR::StrID name)
{
	auto found = Index().find(name.m_id);
	return found == Index().end() ? 0 : found->second;
}

int32_t AddAnimMetaDataName(MOR::StrID name)
{
	auto& index = Index();
	const auto [at, added] = index.try_emplace(name.m_id, int32_t(index.size()) + 1);
	if (added)
		List().push_back(nullptr);
	return at->second;
}

const std::vector<AnimMetaData*>& GetAnimMetaDataList() { return List(); }

} // namespace BT
