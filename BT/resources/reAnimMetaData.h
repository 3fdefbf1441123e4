// The name index of the animation metadata records: the string id of
// "<entity>.<state>" or "<entity>.__default__" gives the record's 1-based
// position in the metadata list. The scripts' metadata loader fills it;
// until that loader is in this build the index only has what was added here.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/core/crStrID.h"

namespace BT {

class AnimMetaData;

// The 1-based position of the record of that name, or 0.
int32_t FindAnimMetaDataIndex(MOR::StrID name);
// Appends a record name (as the loader does for a name it has not seen) and
// returns its position; a known name keeps its position.
int32_t AddAnimMetaDataName(MOR::StrID name);
// The metadata list, in creation order: position - 1 gives the record of a
// name (null while the loader has made none for it). Records stay for the
// process, so pointers to them stay valid.
const std::vector<AnimMetaData*>& GetAnimMetaDataList();

} // namespace BT
