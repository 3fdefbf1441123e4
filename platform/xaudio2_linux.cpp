// The audio output module on FAudio, which plays through SDL2's audio
// drivers, and the module's entry points, which serve FAudio or the fake.
#include "platform/xaudio2.h"

#include <F3DAudio.h>
#include <FAPO.h>
#include <FAudio.h>
#include <FAudioFX.h>
#include <SDL2/SDL.h>

#include <atomic>
#include <memory>
#include <type_traits>
#include <cstring>
#include <vector>

#include "platform/module.h"

namespace platform {

// The fake's entry points (xaudio2_fake.cpp).
XAudioResult FakeXAudio2Create(IXAudio2** engine, uint32_t flags, uint32_t processor);
XAudioResult FakeCreateAudioReverb(IXAudio2Effect** effect);
uint32_t FakeAudioRenderDeviceCount();

namespace {

// Chooses the back end for each later call of the entry points below. Objects made earlier keep
// the back end they were made with, so set it before the first engine or reverb is created. An
// effect from one side must not reach an engine of the other, because FAudioEffects casts without
// a check.
std::atomic<bool> s_useFake{false};

// CreateSourceVoice copies the format across with memcpy, so both records must have the same size.
static_assert(sizeof(WaveFormatExtensible) == sizeof(FAudioWaveFormatExtensible));
// F3DAudio writes its handle straight into X3DAudioHandle::bytes, which must therefore be exactly
// as large as it expects.
static_assert(sizeof(X3DAudioHandle) == F3DAUDIO_HANDLE_BYTESIZE);
// The reverb block without its last field, which FAudio does not have.
static_assert(sizeof(FAudioFXReverbParameters9) == sizeof(XAudio2ReverbParameters) - sizeof(int32_t));

class FAudioEffect final : public IXAudio2Effect {
public:
	// Takes over the caller's reference to the effect object; Release gives it back. No count is
	// kept here, so the first Release also ends the wrapper.
	explicit FAudioEffect(FAPO* apo) : m_apo(apo) {}
	uint32_t Release() override
	{
		m_apo->Release(m_apo);
		delete this;
		return 0;
	}
	FAPO* m_apo;
};

// Declared early because the send list needs it, while its body needs FAudioVoiceData, which is
// defined further down.
FAudioVoice* VoiceOf(IXAudio2Voice* voice);

// Our send list and effect chain in FAudio's shape, kept for the call.
struct FAudioSends {
	// m_list points into this vector, so the object has to outlive the FAudio call that reads the
	// list. Make appends, so one object serves one call of Make.
	std::vector<FAudioSendDescriptor> m_sends;
	FAudioVoiceSends m_list{};
	const FAudioVoiceSends* Make(const XAudio2VoiceSends* sends)
	{
		// Null stays null, which leaves the meaning of a missing list to the caller: voice
		// creation passes it on as the default output, SetOutputVoices replaces it with an empty
		// list.
		if (!sends)
			return nullptr;
		for (uint32_t i = 0; i < sends->sendCount; ++i)
			m_sends.push_back({sends->sends[i].flags, VoiceOf(sends->sends[i].outputVoice)});
		m_list.SendCount = uint32_t(m_sends.size());
		m_list.pSends = m_sends.data();
		return &m_list;
	}
};
struct FAudioEffects {
	std::vector<FAudioEffectDescriptor> m_effects;
	FAudioEffectChain m_chain{};
	const FAudioEffectChain* Make(const XAudio2EffectChain* effects)
	{
		if (!effects)
			return nullptr;
		for (uint32_t i = 0; i < effects->effectCount; ++i) {
			const XAudio2EffectDescriptor& d = effects->descriptors[i];
			// The cast is unchecked: the descriptor's effect must be a FAudioEffect, as
			// ModuleCreateAudioReverb makes them while the fake is off. The chain borrows the FAPO
			// pointer and takes no reference of its own here.
			m_effects.push_back({static_cast<FAudioEffect*>(d.effect)->m_apo, d.initialState ? 1 : 0, d.outputChannels});
		}
		m_chain.EffectCount = uint32_t(m_effects.size());
		m_chain.pEffectDescriptors = m_effects.data();
		return &m_chain;
	}
};

// Leads FAudio's callbacks to ours: FAudio hands back the pointer it was
// given, which is the record's first member.
struct FAudioCallbackBridge {
	FAudioVoiceCallback m_callbacks{};
	IXAudio2VoiceCallback* m_target = nullptr;

	static IXAudio2VoiceCallback* Target(FAudioVoiceCallback* c)
	{
		return reinterpret_cast<FAudioCallbackBridge*>(c)->m_target;
	}
	// Lambdas without captures turn into the plain function pointers FAudio wants, so the target
	// can only be found through the pointer handed back. FAudio runs these callbacks on its audio
	// thread, and the target has to cope with that.
	explicit FAudioCallbackBridge(IXAudio2VoiceCallback* target) : m_target(target)
	{
		m_callbacks.OnBufferEnd = [](FAudioVoiceCallback* c, void* context) { Target(c)->OnBufferEnd(context); };
		m_callbacks.OnBufferStart = [](FAudioVoiceCallback* c, void* context) { Target(c)->OnBufferStart(context); };
		m_callbacks.OnLoopEnd = [](FAudioVoiceCallback* c, void* context) { Target(c)->OnLoopEnd(context); };
		m_callbacks.OnStreamEnd = [](FAudioVoiceCallback* c) { Target(c)->OnStreamEnd(); };
		m_callbacks.OnVoiceError = [](FAudioVoiceCallback* c, void* context, uint32_t error) {
			Target(c)->OnVoiceError(context, error);
		};
		m_callbacks.OnVoiceProcessingPassEnd = [](FAudioVoiceCallback* c) { Target(c)->OnVoiceProcessingPassEnd(); };
		m_callbacks.OnVoiceProcessingPassStart = [](FAudioVoiceCallback* c, uint32_t bytes) {
			Target(c)->OnVoiceProcessingPassStart(bytes);
		};
	}
};
// Only in a standard-layout type does the first member share the address of the whole record,
// which Target relies on. A virtual function in the bridge would break that, and so would moving
// m_callbacks from first place.
static_assert(std::is_standard_layout_v<FAudioCallbackBridge>);

// What every voice of this back end holds, whichever face it shows.
struct FAudioVoiceData {
	// Virtual so that the "delete this" in FAudioVoiceOf reaches the destructor of the concrete
	// voice class.
	virtual ~FAudioVoiceData() = default;
	// Null until FAudio's create call fills it in.
	FAudioVoice* m_voice = nullptr;
	// FAudio keeps a pointer into the bridge, so it sits on the heap at a fixed address and lives
	// as long as the voice. It stays null when the voice has no callback.
	std::unique_ptr<FAudioCallbackBridge> m_bridge;
	// The reverb effect's block is shorter here: the late-field switch is
	// always on.
	bool m_reverb = false;
};

// Writes the methods common to source, submix and mastering voices once, for whichever interface
// Face is. The concrete classes add only what their own interface asks for.
template <class Face>
class FAudioVoiceOf : public Face, public FAudioVoiceData {
public:
	void GetVoiceDetails(XAudio2VoiceDetails* details) override
	{
		FAudioVoiceDetails d{};
		FAudioVoice_GetVoiceDetails(m_voice, &d);
		*details = {d.CreationFlags, d.ActiveFlags, d.InputChannels, d.InputSampleRate};
	}
	XAudioResult SetOutputVoices(const XAudio2VoiceSends* sends) override
	{
		FAudioSends list;
		const FAudioVoiceSends* s = list.Make(sends);
		// An empty list, not a null one: null would mean the default output.
		FAudioVoiceSends none{0, nullptr};
		return FAudioVoice_SetOutputVoices(m_voice, s ? s : &none);
	}
	XAudioResult SetEffectParameters(uint32_t index, const void* parameters, uint32_t size, uint32_t op) override
	{
		// Only the size shrinks, by the four bytes of the last field; the pointer is passed on as
		// it is, because the rest of the block has the same length in front. A block of another
		// size goes through untouched.
		if (m_reverb && size == sizeof(XAudio2ReverbParameters))
			size = sizeof(FAudioFXReverbParameters9);
		return FAudioVoice_SetEffectParameters(m_voice, index, parameters, size, op);
	}
	XAudioResult SetFilterParameters(const XAudio2FilterParameters* p, uint32_t op) override
	{
		// The cast keeps the number, so our filter types must be numbered as FAudio's are.
		const FAudioFilterParameters f{FAudioFilterType(p->type), p->frequency, p->oneOverQ};
		return FAudioVoice_SetFilterParameters(m_voice, &f, op);
	}
	XAudioResult SetVolume(float volume, uint32_t op) override { return FAudioVoice_SetVolume(m_voice, volume, op); }
	XAudioResult SetOutputMatrix(IXAudio2Voice* destination, uint32_t src, uint32_t dst, const float* matrix,
								 uint32_t op) override
	{
		// A null destination stays null through VoiceOf and reaches FAudio as such.
		return FAudioVoice_SetOutputMatrix(m_voice, VoiceOf(destination), src, dst, matrix, op);
	}
	void GetOutputMatrix(IXAudio2Voice* destination, uint32_t src, uint32_t dst, float* matrix) override
	{
		FAudioVoice_GetOutputMatrix(m_voice, VoiceOf(destination), src, dst, matrix);
	}
	void DestroyVoice() override
	{
		// The FAudio voice goes first, since it may still call into the bridge, which the delete
		// then frees. The caller's pointer is dead after this.
		FAudioVoice_DestroyVoice(m_voice);
		delete this;
	}
};

class FAudioSourceVoiceImpl final : public FAudioVoiceOf<IXAudio2SourceVoice> {
public:
	XAudioResult Start(uint32_t flags, uint32_t op) override { return FAudioSourceVoice_Start(m_voice, flags, op); }
	XAudioResult Stop(uint32_t flags, uint32_t op) override { return FAudioSourceVoice_Stop(m_voice, flags, op); }
	XAudioResult SubmitSourceBuffer(const XAudio2Buffer* b) override
	{
		// The initialiser goes by position, so the order must follow FAudioBuffer's fields. Only
		// this record is temporary: the samples are played from the caller's memory, which must
		// stay in place until the buffer has ended.
		const FAudioBuffer buffer{b->flags,      b->audioBytes, b->audioData, b->playBegin, b->playLength,
								  b->loopBegin, b->loopLength, b->loopCount, b->context};
		return FAudioSourceVoice_SubmitSourceBuffer(m_voice, &buffer, nullptr);
	}
	XAudioResult FlushSourceBuffers() override { return FAudioSourceVoice_FlushSourceBuffers(m_voice); }
	XAudioResult Discontinuity() override { return FAudioSourceVoice_Discontinuity(m_voice); }
	void GetState(XAudio2VoiceState* state, uint32_t flags) override
	{
		FAudioVoiceState s{};
		FAudioSourceVoice_GetState(m_voice, &s, flags);
		*state = {s.pCurrentBufferContext, s.BuffersQueued, s.SamplesPlayed};
	}
	XAudioResult SetFrequencyRatio(float ratio, uint32_t op) override
	{
		return FAudioSourceVoice_SetFrequencyRatio(m_voice, ratio, op);
	}
};

class FAudioSubmixVoiceImpl final : public FAudioVoiceOf<IXAudio2SubmixVoice> {};

class FAudioMasteringVoiceImpl final : public FAudioVoiceOf<IXAudio2MasteringVoice> {
public:
	XAudioResult GetChannelMask(uint32_t* mask) override { return FAudioMasteringVoice_GetChannelMask(m_voice, mask); }
};

// Casts sideways from the interface to the data base of the same object. The result is null for a
// null voice and for one that another back end made.
FAudioVoice* VoiceOf(IXAudio2Voice* voice)
{
	FAudioVoiceData* data = dynamic_cast<FAudioVoiceData*>(voice);
	return data ? data->m_voice : nullptr;
}

class FAudioEngine final : public IXAudio2 {
public:
	explicit FAudioEngine(FAudio* audio) : m_audio(audio) {}
	uint32_t Release() override
	{
		// Voices are not tracked here; each wrapper is freed by its own DestroyVoice, which has to
		// come before this call.
		FAudio_Release(m_audio);
		delete this;
		return 0;
	}
	XAudioResult CreateSourceVoice(IXAudio2SourceVoice** out, const WaveFormatExtensible* format, uint32_t flags,
								   float maxRatio, IXAudio2VoiceCallback* callback, const XAudio2VoiceSends* sends,
								   const XAudio2EffectChain* effects) override
	{
		FAudioWaveFormatExtensible f;
		// Reads the full extensible record whatever the format tag says, so the caller must supply
		// all of it even for plain PCM.
		memcpy(&f, format, sizeof f);
		FAudioSourceVoiceImpl* voice = new FAudioSourceVoiceImpl;
		// Built before the create call, which takes the address of its callback table.
		if (callback)
			voice->m_bridge = std::make_unique<FAudioCallbackBridge>(callback);
		FAudioSends s;
		FAudioEffects e;
		const XAudioResult r = FAudio_CreateSourceVoice(m_audio, &voice->m_voice, &f.Format, flags, maxRatio,
														callback ? &voice->m_bridge->m_callbacks : nullptr, s.Make(sends),
														e.Make(effects));
		return Finish(r, voice, out);
	}
	XAudioResult CreateSubmixVoice(IXAudio2SubmixVoice** out, uint32_t channels, uint32_t rate, uint32_t flags,
								   uint32_t stage, const XAudio2VoiceSends* sends,
								   const XAudio2EffectChain* effects) override
	{
		FAudioSubmixVoiceImpl* voice = new FAudioSubmixVoiceImpl;
		// Goes by the count alone: a submix voice with one or more effects is taken to carry the
		// reverb, and SetEffectParameters then shortens blocks of the reverb's size.
		voice->m_reverb = effects && effects->effectCount > 0;
		FAudioSends s;
		FAudioEffects e;
		const XAudioResult r =
			FAudio_CreateSubmixVoice(m_audio, &voice->m_voice, channels, rate, flags, stage, s.Make(sends), e.Make(effects));
		return Finish(r, voice, out);
	}
	XAudioResult CreateMasteringVoice(IXAudio2MasteringVoice** out, uint32_t channels, uint32_t rate, uint32_t flags,
									  const char* /*deviceId*/, const XAudio2EffectChain* effects,
									  int32_t /*category*/) override
	{
		FAudioMasteringVoiceImpl* voice = new FAudioMasteringVoiceImpl;
		FAudioEffects e;
		// The device id and category are not used; the 0 is FAudio's index of the default device.
		const XAudioResult r =
			FAudio_CreateMasteringVoice(m_audio, &voice->m_voice, channels, rate, flags, 0, e.Make(effects));
		return Finish(r, voice, out);
	}

private:
	// Common end of the three create methods. On failure the wrapper and its bridge are deleted
	// and the caller gets null with FAudio's error code; on success the caller owns the voice
	// until DestroyVoice.
	template <class Impl, class Face>
	static XAudioResult Finish(XAudioResult r, Impl* voice, Face** out)
	{
		if (r != 0) {
			delete voice;
			*out = nullptr;
			return r;
		}
		*out = voice;
		return 0;
	}
	FAudio* m_audio;
};

XAudioResult FAudioXAudio2Create(IXAudio2** engine, uint32_t flags, uint32_t processor)
{
	*engine = nullptr;
	FAudio* audio = nullptr;
	const uint32_t r = FAudioCreate(&audio, flags, processor);
	if (r != 0)
		return r;
	*engine = new FAudioEngine(audio);
	return 0;
}

XAudioResult ModuleXAudio2Create(IXAudio2** engine, uint32_t flags, uint32_t processor)
{
	return s_useFake ? FakeXAudio2Create(engine, flags, processor) : FAudioXAudio2Create(engine, flags, processor);
}

XAudioResult ModuleX3DAudioInitialize(uint32_t mask, float speedOfSound, X3DAudioHandle* instance)
{
	// F3DAudioInitialize is called for its effect on the handle alone, so the result is always 0.
	F3DAudioInitialize(mask, speedOfSound, instance->bytes);
	return 0;
}

void ModuleX3DAudioCalculate(const X3DAudioHandle* instance, const X3DAudioListener* l, const X3DAudioEmitter* e,
							 uint32_t flags, X3DAudioDspSettings* settings)
{
	auto v = [](const float* p) { return F3DAUDIO_VECTOR{p[0], p[1], p[2]}; };
	// The null last field is the cone, so the listener hears alike in all directions.
	F3DAUDIO_LISTENER listener{v(l->front), v(l->top), v(l->position), v(l->velocity), nullptr};
	// Zeroed first: the cone and curve pointers not set below stay null, which selects F3DAudio's
	// default curves.
	F3DAUDIO_EMITTER emitter{};
	emitter.OrientFront = v(e->front);
	emitter.OrientTop = v(e->top);
	emitter.Position = v(e->position);
	emitter.Velocity = v(e->velocity);
	emitter.InnerRadius = e->innerRadius;
	emitter.InnerRadiusAngle = e->innerRadiusAngle;
	emitter.ChannelCount = e->channelCount;
	emitter.ChannelRadius = e->channelRadius;
	emitter.CurveDistanceScaler = e->curveDistanceScaler;
	emitter.DopplerScaler = e->dopplerScaler;
	F3DAUDIO_DSP_SETTINGS dsp{};
	// F3DAudio writes the matrix directly into the caller's array, which needs source times
	// destination channels of room: 1 source and 6 destinations take 6 floats.
	dsp.pMatrixCoefficients = settings->matrixCoefficients;
	dsp.SrcChannelCount = settings->sourceChannelCount;
	dsp.DstChannelCount = settings->destinationChannelCount;
	F3DAudioCalculate(const_cast<uint8_t*>(instance->bytes), &listener, &emitter, flags, &dsp);
	// The single values come back by copy. One that the flags did not ask for, and that F3DAudio
	// left alone, arrives as 0 because dsp started zeroed.
	settings->lpfDirectCoefficient = dsp.LPFDirectCoefficient;
	settings->lpfReverbCoefficient = dsp.LPFReverbCoefficient;
	settings->reverbLevel = dsp.ReverbLevel;
	settings->dopplerFactor = dsp.DopplerFactor;
}

XAudioResult ModuleCreateAudioReverb(IXAudio2Effect** effect)
{
	if (s_useFake)
		return FakeCreateAudioReverb(effect);
	*effect = nullptr;
	FAPO* apo = nullptr;
	const uint32_t r = FAudioCreateReverb9(&apo, 0);
	if (r != 0)
		return r;
	*effect = new FAudioEffect(apo);
	return 0;
}

// The functions are stored as untyped pointers, so a change to a signature here must be matched by
// the type that callers cast back to; the compiler does not check it.
const ModuleProc s_xaudioProcs[] = {
	{kXAudio2CreateProc, reinterpret_cast<void*>(&ModuleXAudio2Create)},
	{kX3DAudioInitializeProc, reinterpret_cast<void*>(&ModuleX3DAudioInitialize)},
	{kX3DAudioCalculateProc, reinterpret_cast<void*>(&ModuleX3DAudioCalculate)},
	{kCreateAudioReverbProc, reinterpret_cast<void*>(&ModuleCreateAudioReverb)},
};
BuiltInModule s_xaudioModule{kXAudio2Module, "", s_xaudioProcs, std::size(s_xaudioProcs)};
// The comma expression registers the module during static initialisation. It must stay below the
// table and the module record, since objects in one source file are initialised in order.
const bool s_xaudioRegistered = (RegisterBuiltInModule(&s_xaudioModule), true);

} // namespace

uint32_t AudioRenderDeviceCount()
{
	if (s_useFake)
		return FakeAudioRenderDeviceCount();
	// The audio subsystem is started for the question only; FAudio starts
	// its own reference when it opens the device.
	if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
		return 0;
	// The 0 asks for playback devices, not capture. SDL answers with a negative number when it
	// cannot tell, and that is reported as no devices.
	const int count = SDL_GetNumAudioDevices(0);
	SDL_QuitSubSystem(SDL_INIT_AUDIO);
	return count > 0 ? uint32_t(count) : 0;
}

void UseFakeXAudio2(bool fake) { s_useFake = fake; }

} // namespace platform
