// The sound an object carries and its particle system.
#include <cstring>

#include "BT/particles/btParticles.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/sound/geSound.h"
#include "MOR/sound/soundLib.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/script/appConsole.h"

namespace VEX {

namespace {

// The caller's bit 0x200 (by the flag byte's bit 0) that a bank without a
// file of its own takes away.
constexpr uint32_t kFileFlag = 0x200;

// Copies the terminating zero as well. SetSound gives the copy to the component and marks it with
// kOwnsName, so the component does not depend on the caller's or the bank's string.
char* CopyName(const char* name)
{
	const size_t length = std::strlen(name) + 1;
	char* copy = static_cast<char*>(MorMalloc(length));
	std::memcpy(copy, name, length);
	return copy;
}

// A finished sound of a live object's sound component ends the component's
// sound; a periodic sound only forgets the handle so that its next period
// can start.
void OwnedSoundFinished(GameObject* owner, uint32_t handle)
{
	if (!owner->IsAlive())
		return;
	ComponentSound* component = owner->GetComponentSound();
	// The component may have started another sound since this one was launched. Comparing the
	// handles keeps a late notice about the old voice from ending the new one.
	if (component && uint32_t(component->m_voice) == handle) {
		if (component->m_flags & MOR::Sound::pfPeriodic)
			component->m_voice = 0;
		else
			owner->StopSound();
	}
}

// Exists only for its constructor, which registers the callback during static initialization.
struct InstallSoundOwnerFinished {
	InstallSoundOwnerFinished() { MOR::SetSoundOwnerFinished(OwnedSoundFinished); }
} s_installSoundOwnerFinished;

} // namespace

bool GameObject::SetParSystem(MOR::StrID name)
{
	const CStaticClass* cls = GetStaticClass();
	if (!cls || !(cls->m_classFlags & cfParticles))
		return false;
	ComponentCustomData* data = GetComponentCustomData();
	if (!data) {
		ConsolePrintf("%s should inherit ComponentCustomData to use SetParSystem", GetClassName().Text());
		return false;
	}
	// The name is stored before the lookup, so an unknown system is remembered too, with start
	// time 0. Only the empty name counts as success in that case.
	data->m_kinds |= 1;
	data->m_string = name;
	const BT::ParticleSystemDef* def = BT::FindParticleSystemDef(name);
	if (!def) {
		data->m_dwCustom[0] = 0;
		SetGameFlags(gofDirtyVisuals);
		return name == MOR::StrID::empty;
	}
	const bool gameTime = def->m_flags & BT::ParticleSystemDef::kGameTime;
	if (gameTime)
		ClearGameFlags(gofRealTimeAnim);
	else
		SetGameFlags(gofRealTimeAnim);
	// The start time must be on the clock chosen above, or the system's age would mix game and
	// real time. It is 0 when no renderer has presented a frame.
	data->m_dwCustom[0] = uint32_t(ObjectRenderLinks().GetPresentedTime(gameTime));
	SetGameFlags(gofDirtyVisuals);
	return true;
}

bool GameObject::SetSound(const char* name, const char* typeName, int32_t volume, int32_t fade, uint8_t flags8,
						  int32_t radius)
{
	std::lock_guard lock(MOR::SoundLibLock());
	ComponentSound* sound = GetComponentSound();
	if (!sound || !name)
		return false;
	// The radius comes in thousandths and is kept squared: 5000 gives 5.0 and then 25.0. The value
	// -1 marks it as not given, to be filled from the bank, then the type, then 400, which is 20
	// squared.
	float radius2 = radius < 0 ? -1.0f : (radius / 1000.0f) * (radius / 1000.0f);
	MOR::SoundVoiceTable& voices = MOR::GetSoundVoiceTable();
	// Stopped while the component still holds the handle, before the reset below.
	if (voices.IsPlaying(sound->m_voice))
		voices.Stop(sound->m_voice, fade);
	ResetComponentSound(sound, true);
	// Bit 0 of the flag byte lands on 0x200 and bit 7 on 0x10000.
	uint32_t flags = sound->m_flags | uint32_t(flags8) << 9;
	const SoundType* type;
	void* reference;
	const char* file = nullptr;
	int32_t length = -1;
	auto stop = [&] {
		ClearEnumFlags(efAudible);
		ResetComponentSound(sound, true);
	};
	if (typeName) {
		SoundType* found = FindSoundType(typeName);
		if (!found) {
			stop();
			return false;
		}
		type = found;
		reference = found;
		file = name;
		length = MOR::GetSoundFileLength(name);
	} else {
		SoundBank* bank = FindSoundBank(name);
		if (!bank)
			return false;
		reference = bank;
		type = bank->m_type;
		// Records that m_reference is a SoundBank; without this flag it is a SoundType.
		flags |= bank->m_flags | ComponentSound::kBankReference;
		if (bank->m_flags & SoundBank::kNoFile) {
			flags &= ~kFileFlag;
		} else {
			file = bank->PickRandom();
			// A bank with nothing to pick leaves the object silent but is still a success.
			if (!file) {
				stop();
				return true;
			}
			length = MOR::GetSoundFileLength(file);
		}
		if (radius2 < 0)
			radius2 = bank->m_radius2;
		// The bank's volume is in thousandths: 800 at a bank volume of 500 gives 400. The product
		// is taken in 64 bits so it cannot overflow.
		volume = int32_t(int64_t(volume) * bank->m_volume / 1000);
	}
	if (radius2 < 0)
		radius2 = type && type->m_radius2 >= 0 ? type->m_radius2 : 400.0f;
	if (fade < 0)
		fade = type ? type->m_fadeTime : 0;
	if (file) {
		sound->m_name = CopyName(file);
		flags |= ComponentSound::kOwnsName;
	}
	sound->m_length = length;
	sound->m_reference = reference;
	sound->m_flags = flags;
	sound->m_startTime = GetObjectTime();
	sound->m_radius2 = radius2;
	sound->m_volume = volume;
	sound->m_fadeTime = fade;
	SetEnumFlags(efAudible);
	return true;
}

void GameObject::StopSound()
{
	ClearEnumFlags(efAudible);
	if (ComponentSound* sound = GetComponentSound()) {
		std::lock_guard lock(MOR::SoundLibLock());
		ResetComponentSound(sound, true);
	}
}

} // namespace VEX
