// libFuzzer target of the third-person camera's saved record (built by
// tools/fuzz). The input is a persist stream (any tag and version) holding
// one record; it is read into the camera of a view, which is then activated
// and run as the frame runs it, and written back: whatever the record holds
// (counts, object references, timed values, modes), the camera must end
// with an error text or a placement, never hang, allocate without bound or
// read out of bounds.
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

std::string Seed(uint16_t version, bool locked)
{
	BT::ThirdPersonCam cam;
	cam.m_attachedObjects = {nullptr};
	cam.m_pitch = 1500;
	cam.m_zoom = {10000, 5000, 100, 900};
	cam.m_eye = {{0, 0, 5000}, {1000, 0, 5000}, 0, 500};
	cam.m_lookAt = {{4000, 0, 5000}, {4000, 0, 5000}, 0, 0};
	cam.m_pan = {{0, 0, 0}, {100, 200, 0}, 0, 300};
	cam.m_lockedLookAtActive = 1;
	cam.m_bindToObjRotation = BT::kBindInverse;
	cam.m_resetPitch = 1;
	if (locked)
		cam.Lock();
	return fuzz::PersistedBytes(kTag, version, 0x1000,
								[&](MOR::PersistWriteStream& out) { return cam.PersistRecord(out); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::WriteSeeds({
		{"v15", Seed(15, false)},
		{"v16-locked", Seed(16, true)},
		{"current", Seed(VEX::kSaveGameVersion, false)},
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
	VEX::ViewSet* was = VEX::g_ViewSet;
	VEX::g_ViewSet = &views;
	BT::ThirdPersonCam& cam = views.View(0).m_thirdPerson;
	if (!cam.UnpersistRecord(*in)) {
		views.SelectController(VEX::ECameraKind::ThirdPerson, 0);
		for (int i = 0; i < 3; ++i)
			cam.Update(0.25f);
		(void)cam.GetLockedLookAt();
		(void)cam.GetPitch();
		cam.AlignBehindCharacter();
		(void)fuzz::PersistedBytes(kTag, VEX::kSaveGameVersion, 0x1000,
								   [&](MOR::PersistWriteStream& out) { return cam.PersistRecord(out); });
	}
	views.DestroyViews();
	cam.SetDefaults();
	VEX::g_ViewSet = was;
	return 0;
}
