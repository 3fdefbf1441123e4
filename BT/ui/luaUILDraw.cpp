// The scripts' renderers (UIL.Register) and the drawing functions of the
// table UIL: images, fitted and nine-patch images, frames, solid and
// bordered rectangles, back-buffer rectangles and lines.
#include "BT/ui/luaUILDraw.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BT/resources/crResource.h"
#include "BT/ui/btUILBuilders.h"
#include "BT/ui/btUILImageCache.h"
#include "MOR/core/appStartup.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/serial/luaPStr.h"
#include "lua.hpp"

namespace VEX {

namespace UIL = BT::UIL;

namespace {

// Turns script calls into entries appended to the UI's draw output, and keeps the renderers that
// scripts register. A drawing function checks its argument count, reads the arguments in order
// through DrawArgs, resolves the image name to a resource ID where it has one, works out boxes and
// corner colours, and hands these to the UIL::Append functions. Colours and desaturation that a
// script leaves out mostly come from UIL::WriterState, so the result depends on what was set there
// before. Bad arguments are reported before anything is appended, while an image that can't be
// resolved is skipped without a report.
constexpr const char* kDrawErrString = "Expected string";
constexpr const char* kDrawErrInvalidParameter = "Invalid Parameter";

// The renderers scripts registered; they stay until renderer shutdown.
std::mutex s_scriptRenderersLock;
std::vector<std::unique_ptr<CUilLuaRenderer>> s_scriptRenderers;

void DrawReport(lua_State* L, const char* name, const char* message) { LuaReportArgError(L, name, message, 1); }

// Returns 1, the number of Lua results, so a caller can end with "return DrawReportNil(...)" and
// the script receives nil.
int DrawReportNil(lua_State* L, const char* name, const char* message)
{
	DrawReport(L, name, message);
	lua_pushnil(L);
	return 1;
}

// Turns the success flag into the convention DrawArgs works with: null means success, anything
// else is the message.
const char* DrawReadText(lua_State* L, int index, std::string& out)
{
	return UILReadText(L, index, out) ? nullptr : kDrawErrString;
}

// Reads the arguments at 1.. that are within count, in order, each with the
// reader of its kind; the first failure's message, or null.
struct DrawArgs {
	lua_State* L;
	// Arguments past this index count as left out, whatever the Lua stack holds there.
	int count;
	int next = 1;
	// Once set it stays: later reads do nothing, so callers can chain all their reads and test
	// this once at the end.
	const char* error = nullptr;

	// True only if the argument was present and valid. For one left out, the caller's variable
	// keeps its value, so the initial values of the callers' locals are the defaults.
	template <class T>
	bool Read(T& out)
	{
		// Advances even when nothing is read, so each read in a chain stays tied to its own
		// position.
		const int index = next++;
		if (error || index > count)
			return false;
		error = LuaReadArg(L, index, out);
		return error == nullptr;
	}
	bool ReadText(std::string& out)
	{
		const int index = next++;
		if (error || index > count)
			return false;
		error = DrawReadText(L, index, out);
		return error == nullptr;
	}
	// An effect name: a text, with nil meaning none.
	bool ReadEffect(std::string& out)
	{
		// Only looks at the position. A nil is consumed here and leaves the text as it was;
		// anything else is left for ReadText, which takes the same index itself.
		const int index = next;
		if (!error && index <= count && lua_isnil(L, index)) {
			++next;
			return true;
		}
		return ReadText(out);
	}
};

// Shifts as unsigned so that negative coordinates and overflow wrap instead of being undefined: -1
// becomes 0xFFFFFF00, which is -256.
int32_t DrawTimes256(int32_t v) { return int32_t(uint32_t(v) << 8); }
MOR::Box DrawBoxTimes256(const MOR::Box& box)
{
	// The marker for "no z" has to pass through unscaled, or a flat box would come out with a
	// meaningless height.
	const auto z = [](int32_t v) { return v == MOR::nInvalidZ ? v : DrawTimes256(v); };
	return {{DrawTimes256(box.min.x), DrawTimes256(box.min.y), z(box.min.z)},
			{DrawTimes256(box.max.x), DrawTimes256(box.max.y), z(box.max.z)}};
}

bool DrawBoxEmpty(const MOR::Box& box)
{
	// Inverted boxes count as empty too. The z range matters only if the box has one, so a flat
	// box isn't rejected for its equal z markers.
	return box.min.x >= box.max.x || box.min.y >= box.max.y || (box.HasZ() && box.min.z >= box.max.z);
}

MOR::HResourceID DrawResolve(const std::string& image)
{
	return image.empty() ? 0 : MOR::GetResourceManager().GetResourceID(image.c_str(), true);
}

// The current colours unless a colour was given (0 included) that is not
// the "use current" value.
void DrawSelectColours(bool given, bool useCurrent, uint32_t colour, uint32_t (&out)[4])
{
	for (int i = 0; i < 4; ++i)
		out[i] = given && !useCurrent ? colour : UIL::WriterState.colors[i];
}

MOR::Point DrawCentre(const MOR::Box& box)
{
	// The sums are formed in 64 bits because two large coordinates of the same sign could overflow
	// 32.
	const int32_t z = box.HasZ() ? int32_t((int64_t(box.min.z) + box.max.z) / 2) : MOR::nInvalidZ;
	return {int32_t((int64_t(box.min.x) + box.max.x) / 2), int32_t((int64_t(box.min.y) + box.max.y) / 2), z};
}

// The box of size width x height centred in box (it may overhang it).
MOR::Box DrawContentBox(const MOR::Box& box, int32_t width, int32_t height)
{
	// For a box from 100 to 200, a width of 40 gives 130 to 170, and a width of 140 gives (100 -
	// 140) / 2 = -20, so 80 to 220. An inverted box counts as having size 0.
	const int32_t x0 = box.min.x + (std::max(0, box.max.x - box.min.x) - width) / 2;
	const int32_t y0 = box.min.y + (std::max(0, box.max.y - box.min.y) - height) / 2;
	return {{x0, y0, MOR::nInvalidZ}, {x0 + width, y0 + height, MOR::nInvalidZ}};
}

// Multiplies as unsigned so that large scales or margins from a script wrap instead of overflowing
// a signed value.
int32_t DrawMul32(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

} // namespace

bool UILReadText(lua_State* L, int index, std::string& out)
{
	size_t length = 0;
	const char* text = LuaToStringOrPStr(L, index, &length);
	if (!text)
		return false;
	// Copies by length, so zero bytes inside the text are kept. On failure out is left untouched.
	out.assign(text, length);
	return true;
}

int UILCountWithoutNils(lua_State* L, int minimum)
{
	// Only nils at the end are dropped: (a, nil, b, nil) with minimum 0 counts 3. With fewer
	// arguments than the minimum the real count comes back, which is why callers still compare the
	// result with their minimum.
	int count = lua_gettop(L);
	while (count > minimum && lua_isnil(L, count))
		--count;
	return count;
}

// 5400 minutes are 90 degrees, which gives about 1.5708.
float UILAngle(int32_t minutes) { return float(double(minutes) * 3.141592653589793 / 180.0 / 60.0); }

// Example for x: source 0 to 30, left 10, right 5, dest 0 to 60, scale 0. The scale becomes 2000,
// the source is cut at 10 and 25, the destination at 20 and 50. With flipX the destination is cut
// at 10 and 40, and its first column takes source 25 to 30.
bool SplitNinePatch(const MOR::Box& dest, const MOR::Box& source, int32_t left, int32_t top, int32_t right,
					int32_t bottom, bool flipX, bool flipY, int32_t scaleX, int32_t scaleY, MOR::Box (&sourceCells)[9],
					MOR::Box (&destCells)[9])
{
	// Returning on a zero size also protects the divisions by sw and sh further down.
	const int32_t sw = std::max(0, source.max.x - source.min.x), sh = std::max(0, source.max.y - source.min.y);
	if (sw == 0 || sh == 0)
		return false;
	// The margins aren't limited to the source size. If left and right together exceed the width,
	// the middle column is inverted, which DrawBoxEmpty reports as empty.
	const int32_t sx[4] = {source.min.x, source.min.x + left, source.max.x - right, source.max.x};
	const int32_t sy[4] = {source.min.y, source.min.y + top, source.max.y - bottom, source.max.y};
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c) {
			// 2 - c exchanges columns 0 and 2, and the middle one stays. Only the choice of cell
			// changes here; its contents aren't mirrored, so callers pass the flips on when
			// drawing.
			const int sc = flipX && c != 1 ? 2 - c : c, sr = flipY && r != 1 ? 2 - r : r;
			sourceCells[r * 3 + c] = {{sx[sc], sy[sr], MOR::nInvalidZ}, {sx[sc + 1], sy[sr + 1], MOR::nInvalidZ}};
		}
	// Must come after the source cuts, which need the margins as given; from here on they describe
	// the destination, where the outer cells have changed sides.
	if (flipX)
		std::swap(left, right);
	if (flipY)
		std::swap(top, bottom);
	const int32_t dw = std::max(0, dest.max.x - dest.min.x), dh = std::max(0, dest.max.y - dest.min.y);
	// Adding half the divisor rounds to the nearest thousandth: 200 over 30 gives 6667, not 6666.
	// The 64-bit product keeps wide boxes from overflowing.
	if (scaleX == 0)
		scaleX = int32_t((int64_t(dw) * 1000 + sw / 2) / sw);
	if (scaleY == 0)
		scaleY = int32_t((int64_t(dh) * 1000 + sh / 2) / sh);
	// The far cut is measured back from dest.max, so what the truncating divisions lose ends up in
	// the middle cell and the outer edges stay exact.
	const int32_t dx[4] = {dest.min.x, dest.min.x + DrawMul32(scaleX, left) / 1000,
						   dest.max.x - DrawMul32(right, scaleX) / 1000, dest.max.x};
	const int32_t dy[4] = {dest.min.y, dest.min.y + DrawMul32(scaleY, top) / 1000,
						   dest.max.y - DrawMul32(bottom, scaleY) / 1000, dest.max.y};
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c)
			destCells[r * 3 + c] = {{dx[c], dy[r], MOR::nInvalidZ}, {dx[c + 1], dy[r + 1], MOR::nInvalidZ}};
	return true;
}

void ReleaseScriptRenderers()
{
	// GameLock is taken before the list's own lock; code that needs both has to keep this order to
	// avoid a deadlock.
	std::lock_guard lock(GameLock);
	std::lock_guard owned(s_scriptRenderersLock);
	// Each renderer is removed from UIL while it still exists, since UIL was given only a raw
	// pointer; clearing the list afterwards destroys them.
	for (const auto& renderer : s_scriptRenderers)
		UIL::RemoveRenderer(renderer.get());
	s_scriptRenderers.clear();
}

// Register(name [, order]).
int l_uilRegister(lua_State* L)
{
	std::string name;
	// DrawReadText returns a message on failure, so a missing or non-text name ends the call here,
	// without a report or a result.
	if (lua_gettop(L) < 1 || DrawReadText(L, 1, name))
		return 0;
	lua_Integer order = -1;
	// Checks the actual type, so a numeric string such as "5" is ignored and the order stays -1.
	if (lua_gettop(L) >= 2 && lua_type(L, 2) == LUA_TNUMBER)
		LuaToIntegerIfNumber(L, 2, order);
	auto renderer = std::make_unique<CUilLuaRenderer>(std::move(name));
	// Keeps the low 32 bits of the order, so -1 stays -1.
	UIL::RegisterRenderer(renderer.get(), int32_t(uint32_t(uint64_t(order))));
	std::lock_guard owned(s_scriptRenderersLock);
	// The list takes over ownership. Moving the unique_ptr, or a later growth of the vector,
	// doesn't move the renderer itself, so the pointer registered above stays valid.
	s_scriptRenderers.push_back(std::move(renderer));
	return 0;
}

// DrawImage(image, box [, src [, colour [, desaturation [, angle]]]]).
int l_uilDrawImage(lua_State* L)
{
	constexpr const char* kName = "VEX::l_uilDrawImage";
	// Counts from 2 to 5 are taken as they are, so a trailing nil among them still goes to its
	// reader. Outside that range trailing nils are dropped and the count is capped at 6: six
	// arguments ending in nil become five.
	int count = lua_gettop(L);
	if (count < 2 || count > 5)
		count = std::min(UILCountWithoutNils(L, 0), 6);
	if (count < 2)
		return DrawReportNil(L, kName, ErrInvalidArgCount);
	DrawArgs args{L, count};
	std::string image;
	MOR::Box box, source = UIL::kWholeImage;
	// 64 bits wide so that the colour 0xFFFFFFFF stays distinct from -1; here any negative value
	// selects the current colours.
	int64_t colour = -1;
	int32_t desaturation = UIL::WriterState.desaturation, angle = 0;
	// The comma operator guarantees evaluation from left to right, and each read takes the next
	// position, so this order is the script's argument order.
	args.ReadText(image), args.Read(box), args.Read(source);
	const bool colourGiven = args.Read(colour);
	args.Read(desaturation), args.Read(angle);
	if (args.error)
		return DrawReportNil(L, kName, args.error);
	const MOR::HResourceID id = DrawResolve(image);
	// An empty or unknown image returns no result at all, whereas an argument error returns nil.
	if (!id)
		return 0;
	uint32_t colours[4];
	DrawSelectColours(colourGiven, colour < 0, uint32_t(colour), colours);
	const MOR::RCPtr<UIL::UILTexture> texture = UIL::GetImageTexture(id, 0, 0);
	UIL::AppendPicture(texture.get(), box, source, colours, uint8_t(desaturation), UILAngle(angle), DrawCentre(box), 0,
					   0, 0, nullptr);
	return 0;
}

// DrawImageFit(image, box, width, height [, src, colour, desaturation, angle,
// flipX, flipY, effect, strength, effectColour, clip]).
int l_uilDrawImageFit(lua_State* L)
{
	constexpr const char* kName = "VEX::l_uilDrawImageFit";
	const int count = std::min(UILCountWithoutNils(L, 4), 14);
	if (count < 4)
		return DrawReportNil(L, kName, ErrInvalidArgCount);
	DrawArgs args{L, count};
	std::string image, effect;
	MOR::Box box, source = UIL::kWholeImage;
	int32_t width = 0, height = 0, desaturation = UIL::WriterState.desaturation, angle = 0, strength = 0;
	int64_t colour = -1;
	uint32_t effectColour = 0xFFFFFFFF;
	bool flipX = false, flipY = false, clip = true;
	args.ReadText(image), args.Read(box), args.Read(width), args.Read(height), args.Read(source);
	const bool colourGiven = args.Read(colour);
	args.Read(desaturation), args.Read(angle), args.Read(flipX), args.Read(flipY), args.ReadEffect(effect);
	args.Read(strength), args.Read(effectColour), args.Read(clip);
	if (args.error)
		return DrawReportNil(L, kName, args.error);
	// Only a size of 0 in both directions is refused here; a single 0 goes on.
	if (image.empty() || (width == 0 && height == 0) || DrawBoxEmpty(source))
		return 0;
	const MOR::HResourceID id = DrawResolve(image);
	if (!id)
		return 0;
	uint32_t colours[4], effectColours[4];
	// Only -1 means the current colours here. Other negatives are colours written as signed
	// numbers: -16777216 becomes 0xFF000000.
	DrawSelectColours(colourGiven, colour == -1, uint32_t(colour), colours);
	std::fill(std::begin(effectColours), std::end(effectColours), effectColour);
	const MOR::Box content = DrawContentBox(box, width, height);
	const MOR::Point centre = DrawCentre(content);
	const MOR::RCPtr<UIL::UILTexture> texture = UIL::GetImageTexture(id, 0, 0);
	const auto picture = [&](const uint32_t(&c)[4], uint8_t keepOut) {
		UIL::AppendPicture(texture.get(), content, source, c, uint8_t(desaturation), UILAngle(angle), centre, flipX,
						   flipY, keepOut, nullptr);
	};
	// The content may overhang the box, so it is clipped to the box, given in 1/256 units. Nothing
	// may return between this and the matching pop, or the clip would remain for later drawing.
	if (clip)
		UIL::AppendClipRect(DrawBoxTimes256(box), true);
	// The effect's passes are appended before the plain picture, so that the picture comes after
	// them.
	if (!effect.empty() && effect != "none" && strength > 0) {
		picture(effectColours, 1);
		picture(colours, 1);
	}
	picture(colours, 0);
	if (clip)
		UIL::AppendClipRectPop();
	return 0;
}

// DrawXImage: a nine-patch image in the content box, 22 arguments.
int l_uilDrawXImage(lua_State* L)
{
	constexpr const char* kName = "VEX::l_uilDrawXImage";
	// All 22 positions must be present, trailing nils included, so the initial values below serve
	// as no defaults. Errors here return no result instead of nil.
	if (lua_gettop(L) != 22) {
		DrawReport(L, kName, ErrInvalidArgCount);
		return 0;
	}
	DrawArgs args{L, 22};
	std::string image, effect;
	MOR::Box box, source;
	int32_t width = 0, height = 0, desaturation = 0, angle = 0, strength = 0, left = 0, top = 0, right = 0, bottom = 0;
	uint32_t inner[4] = {}, effectColour = 0, baseColour = 0;
	bool flipX = false, flipY = false, clip = false;
	args.ReadText(image), args.Read(box), args.Read(width), args.Read(height), args.Read(source);
	for (uint32_t& c : inner)
		args.Read(c);
	args.Read(desaturation), args.Read(angle), args.Read(flipX), args.Read(flipY), args.ReadEffect(effect);
	args.Read(strength), args.Read(effectColour), args.Read(clip), args.Read(baseColour);
	args.Read(left), args.Read(top), args.Read(right), args.Read(bottom);
	if (args.error) {
		DrawReport(L, kName, args.error);
		return 0;
	}
	const MOR::HResourceID id = DrawResolve(image);
	if (!id || (width == 0 && height == 0) || DrawBoxEmpty(source))
		return 0;
	const MOR::Box content = DrawContentBox(box, width, height);
	MOR::Box sourceCells[9], destCells[9];
	// Scales of 0 make the margins grow with the ratio of content to source size.
	if (!SplitNinePatch(content, source, left, top, right, bottom, flipX, flipY, 0, 0, sourceCells, destCells))
		return 0;
	// Colours at the 4 x 4 points where the nine cells meet. The outer ring has the base colour
	// and the inner four points are the corners of the middle cell, so the border cells run from
	// one to the other.
	uint32_t grid[4][4];
	for (auto& line : grid)
		std::fill(std::begin(line), std::end(line), baseColour);
	grid[1][1] = inner[0], grid[1][2] = inner[1], grid[2][1] = inner[2], grid[2][2] = inner[3];
	const MOR::Point centre = DrawCentre(content);
	const float rotation = UILAngle(angle);
	// Appends all nine cells once. A given oneColour replaces the grid's colours, and sdf is null
	// for the plain image.
	const auto pass = [&](UIL::UILTexture* texture, const uint32_t* oneColour, const int32_t* sdf) {
		for (int cell = 0; cell < 9; ++cell) {
			// A margin of 0 leaves its row or column of source cells without size, and those are
			// skipped.
			if (DrawBoxEmpty(sourceCells[cell]))
				continue;
			const int r = cell / 3, c = cell % 3;
			// Order is top-left, top-right, bottom-left, bottom-right. Cell 5 is row 1, column 2,
			// and takes grid points [1][2], [1][3], [2][2] and [2][3].
			uint32_t colours[4] = {grid[r][c], grid[r][c + 1], grid[r + 1][c], grid[r + 1][c + 1]};
			if (oneColour)
				std::fill(std::begin(colours), std::end(colours), *oneColour);
			// Every cell gets the centre of the whole content, so a rotated image turns as one
			// piece instead of each cell turning about itself.
			UIL::AppendPicture(texture, destCells[cell], sourceCells[cell], colours, uint8_t(desaturation), rotation,
							   centre, flipX, flipY, 0, sdf);
		}
	};
	if (clip)
		UIL::AppendClipRect(DrawBoxTimes256(box), true);
	if (!effect.empty() && effect != "none" && strength > 0) {
		// Strength sets the offset for "outline" and the sharpness for "glow"; another effect name
		// still gets the pass, with both at 0. The casts keep only the low bits, so an outline
		// strength of 300 becomes 44.
		const uint8_t offset = effect == "outline" ? uint8_t(strength) : 0;
		const uint16_t sharpness = effect == "glow" ? uint16_t(strength * 100) : 0;
		const int32_t sdf = UIL::PackSdfParams(32, offset, sharpness);
		const MOR::RCPtr<UIL::UILTexture> field = UIL::GetImageTexture(id, 32, 0);
		pass(field.get(), &effectColour, &sdf);
	}
	const MOR::RCPtr<UIL::UILTexture> texture = UIL::GetImageTexture(id, 0, 0);
	pass(texture.get(), nullptr, nullptr);
	if (clip)
		UIL::AppendClipRectPop();
	return 0;
}

// DrawFrame(image, box, rows, columns, row, column, margins, stretch,
// noCentre, scaleX, scaleY [, flipX [, flipY]]).
int l_uilDrawFrame(lua_State* L)
{
	constexpr const char* kName = "VEX::l_uilDrawFrame";
	// Tested before the count, so a call without arguments reports an invalid parameter, not a
	// wrong count.
	const int type = lua_gettop(L) >= 1 ? lua_type(L, 1) : LUA_TNONE;
	if (type != LUA_TSTRING && type != LUA_TNUMBER)
		return DrawReportNil(L, kName, kDrawErrInvalidParameter);
	const int count = std::min(UILCountWithoutNils(L, 11), 13);
	if (count < 11)
		return DrawReportNil(L, kName, ErrInvalidArgCount);
	DrawArgs args{L, count};
	// Argument 1 may be a name or a number and is read separately below, so the chain starts at
	// the second.
	args.next = 2;
	MOR::Box box, margins;
	int32_t rows = 0, columns = 0, row = 0, column = 0, scaleX = 0, scaleY = 0;
	bool stretch = false, noCentre = false, flipX = false, flipY = false;
	args.Read(box), args.Read(rows), args.Read(columns), args.Read(row), args.Read(column), args.Read(margins);
	args.Read(stretch), args.Read(noCentre), args.Read(scaleX), args.Read(scaleY), args.Read(flipX), args.Read(flipY);
	if (args.error)
		return DrawReportNil(L, kName, args.error);
	MOR::HResourceID id = 0;
	// A number is used directly as the resource ID. The type decides, so the string "12" is looked
	// up as a name.
	if (type == LUA_TNUMBER) {
		lua_Integer number = 0;
		LuaToIntegerIfNumber(L, 1, number);
		id = MOR::HResourceID(uint64_t(number));
	}
	else
		id = DrawResolve(lua_tostring(L, 1));
	if (id)
		UIL::AppendFrame(id, box, rows, columns, row, column, margins, stretch, noCentre, scaleX, scaleY, flipX, flipY);
	return 0;
}

// DrawSolidRect(box [, colour [, desaturation [, uv0, uv1]]]).
int l_uilDrawSolidRect(lua_State* L)
{
	constexpr const char* kName = "VEX::l_uilDrawSolidRect";
	const int count = lua_gettop(L);
	// Four arguments are refused because uv0 and uv1 only make sense as a pair.
	if (count < 1 || count == 4 || count > 5)
		return DrawReportNil(L, kName, ErrInvalidArgCount);
	DrawArgs args{L, count};
	MOR::Box box;
	int64_t colour = -1;
	int32_t desaturation = UIL::WriterState.desaturation;
	MOR::Point uv0{0, 0, MOR::nInvalidZ}, uv1{0, 0, MOR::nInvalidZ};
	args.Read(box);
	const bool colourGiven = args.Read(colour);
	args.Read(desaturation), args.Read(uv0), args.Read(uv1);
	if (args.error)
		return DrawReportNil(L, kName, args.error);
	uint32_t colours[4];
	DrawSelectColours(colourGiven, colour < 0, uint32_t(colour), colours);
	// Scripts give texture coordinates in thousandths: 500 becomes 0.5.
	const float uv[4] = {float(uv0.x) / 1000.0f, float(uv0.y) / 1000.0f, float(uv1.x) / 1000.0f,
						 float(uv1.y) / 1000.0f};
	UIL::AppendSolid(box, colours, uint8_t(desaturation), uv);
	return 0;
}

// DrawBorderRect(box, sideWidth, topWidth [, borderColour [, fillColour [,
// shadowSize [, shadowColour]]]]).
int l_uilDrawBorderRect(lua_State* L)
{
	constexpr const char* kName = "VEX::l_uilDrawBorderRect";
	const int count = std::min(UILCountWithoutNils(L, 3), 7);
	if (count < 3)
		return DrawReportNil(L, kName, ErrInvalidArgCount);
	DrawArgs args{L, count};
	MOR::Box b;
	int32_t w = 0, h = 0, s = 0;
	// A fill left out has alpha 0 and is therefore not drawn, while a border left out takes the
	// current colour.
	uint32_t border = UIL::WriterState.colors[0], fill = 0;
	int64_t shadow = 0;
	args.Read(b), args.Read(w), args.Read(h), args.Read(border), args.Read(fill), args.Read(s), args.Read(shadow);
	if (args.error)
		return DrawReportNil(L, kName, args.error);
	static constexpr float kNoUV[4] = {};
	// Appends one rectangle with its own corner colours, in the order top-left, top-right,
	// bottom-left, bottom-right, and with the z range of the box.
	const auto strip = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t a, uint32_t b2, uint32_t c,
						   uint32_t d) {
		const uint32_t colours[4] = {a, b2, c, d};
		UIL::AppendSolid({{x1, y1, b.min.z}, {x2, y2, b.max.z}}, colours, 0, kNoUV);
	};
	// The top byte is alpha, so a fully transparent colour appends nothing. The fill goes first
	// and the border follows over its edges.
	if (fill >> 24)
		strip(b.min.x, b.min.y, b.max.x, b.max.y, fill, fill, fill, fill);
	if (border >> 24) {
		const uint32_t c = border;
		strip(b.min.x, b.min.y, b.min.x + w, b.max.y, c, c, c, c);
		strip(b.max.x - w, b.min.y, b.max.x, b.max.y, c, c, c, c);
		strip(b.min.x, b.min.y, b.max.x, b.min.y + h, c, c, c, c);
		strip(b.min.x, b.max.y - h, b.max.x, b.max.y, c, c, c, c);
	}
	if (s != 0 && shadow > 0) {
		// T is the shadow colour with alpha 0. Keeping the same red, green and blue lets the
		// shadow fade out without shifting towards black.
		const uint32_t R = uint32_t(shadow), T = R & 0x00FFFFFF;
		// Eight pieces surround the box without covering it, with R at the corners that touch it
		// and T at the outer ones. For a box starting at (10, 10) and size 4, this piece spans 6
		// to 10 both ways and has R only at its bottom-right corner, (10, 10).
		strip(b.min.x - s, b.min.y - s, b.min.x, b.min.y, T, T, T, R);
		strip(b.min.x, b.min.y - s, b.max.x, b.min.y, T, T, R, R);
		strip(b.max.x, b.min.y - s, b.max.x + s, b.min.y, T, T, R, T);
		strip(b.min.x - s, b.min.y, b.min.x, b.max.y, T, R, T, R);
		strip(b.max.x, b.min.y, b.max.x + s, b.max.y, R, T, R, T);
		strip(b.min.x - s, b.max.y, b.min.x, b.max.y + s, T, R, T, T);
		strip(b.min.x, b.max.y, b.max.x, b.max.y + s, R, R, T, T);
		strip(b.max.x, b.max.y, b.max.x + s, b.max.y + s, R, T, T, T);
	}
	return 0;
}

// DrawBackBufferRect(box, src, margin, colour, image, scale, left, top,
// right, bottom).
int l_uilDrawBackBufferRect(lua_State* L)
{
	constexpr const char* kName = "VEX::l_uilDrawBackBufferRect";
	if (lua_gettop(L) != 10) {
		DrawReport(L, kName, ErrInvalidArgCount);
		return 0;
	}
	DrawArgs args{L, 10};
	MOR::Box box, source;
	int32_t margin = 0, left = 0, top = 0, right = 0, bottom = 0;
	uint32_t colour = 0;
	std::string image;
	MOR::Point scale{0, 0, MOR::nInvalidZ};
	args.Read(box), args.Read(source), args.Read(margin), args.Read(colour), args.ReadText(image), args.Read(scale);
	args.Read(left), args.Read(top), args.Read(right), args.Read(bottom);
	if (args.error) {
		DrawReport(L, kName, args.error);
		return 0;
	}
	MOR::Box sourceCells[9], destCells[9];
	// The script's scales are in thousandths, so a scale of 500 turns a margin of 20 into 10. A 0
	// on either axis is derived from the sizes for that axis alone.
	if (!SplitNinePatch(box, source, left, top, right, bottom, false, false, scale.x, scale.y, sourceCells, destCells))
		return 0;
	// Stays null when the image is empty or unknown; the rectangles are still appended, without a
	// texture.
	MOR::RCPtr<UIL::UILTexture> texture;
	if (const MOR::HResourceID id = DrawResolve(image))
		texture = UIL::GetImageTexture(id, 0, 0);
	// Here the destination cells decide what is skipped, unlike DrawXImage, which tests the source
	// cells.
	for (int cell = 0; cell < 9; ++cell)
		if (!DrawBoxEmpty(destCells[cell]))
			UIL::AppendBackBufferRect(destCells[cell], sourceCells[cell], uint16_t(margin), colour, texture.get());
	return 0;
}

// DrawLine(p1, p2 [, colour [, desaturation]]).
int l_uilDrawLine(lua_State* L)
{
	constexpr const char* kName = "VEX::l_uilDrawLine";
	const int count = lua_gettop(L);
	if (count < 2 || count > 4)
		return DrawReportNil(L, kName, ErrInvalidArgCount);
	DrawArgs args{L, count};
	MOR::Point a, b;
	uint32_t colour = UIL::WriterState.colors[0];
	int32_t desaturation = UIL::WriterState.desaturation;
	args.Read(a), args.Read(b), args.Read(colour), args.Read(desaturation);
	if (args.error)
		return DrawReportNil(L, kName, args.error);
	// Passes -1 where DrawLineAntialised passes the script's width.
	UIL::AppendLine(a, b, colour, uint8_t(desaturation), -1);
	return 0;
}

// DrawLineAntialised(width, p1, p2 [, colour [, desaturation]]).
int l_uilDrawLineAntialised(lua_State* L)
{
	constexpr const char* kName = "VEX::l_uilDrawLineAntialiased";
	const int count = lua_gettop(L);
	if (count < 3 || count > 5)
		return DrawReportNil(L, kName, ErrInvalidArgCount);
	DrawArgs args{L, count};
	int32_t width = -1;
	MOR::Point a, b;
	uint32_t colour = UIL::WriterState.colors[0];
	int32_t desaturation = UIL::WriterState.desaturation;
	// The width is read first, so the points, colour and desaturation sit one position later than
	// in DrawLine.
	args.Read(width), args.Read(a), args.Read(b), args.Read(colour), args.Read(desaturation);
	if (args.error)
		return DrawReportNil(L, kName, args.error);
	UIL::AppendLine(a, b, colour, uint8_t(desaturation), width);
	return 0;
}

} // namespace VEX
