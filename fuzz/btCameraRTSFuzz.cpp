// libFuzzer target of the RTS camera's saved record (built by tools/fuzz).
// The input is a persist stream (any tag and version) holding one record; it
// is read into the RTS camera of a view, which is then run as the frame runs
// it, locked and unlocked: whatever the record holds, the camera must end
// with an error text or a finite placement, never hang or read out of bounds.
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
	BT::RtsCam cam;
	cam.m_eye.value = {10, -20, 30};
	cam.m_lookAt.value = {10, 0, 1};
	cam.m_lookAt.easing = 7;
	cam.m_bboxMax = {100, 100, 0};
	cam.m_lockedZ = 500;
	if (locked)
		cam.Lock();
	return fuzz::PersistedBytes(kTag, version, 0x1000,
								[&](MOR::PersistWriteStream& out) { return cam.PersistRecord(out); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::WriteSeeds({
		{"v17", Seed(17, false)},
		{"v26-locked", Seed(26, true)},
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
	BT::RtsCam& cam = views.View(0).m_rts;
	if (cam.UnpersistRecord(*in))
		return 0;
	const bool locked = cam.IsLocked();
	views.SelectController(VEX::ECameraKind::Rts, 0);
	if (locked)
		cam.Lock();
	for (int i = 0; i < 3; ++i)
		cam.Update(0.25f);
	cam.Unlock();
	cam.SetYawTarget(cam.m_yaw.value + 7.0f, 0.5f);
	cam.Update(0.25f);
	(void)cam.GetVector();
	views.DestroyViews();
	return 0;
}
