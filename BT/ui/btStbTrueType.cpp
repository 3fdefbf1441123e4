// stb_truetype's implementation, compiled once for the font code. Its
// assertions are off: they guard formats it does not handle, which fonts from
// outside may well hold, and the code after each returns a neutral answer.
// Font files reach it only after BT::CheckFontFile has bounded every table
// and record it reads (btFontFile.cpp).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#define STBTT_assert(x) ((void)0)
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

#include "BT/ui/btFontFile.h"

namespace BT {

namespace {

// Whether the INDEX at the cursor lies whole inside the buffer, read as
// stbtt__cff_get_index reads it; it then steps over it as that does.
bool StepOverCFFIndex(stbtt__buf& b)
{
	const int64_t at = b.cursor, size = b.size;
	if (at + 2 > size)
		return false;
	const int64_t count = int64_t(b.data[at]) << 8 | b.data[at + 1];
	if (count) {
		if (at + 3 > size)
			return false;
		const int64_t offSize = b.data[at + 2];
		if (offSize < 1 || offSize > 4)
			return false;
		const int64_t offsets = at + 3;
		if (offsets + offSize * (count + 1) > size)
			return false;
		int64_t last = 0;
		for (int64_t i = 0; i < offSize; ++i)
			last = last << 8 | b.data[offsets + offSize * count + i];
		if (last < 1 || offsets + offSize * (count + 1) + last - 1 > size)
			return false;
	}
	stbtt__cff_get_index(&b);
	return true;
}

} // namespace

const char* CheckCFFTable(const uint8_t* table, uint32_t length)
{
	// The reads of stbtt_InitFont, over the table's real length.
	stbtt__buf b = stbtt__new_buf(table, length);
	if (length < 4)
		return kFontBadCFF;
	stbtt__buf_skip(&b, 2);
	const int hdrSize = stbtt__buf_get8(&b);
	if (hdrSize > int(length))
		return kFontBadCFF;
	stbtt__buf_seek(&b, hdrSize);
	if (!StepOverCFFIndex(b)) // names
		return kFontBadCFF;
	stbtt__buf topDictIndex = b;
	if (!StepOverCFFIndex(b))
		return kFontBadCFF;
	topDictIndex = stbtt__buf_range(&topDictIndex, topDictIndex.cursor, b.cursor - topDictIndex.cursor);
	if (!StepOverCFFIndex(b)) // strings
		return kFontBadCFF;
	if (!StepOverCFFIndex(b)) // global subroutines
		return kFontBadCFF;
	stbtt__buf topDict = stbtt__cff_index_get(topDictIndex, 0);
	stbtt_uint32 charStrings = 0, fdArray = 0, fdSelect = 0, priv[2] = {0, 0}, subrs = 0;
	stbtt__dict_get_ints(&topDict, 17, 1, &charStrings);
	stbtt__dict_get_ints(&topDict, 0x100 | 36, 1, &fdArray);
	stbtt__dict_get_ints(&topDict, 0x100 | 37, 1, &fdSelect);
	stbtt__dict_get_ints(&topDict, 18, 2, priv);
	if (priv[0] && priv[1]) {
		if (uint64_t(priv[1]) + priv[0] > length)
			return kFontBadCFF;
		stbtt__buf privateDict = stbtt__buf_range(&b, int(priv[1]), int(priv[0]));
		stbtt__dict_get_ints(&privateDict, 19, 1, &subrs);
		if (subrs) {
			if (uint64_t(priv[1]) + subrs > length)
				return kFontBadCFF;
			stbtt__buf_seek(&b, int(priv[1] + subrs));
			if (!StepOverCFFIndex(b))
				return kFontBadCFF;
		}
	}
	if (fdArray && fdSelect) {
		if (fdArray > length || fdSelect > length)
			return kFontBadCFF;
		stbtt__buf_seek(&b, int(fdArray));
		if (!StepOverCFFIndex(b))
			return kFontBadCFF;
	}
	if (charStrings) {
		if (charStrings > length)
			return kFontBadCFF;
		stbtt__buf_seek(&b, int(charStrings));
		if (!StepOverCFFIndex(b))
			return kFontBadCFF;
	}
	return nullptr;
}

void BoundCFFBuffers(stbtt_fontinfo& info, uint32_t cffLength)
{
	if (!info.cff.data)
		return;
	const uint8_t* end = info.cff.data + cffLength;
	info.cff.size = int(cffLength);
	if (info.fdselect.data && info.fdselect.data + info.fdselect.size > end)
		info.fdselect.size = info.fdselect.data <= end ? int(end - info.fdselect.data) : 0;
}

} // namespace BT
