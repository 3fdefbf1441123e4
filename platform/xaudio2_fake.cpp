// The fake audio output engine: it records every voice call and keeps the
// buffers it is given queued until FakeXAudio2FinishBuffers ends them, so a
// test sees exactly what the sound library asked for, in order, without a
// device or a clock.
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/xaudio2.h"

namespace platform {

namespace {

// Everything the fake shares between engines, voices and the test. Records are held by unique_ptr
// so that their addresses stay put when the vector grows: each voice keeps a raw pointer to its
// record, and FakeXAudio2Voices hands out the same pointers.
struct FakeAudioWorld {
	std::recursive_mutex m_lock;
	FakeXAudio2Setup m_setup;
	std::vector<std::unique_ptr<FakeVoiceRecord>> m_records;
};

FakeAudioWorld& FakeWorld()
{
	static FakeAudioWorld world;
	return world;
}

class FakeAudioEffect final : public IXAudio2Effect {
public:
	uint32_t Release() override
	{
		// There is no reference count, so a single Release frees the effect and the pointer must
		// not be used again.
		delete this;
		return 0;
	}
};

template <class Face>
class FakeVoiceOf : public Face {
public:
	// Setting the back pointer marks the record as live. FakeRecordOf, ResetFakeXAudio2 and
	// FakeXAudio2FinishBuffers all go by it, and DestroyVoice clears it again.
	explicit FakeVoiceOf(FakeVoiceRecord* record) : m_record(record) { record->voice = this; }
	// Virtual because DestroyVoice deletes through this base; a source voice's queue has to be
	// destroyed along with it.
	virtual ~FakeVoiceOf() = default;

	void GetVoiceDetails(XAudio2VoiceDetails* details) override
	{
		*details = {m_record->flags, m_record->flags, m_record->channels, m_record->sampleRate};
	}
	XAudioResult SetOutputVoices(const XAudio2VoiceSends* sends) override
	{
		Log("SetOutputVoices");
		// Tells a voice whose sends were set to none (null or a zero count) from one whose sends
		// were never set, since the list is empty in both cases.
		m_record->sendsSet = true;
		m_record->sends.clear();
		if (sends)
			for (uint32_t i = 0; i < sends->sendCount; ++i)
				m_record->sends.push_back(sends->sends[i].outputVoice);
		return kXAudioOk;
	}
	XAudioResult SetEffectParameters(uint32_t index, const void* parameters, uint32_t size, uint32_t) override
	{
		Log("SetEffectParameters");
		// The call is already logged here, so a rejected index still shows up in the record's
		// calls while the stored parameters stay as they were.
		if (index >= m_record->effectCount)
			return kXAudioInvalidCall;
		const uint8_t* bytes = static_cast<const uint8_t*>(parameters);
		m_record->effectParameters.assign(bytes, bytes + size);
		return kXAudioOk;
	}
	XAudioResult SetFilterParameters(const XAudio2FilterParameters* p, uint32_t) override
	{
		Log("SetFilterParameters");
		m_record->filter = *p;
		return kXAudioOk;
	}
	XAudioResult SetVolume(float volume, uint32_t) override
	{
		Log("SetVolume");
		m_record->volume = volume;
		return kXAudioOk;
	}
	XAudioResult SetOutputMatrix(IXAudio2Voice* destination, uint32_t src, uint32_t dst, const float* matrix,
								 uint32_t) override
	{
		Log("SetOutputMatrix");
		// A null destination counts as the mastering voice. So does a voice without a record,
		// because FakeRecordOf then answers with a record whose kind is the default 's'.
		const bool toSubmix = destination && FakeRecordOf(destination)->kind == 'u';
		(toSubmix ? m_record->matrixToSubmix : m_record->matrixToMaster).assign(matrix, matrix + src * dst);
		return kXAudioOk;
	}
	void GetOutputMatrix(IXAudio2Voice*, uint32_t src, uint32_t dst, float* matrix) override
	{
		// The engine's own panning of a voice: each source channel to the
		// output channel of its number, mono to every channel.
		for (uint32_t s = 0; s < src; ++s)
			for (uint32_t d = 0; d < dst; ++d)
				matrix[s * dst + d] = src == 1 || s == d ? 1.0f : 0.0f;
	}
	void DestroyVoice() override
	{
		// Logged first, while the voice still exists; the record outlives it and ends with this
		// call.
		Log("DestroyVoice");
		std::lock_guard lock(FakeWorld().m_lock);
		m_record->destroyed = true;
		// From here the record counts as dead: the next reset drops it and
		// FakeXAudio2FinishBuffers skips it. Buffers still queued vanish with the voice, without
		// any callback.
		m_record->voice = nullptr;
		delete this;
	}

	static FakeVoiceRecord* FakeRecordOf(IXAudio2Voice* voice);

protected:
	void Log(const char* call)
	{
		std::lock_guard lock(FakeWorld().m_lock);
		m_record->calls.push_back(call);
	}
	FakeVoiceRecord* m_record;
};

class FakeSourceVoice final : public FakeVoiceOf<IXAudio2SourceVoice> {
public:
	FakeSourceVoice(FakeVoiceRecord* record, IXAudio2VoiceCallback* callback)
		: FakeVoiceOf(record), m_callback(callback)
	{
	}

	XAudioResult Start(uint32_t, uint32_t) override
	{
		Log("Start");
		// Only a flag for the test to read. FakeXAudio2FinishBuffers ends buffers whether or not
		// the voice was started.
		m_record->started = true;
		return kXAudioOk;
	}
	XAudioResult Stop(uint32_t, uint32_t) override
	{
		Log("Stop");
		m_record->started = false;
		return kXAudioOk;
	}
	XAudioResult SubmitSourceBuffer(const XAudio2Buffer* b) override
	{
		Log("SubmitSourceBuffer");
		std::lock_guard lock(FakeWorld().m_lock);
		// The bytes are copied, so the record stays valid after the caller reuses or frees its
		// buffer.
		m_record->submitted.emplace_back(b->audioData, b->audioData + b->audioBytes);
		m_record->submitFlags.push_back(b->flags);
		// The queue needs only what ending a buffer takes: the context for the callback, the flags
		// for the end of the stream, and the size for the played count.
		m_queued.push_back({b->context, b->flags, b->audioBytes});
		return kXAudioOk;
	}
	XAudioResult FlushSourceBuffers() override
	{
		Log("FlushSourceBuffers");
		// The real engine ends flushed buffers later on its own thread; here
		// they end at the next FakeXAudio2FinishBuffers.
		return kXAudioOk;
	}
	XAudioResult Discontinuity() override
	{
		Log("Discontinuity");
		return kXAudioOk;
	}
	void GetState(XAudio2VoiceState* state, uint32_t) override
	{
		std::lock_guard lock(FakeWorld().m_lock);
		state->buffersQueued = uint32_t(m_queued.size());
		// The oldest buffer counts as the current one, even on a voice that is stopped.
		state->currentBufferContext = m_queued.empty() ? nullptr : m_queued.front().m_context;
		state->samplesPlayed = m_samplesPlayed;
	}
	XAudioResult SetFrequencyRatio(float ratio, uint32_t) override
	{
		Log("SetFrequencyRatio");
		m_record->frequencyRatio = ratio;
		return kXAudioOk;
	}

	struct Queued {
		void* m_context = nullptr;
		uint32_t m_flags = 0;
		uint32_t m_bytes = 0;
	};
	// Takes the oldest queued buffer, under the world's lock.
	bool PopQueued(Queued& done)
	{
		if (m_queued.empty())
			return false;
		done = m_queued.front();
		m_queued.pop_front();
		// Counts whole frames, not bytes: 4096 bytes with a blockAlign of 4 add 1024. A zero
		// blockAlign would divide by zero, so the count then stays unchanged.
		if (m_record->format.blockAlign)
			m_samplesPlayed += done.m_bytes / m_record->format.blockAlign;
		return true;
	}
	// Takes no lock itself; the caller holds the world's lock, as for PopQueued.
	size_t QueuedCount() const { return m_queued.size(); }
	IXAudio2VoiceCallback* Callback() const { return m_callback; }

private:
	IXAudio2VoiceCallback* m_callback;
	std::deque<Queued> m_queued;
	uint64_t m_samplesPlayed = 0;
};

class FakeSubmixVoice final : public FakeVoiceOf<IXAudio2SubmixVoice> {
public:
	using FakeVoiceOf::FakeVoiceOf;
};

class FakeMasteringVoice final : public FakeVoiceOf<IXAudio2MasteringVoice> {
public:
	using FakeVoiceOf::FakeVoiceOf;
	XAudioResult GetChannelMask(uint32_t* mask) override
	{
		*mask = FakeWorld().m_setup.channelMask;
		return kXAudioOk;
	}
};

// Finds a live voice's record by its address. Never pass null: destroyed voices have a null back
// pointer, so the first of their records would match. An unknown voice gets a shared blank record
// instead of a null pointer.
template <class Face>
FakeVoiceRecord* FakeVoiceOf<Face>::FakeRecordOf(IXAudio2Voice* voice)
{
	std::lock_guard lock(FakeWorld().m_lock);
	for (const auto& record : FakeWorld().m_records)
		if (record->voice == voice)
			return record.get();
	static FakeVoiceRecord none;
	return &none;
}

// Adds a record in creation order, which is also the order FakeXAudio2Voices reports. Its voice
// pointer is null until the voice's constructor fills it in.
FakeVoiceRecord* AddFakeRecord(char kind, uint32_t channels, uint32_t rate, uint32_t flags,
							   const XAudio2EffectChain* effects)
{
	std::lock_guard lock(FakeWorld().m_lock);
	auto record = std::make_unique<FakeVoiceRecord>();
	record->kind = kind;
	record->channels = channels;
	record->sampleRate = rate;
	record->flags = flags;
	// The fake keeps no reference to the effects: their creator's release
	// frees them.
	if (effects)
		record->effectCount = effects->effectCount;
	FakeWorld().m_records.push_back(std::move(record));
	return FakeWorld().m_records.back().get();
}

class FakeEngine final : public IXAudio2 {
public:
	uint32_t Release() override
	{
		delete this;
		return 0;
	}
	XAudioResult CreateSourceVoice(IXAudio2SourceVoice** out, const WaveFormatExtensible* format, uint32_t flags,
								   float, IXAudio2VoiceCallback* callback, const XAudio2VoiceSends*,
								   const XAudio2EffectChain* effects) override
	{
		// The sends passed at creation are not recorded; only SetOutputVoices fills that part of
		// the record.
		FakeVoiceRecord* record = AddFakeRecord('s', format->channels, format->samplesPerSec, flags, effects);
		// PopQueued reads blockAlign from this copy to turn bytes into frames.
		record->format = *format;
		*out = new FakeSourceVoice(record, callback);
		return kXAudioOk;
	}
	XAudioResult CreateSubmixVoice(IXAudio2SubmixVoice** out, uint32_t channels, uint32_t rate, uint32_t flags,
								   uint32_t, const XAudio2VoiceSends*, const XAudio2EffectChain* effects) override
	{
		*out = new FakeSubmixVoice(AddFakeRecord('u', channels, rate, flags, effects));
		return kXAudioOk;
	}
	XAudioResult CreateMasteringVoice(IXAudio2MasteringVoice** out, uint32_t channels, uint32_t rate, uint32_t flags,
									  const char*, const XAudio2EffectChain* effects, int32_t) override
	{
		const FakeXAudio2Setup& setup = FakeWorld().m_setup;
		// Without a device the call fails before a record is added, so the failed attempt leaves
		// no trace in the list.
		if (setup.deviceCount == 0) {
			*out = nullptr;
			return kXAudioInvalidCall;
		}
		*out = new FakeMasteringVoice(AddFakeRecord('m', channels ? channels : setup.channels,
													rate ? rate : setup.sampleRate, flags, effects));
		return kXAudioOk;
	}
};

} // namespace

XAudioResult FakeXAudio2Create(IXAudio2** engine, uint32_t, uint32_t)
{
	*engine = new FakeEngine;
	return kXAudioOk;
}

XAudioResult FakeCreateAudioReverb(IXAudio2Effect** effect)
{
	*effect = new FakeAudioEffect;
	return kXAudioOk;
}

uint32_t FakeAudioRenderDeviceCount() { return FakeWorld().m_setup.deviceCount; }

void ResetFakeXAudio2(const FakeXAudio2Setup& setup)
{
	std::lock_guard lock(FakeWorld().m_lock);
	FakeWorld().m_setup = setup;
	// Records of live voices stay until the voices go: the voice writes to
	// its record.
	auto& records = FakeWorld().m_records;
	// Frees the records of destroyed voices, so pointers to them from an earlier FakeXAudio2Voices
	// call dangle after this. A live voice's record loses its call log but keeps its other
	// contents, such as the submitted buffers.
	std::erase_if(records, [](const std::unique_ptr<FakeVoiceRecord>& r) { return !r->voice; });
	for (auto& r : records)
		r->calls.clear();
}

std::vector<FakeVoiceRecord*> FakeXAudio2Voices()
{
	std::lock_guard lock(FakeWorld().m_lock);
	std::vector<FakeVoiceRecord*> out;
	for (const auto& r : FakeWorld().m_records)
		out.push_back(r.get());
	return out;
}

int32_t FakeXAudio2FinishBuffers()
{
	FakeAudioWorld& world = FakeWorld();
	// The downcast holds because only CreateSourceVoice makes records of kind 's'. Other kinds and
	// destroyed voices give null.
	auto sourceOf = [](FakeVoiceRecord& record) {
		return record.kind == 's' && record.voice
				   ? static_cast<FakeSourceVoice*>(static_cast<IXAudio2SourceVoice*>(record.voice))
				   : nullptr;
	};
	// Only the buffers queued now: a looping sound refills for ever.
	size_t budget = 0;
	{
		std::lock_guard lock(world.m_lock);
		for (auto& record : world.m_records)
			if (FakeSourceVoice* voice = sourceOf(*record))
				budget += voice->QueuedCount();
	}
	int32_t ended = 0;
	// The budget caps the loop: a voice with one buffer whose callback submits another ends one
	// here and keeps the new one queued.
	while (budget-- > 0) {
		IXAudio2VoiceCallback* callback = nullptr;
		FakeSourceVoice::Queued done;
		{
			// The lock covers only the search. The callback and the buffer's details are copied
			// out and the voice is not touched afterwards, so a callback may submit buffers or
			// destroy the voice.
			std::lock_guard lock(world.m_lock);
			bool found = false;
			// Each pass searches from the oldest voice again, so one voice's queue drains before
			// the next voice's turn.
			for (auto& record : world.m_records) {
				FakeSourceVoice* voice = sourceOf(*record);
				if (voice && voice->PopQueued(done)) {
					callback = voice->Callback();
					found = true;
					break;
				}
			}
			// The queues can run dry before the budget does, for instance when a callback destroys
			// a voice that still had buffers.
			if (!found)
				break;
		}
		// Counted before the callback check, so buffers of a voice without a callback are included
		// in the result.
		++ended;
		if (!callback)
			continue;
		// The stream's end comes first: once its last buffer has ended, the
		// sound may be released at any moment.
		if (done.m_flags & kXAudio2EndOfStream)
			callback->OnStreamEnd();
		callback->OnBufferEnd(done.m_context);
	}
	return ended;
}

} // namespace platform
