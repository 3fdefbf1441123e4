// The UI writers that draw counted images and shader modifiers: UI textures
// by resource id, pictures, lines with flags, and shader-modifier pushes
// and pops. Until the UI image cache and the picture and modifier builders
// exist, these record each call in order instead of writing the build
// stream; the list is what they would have drawn, and tests read it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "BT/resources/crResource.h"
#include "BT/ui/btUIL.h"
#include "BT/ui/btUILTexture.h"
#include "MOR/math/crPoint.h"
#include "MOR/memory/crRefCounted.h"

namespace BT::UIL {

// A UI image of the resource (flags: sampling and the like); null for id 0.
MOR::RCPtr<UILTexture> GetTexture(MOR::HResourceID id, uint32_t flags);
void AddLine(const MOR::Point& start, const MOR::Point& end, uint32_t colour, uint32_t flags, int32_t width);
void AddPicture(UILTexture* texture, const MOR::Box& dest, const MOR::Box& source, const uint32_t (&colours)[4],
				uint32_t flags);
// The modifier and its payload (the bytes its shader reads, such as a
// shader name).
void PushModifier(const UILShaderModifier& modifier, const void* payload, int32_t payloadSize);
void PopModifier();

struct RecordedDraw {
	enum EKind { Line, Picture, PushShaderModifier, PopShaderModifier } kind = Line;
	MOR::Point start, end;  // Line
	MOR::Box dest, source;  // Picture
	uint32_t colour = 0;    // Line; Picture: the first corner
	uint32_t flags = 0;
	int32_t width = 0;
	MOR::HResourceID image = 0; // Picture
	UILShaderModifier modifier; // PushShaderModifier
	std::string payload;
};
// The calls since the last take, in order (game thread).
std::vector<RecordedDraw> TakeRecordedDraws();

} // namespace BT::UIL
