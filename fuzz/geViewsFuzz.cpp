// libFuzzer target of the views' record in a saved game's header (built by
// tools/fuzz). The input is a persist stream (any tag and version) holding
// one view record; it is read into a view set, which is then used as the game
// uses it: its active controllers asked for, a frame prepared, the count
// changed and the views let go. A damaged record must end with an error text
// and leave every view with a controller of its own or none.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "MOR/streams/crBlock.h"
#include "MOR/streams/crPersist.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/world/geViews.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"

namespace {

constexpr uint32_t kTag = VEX::kSaveGameTag;

// Two views, the first placed, each with a controller of the kind given; the
// second's is locked.
std::string Seed(VEX::ECameraKind first, VEX::ECameraKind second)
{
	VEX::ViewSet views;
	views.SetCount(2);
	views.View(0).m_transform.m_translation = {100, 200, 300};
	views.SelectController(first, 0);
	views.SelectController(second, 1);
	if (BT::FrameController* controller = views.View(1).m_controller)
		controller->Lock();
	const std::string bytes = fuzz::PersistedBytes(kTag, VEX::kSaveGameVersion, 0x1000,
												   [&](MOR::PersistWriteStream& out) { return views.Persist(out); });
	views.DestroyViews();
	return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::WriteSeeds({
		{"tactical-max", Seed(VEX::ECameraKind::Tactical, VEX::ECameraKind::Max)},
		{"rts-flying", Seed(VEX::ECameraKind::Rts, VEX::ECameraKind::Flying)},
		{"thirdperson-tactical", Seed(VEX::ECameraKind::ThirdPerson, VEX::ECameraKind::Tactical)},
	});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	MOR::RCPtr<MOR::CMemBlock> block = fuzz::BlockOf(data, size);
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (MOR::OpenPersistRead(in, block, 0, 0x1000, 0))
		return 0;
	VEX::ViewSet views;
	views.SetCount(1);
	views.Unpersist(*in);
	for (int32_t i = 0; i < 2; ++i) {
		VEX::TView& view = views.View(i);
		const VEX::ECameraKind kind = views.GetControllerKind(i);
		if ((kind == VEX::ECameraKind::None) != (view.m_controller == nullptr) ||
			(view.m_controller && view.m_controller != view.ControllerOf(kind))) {
			fprintf(stderr, "view %d has a controller not its own\n", int(i));
			abort();
		}
	}
	views.PrepareFrame(0);
	views.SetCount(2);
	views.SetCount(1);
	views.DestroyViews();
	return 0;
}
