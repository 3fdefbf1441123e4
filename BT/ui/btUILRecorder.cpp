/*
 * Keeps UI draw calls as list entries instead of drawing them. The draw functions append in call
 * order, GetTexture notes which resource id each new image stands for so that AddPicture can
 * record the id, and TakeRecordedDraws hands the list over and starts afresh.
 */
#include "BT/ui/btUILRecorder.h"

#include <map>
#include <utility>

namespace BT::UIL {

namespace {

std::vector<RecordedDraw> s_recordedDraws;

RecordedDraw& RecordDraw(RecordedDraw::EKind kind)
{
	// The returned reference lasts only until the next append, which may move the vector's
	// storage.
	RecordedDraw& draw = s_recordedDraws.emplace_back();
	draw.kind = kind;
	return draw;
}
// The resource each handed-out image names: the images load nothing yet.
std::map<const UILTexture*, MOR::HResourceID> s_textureIds;

} // namespace

MOR::RCPtr<UILTexture> GetTexture(MOR::HResourceID id, uint32_t)
{
	if (!id)
		return {};
	MOR::RCPtr<UILTexture> texture(new UILTexture);
	// Keyed by bare address: a new image at a freed one's address simply overwrites the old id.
	s_textureIds[texture.get()] = id;
	return texture;
}

void AddLine(const MOR::Point& start, const MOR::Point& end, uint32_t colour, uint32_t flags, int32_t width)
{
	RecordedDraw& draw = RecordDraw(RecordedDraw::Line);
	draw.start = start, draw.end = end, draw.colour = colour, draw.flags = flags, draw.width = width;
}

void AddPicture(UILTexture* texture, const MOR::Box& dest, const MOR::Box& source, const uint32_t (&colours)[4],
				uint32_t flags)
{
	RecordedDraw& draw = RecordDraw(RecordedDraw::Picture);
	draw.dest = dest, draw.source = source, draw.colour = colours[0], draw.flags = flags;
	const auto found = s_textureIds.find(texture);
	draw.image = found != s_textureIds.end() ? found->second : 0;
}

void PushModifier(const UILShaderModifier& modifier, const void* payload, int32_t payloadSize)
{
	RecordedDraw& draw = RecordDraw(RecordedDraw::PushShaderModifier);
	draw.modifier = modifier;
	if (payload && payloadSize > 0)
		draw.payload.assign(static_cast<const char*>(payload), size_t(payloadSize));
}

void PopModifier() { RecordDraw(RecordedDraw::PopShaderModifier); }

std::vector<RecordedDraw> TakeRecordedDraws()
{
	// Pictures already recorded hold their ids, but an image kept past this point is recorded as 0
	// from then on.
	s_textureIds.clear();
	return std::exchange(s_recordedDraws, {});
}

} // namespace BT::UIL
