/*
 * Finds Sony pads among the system's HID devices, turns their input reports into samples that
 * callers read by handle, and sends rumble, light and audio reports back. An enumerator thread
 * creates device records, a reader thread per device checks it and feeds StoreSample, and one
 * writer thread drains the output queue. Devices and pads are separate records joined by a device
 * id, so a user's handle survives unplugging. m_padLock is taken before m_deviceLock or
 * m_queueLock, never while either is held. Without threads the same work is driven through
 * EnumeratePass, ReadAll and RunWriter.
 */
#include "app/input/hidPad.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "MOR/tasks/crThread.h"

namespace MOR {

namespace {

// Both tables are indexed by user - 1 in Open.
constexpr uint8_t kDs4Colors[4][3] = {{0, 0, 64}, {64, 0, 0}, {0, 64, 0}, {32, 0, 32}};
constexpr uint8_t kPlayerLeds[4] = {0x04, 0x0A, 0x15, 0x1B};
constexpr size_t kReadBuffer = 32 * kHidPadInputSize; // a reader that fell behind catches up in one read
constexpr uint32_t kMotionOutput = 8;
constexpr uint32_t kBiasEstimation = 1;

bool IsDs4(uint16_t product) { return product == kDs4ProductIds[0] || product == kDs4ProductIds[1]; }

} // namespace

// Reads the version's four hex digits as decimal ones: 0x0123 gives 123. A digit above 9 counts as
// 9, so 0x01AF gives 199.
int32_t HidPadBcdVersion(uint16_t version)
{
	int32_t value = 0;
	for (int shift = 12; shift >= 0; shift -= 4)
		value = value * 10 + std::min(9, (version >> shift) & 0xF);
	return value;
}

CHidPadReader::CHidPadReader(platform::IHidSystem& system, bool threads) : m_system(system), m_threads(threads)
{
	for (Pad& pad : m_pads)
		ResetPad(pad, false);
}

CHidPadReader::~CHidPadReader()
{
	// The threads must be gone before the queue and the read buffers are freed, since they use
	// both without expecting them to vanish.
	Stop();
	// Queued reports still own their copies; the live ones are the m_queueCount entries from the
	// head of the order ring.
	for (int32_t i = 0; i < m_queueCount; ++i) {
		QueueEntry& e = m_queue[m_queueOrder[(m_queueHead + i) % kQueue]];
		m_hooks.free(e.copy);
	}
	for (Device& d : m_devices)
		if (d.buffer)
			m_hooks.free(d.buffer);
}

void CHidPadReader::Stop()
{
	{
		// Under the queue's lock: a writer between its look at the queue
		// and its wait still hears the stop.
		std::lock_guard lock(m_queueLock);
		m_run = false;
	}
	m_queueSignal.notify_all();
	// The enumerator waits on m_threadSignal with this lock. Taking it before the notify means the
	// enumerator is either already waiting and hears it, or has yet to test m_run and sees it
	// false.
	std::unique_lock lock(m_threadLock);
	m_threadSignal.notify_all();
	// Threads are counted, not joined. One that starts another is still counted itself while it
	// does so, so a count of zero means no more will follow. Readers notice the stop after their
	// read times out, within about 100 ms.
	m_threadSignal.wait(lock, [&] { return m_liveThreads == 0; });
	m_initialised = false;
}

uint64_t CHidPadReader::NowMicroseconds()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	// Whole milliseconds expressed in microseconds: 1.9 ms past the second counts as 1000, so
	// stamps move in steps of 1000.
	return (uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000) * 1000;
}

// --- API ---------------------------------------------------------------------------

int32_t CHidPadReader::Init(const HidPadHooks* hooks)
{
	if (m_initialised)
		return 0;
	if (!hooks || !hooks->alloc || !hooks->free)
		return kHidPadBadArgument;
	m_hooks = *hooks;
	{
		std::lock_guard lock(m_padLock);
		for (Pad& pad : m_pads)
			ResetPad(pad, false);
	}
	// Set before any thread is created, as the loops leave as soon as they see it false.
	m_run = true;
	m_initialised = true;
	if (!m_threads)
		return 0;
	struct Start {
		CHidPadReader* reader;
		bool writer;
	};
	for (bool writer : {false, true}) {
		auto* start = new Start{this, writer};
		{
			std::lock_guard lock(m_threadLock);
			// Counted before the thread exists, so that Stop cannot see zero while one is on its
			// way; a failed creation takes the count back.
			++m_liveThreads;
		}
		ThreadHandle handle = nullptr;
		const bool started = CreateThread(
			&handle, 0,
			[](void* p) -> uint32_t {
				// The thread owns the start block once it runs; the creator deletes it only when
				// the creation failed.
				const Start s = *static_cast<Start*>(p);
				delete static_cast<Start*>(p);
				if (s.writer)
					s.reader->WriterLoop();
				else
					s.reader->EnumeratorLoop();
				return 0;
			},
			start, nullptr);
		if (!started) {
			delete start;
			std::lock_guard lock(m_threadLock);
			--m_liveThreads;
			return kHidPadFailed;
		}
		platform::CloseThread(handle);
	}
	return 0;
}

// The caller holds m_padLock and must keep it while using the record. Zero is refused because
// unopened records carry handle 0 and would match.
CHidPadReader::Pad* CHidPadReader::FindHandle(int32_t handle)
{
	if (handle <= 0)
		return nullptr;
	for (Pad& pad : m_pads)
		if (pad.handle == handle)
			return &pad;
	return nullptr;
}

// Binds a user to a pad record. No pad has to be present: the record keeps the handle, and
// ConnectPad fills it in when a device arrives.
int32_t CHidPadReader::Open(int32_t user, int32_t type, int32_t index)
{
	if (user < 1 || user > 4 || type != 0 || index != 0)
		return kHidPadBadArgument;
	if (!m_initialised)
		return kHidPadNotInitialised;
	std::lock_guard lock(m_padLock);
	for (const Pad& pad : m_pads)
		if (pad.user == user && pad.handle != 0)
			return kHidPadAlreadyOpen;
	// A pad that is already plugged in first, then a record that waits.
	Pad* chosen = nullptr;
	for (Pad& pad : m_pads)
		if (!chosen && pad.handle == 0 && pad.deviceId != 0)
			chosen = &pad;
	for (Pad& pad : m_pads)
		if (!chosen && pad.handle == 0)
			chosen = &pad;
	if (!chosen)
		return kHidPadFailed;
	if (++m_sequence == 0)
		m_sequence = 1;
	// The sequence makes a reopened user's handle differ from the old one: sequence 3 for user 2
	// gives 3 * 256 + 2 = 770.
	chosen->handle = m_sequence * 256 + user;
	chosen->user = user;
	std::memcpy(chosen->output.ds4Color, kDs4Colors[user - 1], 3);
	chosen->output.playerLeds = kPlayerLeds[user - 1];
	// A pad that was plugged in before the open got its reports without a user, so they are sent
	// again with this user's colours.
	if (chosen->deviceId != 0)
		SendConnectionReports(*chosen);
	return chosen->handle;
}

// Copies the newest sample out under the lock. An open handle without a pad is not an error: the
// call returns 0 with a cleared state, so callers must look at connected as well.
int32_t CHidPadReader::ReadState(int32_t handle, HidPadState* state)
{
	if (!m_initialised)
		return kHidPadNotInitialised;
	if (!state)
		return kHidPadBadArgument;
	std::lock_guard lock(m_padLock);
	const Pad* pad = FindHandle(handle);
	if (!pad)
		return kHidPadNoSuchHandle;
	*state = HidPadState{};
	if (!pad->connected || !pad->latest)
		return 0;
	const Sample& s = *pad->latest;
	// These three buttons are kept back from callers; StoreSample still watches the mute button in
	// the raw sample.
	state->buttons = s.buttons & ~(kPadShare | kPadPS | kPadMute);
	state->lx = s.lx;
	state->ly = s.ly;
	state->rx = s.rx;
	state->ry = s.ry;
	state->l2 = s.l2;
	state->r2 = s.r2;
	if (pad->motion.Valid() && (pad->motionOptions & kMotionOutput)) {
		std::memcpy(state->orientation, s.motion.orientation, sizeof state->orientation);
		std::memcpy(state->acceleration, s.motion.acceleration, sizeof state->acceleration);
		std::memcpy(state->angularVelocity, s.motion.angularVelocity, sizeof state->angularVelocity);
	}
	state->touchCount = std::min<uint8_t>(s.touchCount, 2);
	for (int i = 0; i < state->touchCount; ++i)
		state->touch[i] = s.touch[i];
	state->connected = 1;
	state->timestamp = s.timestamp;
	state->connectionCount = pad->connectionCount;
	return 0;
}

int32_t CHidPadReader::GetInfo(int32_t handle, HidPadInfo* info)
{
	if (!m_initialised)
		return kHidPadNotInitialised;
	if (!info)
		return kHidPadBadArgument;
	std::lock_guard lock(m_padLock);
	const Pad* pad = FindHandle(handle);
	if (!pad)
		return kHidPadNoSuchHandle;
	*info = HidPadInfo{};
	info->connectionCount = pad->connectionCount;
	if (pad->connected) {
		// Stored in hundredths: 4400 is reported as 44.0.
		info->density = float(pad->density) / 100;
		info->width = pad->width;
		info->height = pad->height;
		info->leftDeadZone = pad->deadZone[0];
		info->rightDeadZone = pad->deadZone[1];
		info->connected = 1;
	}
	return 0;
}

int32_t CHidPadReader::GetType(int32_t handle, int32_t* type)
{
	if (!m_initialised)
		return kHidPadNotInitialised;
	if (!type)
		return kHidPadBadArgument;
	std::lock_guard lock(m_padLock);
	const Pad* pad = FindHandle(handle);
	if (!pad)
		return kHidPadNoSuchHandle;
	*type = pad->connected ? int32_t(pad->kind) : 0;
	return 0;
}

int32_t CHidPadReader::SetVibration(int32_t handle, const uint8_t* motors)
{
	if (!m_initialised)
		return kHidPadNotInitialised;
	if (!motors)
		return kHidPadBadArgument;
	std::lock_guard lock(m_padLock);
	Pad* pad = FindHandle(handle);
	if (!pad)
		return kHidPadNoSuchHandle;
	// Rumble for an absent pad is dropped and still counts as success; it is not kept for the next
	// connection.
	if (!pad->connected)
		return 0;
	const uint8_t left = motors[0], right = motors[1];
	const EHidPadKind kind = pad->kind;
	const uint8_t powerA = pad->output.powerA;
	// Submit calls one of the two builders before it returns, so capturing the locals by reference
	// holds.
	const int32_t result = Submit(
		*pad, [&](uint8_t* out) { return BuildHidPadVibration(kind, left, right, powerA, out); },
		[&](uint8_t* pending) { MergeHidPadVibration(kind, left, right, powerA, pending); });
	return result < 0 ? kHidPadFailed : 0;
}

// --- Pad records ---------------------------------------------------------------------

void CHidPadReader::ResetPad(Pad& pad, bool keepIdentity)
{
	if (!keepIdentity) {
		pad.~Pad();
		new (&pad) Pad();
		return;
	}
	// A connection starts the record afresh but for what belongs to the
	// user's handle and the pad's settings.
	Pad kept = Pad();
	kept.handle = pad.handle;
	kept.user = pad.user;
	kept.connectionCount = pad.connectionCount;
	kept.output = pad.output;
	// With these flags at zero, the first DualSense sample after the connection sends the audio
	// setting anew.
	kept.output.audioFlags = 0;
	kept.output.powerA = HidPadOutputSettings{}.powerA;
	kept.output.powerB = HidPadOutputSettings{}.powerB;
	kept.motionOptions = pad.motionOptions;
	pad.~Pad();
	new (&pad) Pad(std::move(kept));
}

// Device ids are one-based, with 0 for none, hence the - 1. Attaches a device to a pad record and
// fails when all records are connected.
int32_t CHidPadReader::ConnectPad(int32_t deviceId)
{
	Device& d = m_devices[deviceId - 1];
	std::lock_guard lock(m_padLock);
	// The pad moved from an adapter to its cable and kept its device id. The record stays
	// connected, so only the identity is refreshed and the reports are sent over the new path.
	for (Pad& pad : m_pads)
		if (pad.connected && pad.deviceId == deviceId) {
			pad.vendorId = d.vendorId;
			pad.productId = d.productId;
			pad.version = d.version;
			SendConnectionReports(pad);
			return 0;
		}
	Pad* pad = nullptr;
	for (Pad& p : m_pads)
		if (!pad && !p.connected)
			pad = &p;
	if (!pad)
		return kHidErrNoRecord;
	// The reset comes before the fields are filled. It keeps the handle, the user and the
	// connection count, which then goes up by one.
	ResetPad(*pad, true);
	pad->deviceId = deviceId;
	pad->vendorId = d.vendorId;
	pad->productId = d.productId;
	pad->kind = d.kind;
	pad->version = d.version;
	std::memcpy(pad->firmware, d.firmware, sizeof pad->firmware);
	pad->output.secondFirmware =
		d.kind == EHidPadKind::DualSense ? DualSenseSecondVersion(d.firmware, sizeof d.firmware) : 0;
	pad->motion.Calibrate(d.kind, d.calibration);
	pad->connected = true;
	++pad->connectionCount;
	SendConnectionReports(*pad);
	return 0;
}

// Handle and user stay, so the handle works again once a pad takes the record. The flags are
// cleared because OnWritten ignores a report whose device no longer matches, and the record would
// otherwise wait for it forever.
void CHidPadReader::DisconnectPad(int32_t deviceId)
{
	std::lock_guard lock(m_padLock);
	for (Pad& pad : m_pads)
		if (pad.deviceId == deviceId) {
			pad.connected = false;
			pad.deviceId = 0;
			pad.inFlight = pad.hasPending = false;
		}
}

// Writes directly, not through the queue. The caller holds m_padLock while WriteReport takes
// m_deviceLock, which fixes the order of the two locks.
void CHidPadReader::SendConnectionReports(Pad& pad)
{
	uint8_t reports[2][kHidPadOutputMax];
	size_t sizes[2];
	const int n = BuildHidPadConnectionReports(pad.kind, pad.output, pad.user != 0, reports, sizes, pad.substituted);
	for (int i = 0; i < n; ++i)
		WriteReport(pad.deviceId, pad.kind, reports[i], sizes[i]);
}

// Files one parsed report in the pad's ring and reacts to DualSense button and status changes.
// Reports of a device without a connected pad are dropped.
void CHidPadReader::StoreSample(int32_t deviceId, const HidPadInput& in, uint64_t timestamp)
{
	std::lock_guard lock(m_padLock);
	Pad* pad = nullptr;
	for (Pad& p : m_pads)
		if (p.connected && p.deviceId == deviceId)
			pad = &p;
	if (!pad)
		return;
	Sample& s = pad->ring[pad->next];
	s = Sample{};
	s.timestamp = timestamp;
	s.buttons = in.buttons;
	s.lx = in.lx;
	s.ly = in.ly;
	s.rx = in.rx;
	s.ry = in.ry;
	s.l2 = in.l2;
	s.r2 = in.r2;
	s.sequence = in.sequence;
	s.sensorTimestamp = in.sensorTimestamp;
	s.sensorStatus = in.sensorStatus;
	std::memcpy(s.status, in.status, 3);
	if (!pad->substituted[0] && !pad->substituted[1])
		std::memcpy(s.triggerStatus, in.triggerStatus, 3);
	for (const HidPadRawTouch& t : in.touch) {
		// A set high bit means no finger: 0x85 is skipped, 0x05 is finger 5. Real touches move up,
		// so touch[0] is filled whenever one finger is down.
		if (t.idByte & 0x80)
			continue;
		HidPadTouch& out = s.touch[s.touchCount++];
		out.id = t.idByte & 0x7F;
		out.x = t.x;
		out.y = t.y;
		if (pad->kind == EHidPadKind::DualShock4) {
			// The DualShock 4's pad has 942 rows; both pads read as 1080.
			out.y = uint16_t(uint32_t(t.y) * 1080 / 942);
			// The last row, 941, scales to 1078 after truncation; raising it lets the bottom edge
			// reach 1079.
			if (out.y == 1078)
				out.y = 1079;
		}
	}
	pad->motion.Step(in.gyro, in.accel, in.sensorTimestamp, s.motion);
	pad->next = (pad->next + 1) % kRing;
	if (pad->count < kRing)
		++pad->count;
	else
		pad->oldest = pad->next;

	if (pad->kind == EHidPadKind::DualSense) {
		const Sample* previous = pad->latest;
		// Acts when the mute button is released, and asks for the opposite of status bit 4: bit
		// clear turns the light on, bit set turns it off.
		if (previous && (previous->buttons & kPadMute) && !(s.buttons & kPadMute)) {
			const bool on = !(s.status[1] & 4);
			pad->output.micLed = on ? 1 : 0;
			Submit(
				*pad, [&](uint8_t* out) { return BuildDualSenseMicLed(on, out); },
				[&](uint8_t* pending) { MergeDualSenseMicLed(on, pending); });
		}
		// Sent for the first sample and when status bit 2 flips, unless either of the two low
		// flags is set. From flags 0 a clear bit gives 0x0C, a set bit gives 0.
		if ((pad->output.audioFlags & 3) == 0 && (!previous || ((previous->status[1] ^ s.status[1]) & 2))) {
			pad->output.audioFlags = uint8_t((pad->output.audioFlags & ~0x0C) | (s.status[1] & 2 ? 0 : 0x0C));
			const uint8_t flags = pad->output.audioFlags;
			Submit(
				*pad, [&](uint8_t* out) { return BuildDualSenseAudio(flags, out); },
				[&](uint8_t* pending) { MergeDualSenseAudio(flags, pending); });
		}
	}
	// Moved last, because the comparisons above need the sample before this one.
	pad->latest = &s;
}

// --- Output queue ------------------------------------------------------------------

template <class Build, class Merge>
int32_t CHidPadReader::Submit(Pad& pad, Build build, Merge merge)
{
	// One report per pad is on its way at a time, and later ones collapse into a single pending
	// report: of three rumble calls during a write, the second is built and the third merged into
	// it. The caller holds m_padLock.
	if (pad.inFlight) {
		if (pad.hasPending) {
			merge(pad.pending);
		} else {
			pad.pendingLength = uint8_t(build(pad.pending));
			pad.hasPending = true;
		}
		return 0;
	}
	uint8_t report[kHidPadOutputMax];
	const size_t length = build(report);
	return Enqueue(pad, report, length);
}

// Queues a heap copy, since the caller's report lives on its stack or in the pad. On failure
// inFlight stays down, so the next Submit tries again instead of waiting.
int32_t CHidPadReader::Enqueue(Pad& pad, const uint8_t* report, size_t length)
{
	uint8_t* copy = static_cast<uint8_t*>(m_hooks.alloc(length));
	if (!copy)
		return kHidErrNoMemory;
	std::memcpy(copy, report, length);
	if (pad.kind == EHidPadKind::DualSense && length >= kDualSenseOutputSize)
		ApplyDualSensePowerRule(pad.output, copy);
	{
		std::lock_guard lock(m_queueLock);
		if (m_queueCount == kQueue) {
			m_hooks.free(copy);
			return kHidErrNoMemory;
		}
		int32_t slot = 0;
		// The search ends because the count is below kQueue, so at least one entry is free.
		// Entries stay put; m_queueOrder holds their numbers in sending order.
		while (m_queue[slot].deviceId != -1)
			++slot;
		m_queue[slot] = {pad.deviceId, int32_t(&pad - m_pads), copy, uint16_t(length)};
		m_queueOrder[(m_queueHead + m_queueCount++) % kQueue] = slot;
	}
	// The writer may finish before this line runs, but OnWritten needs m_padLock, which the caller
	// still holds, so it cannot clear the flag too early.
	pad.inFlight = true;
	m_queueSignal.notify_one();
	return 0;
}

bool CHidPadReader::WriteOne()
{
	QueueEntry entry;
	{
		std::lock_guard lock(m_queueLock);
		if (m_queueCount == 0)
			return false;
		const int32_t slot = m_queueOrder[m_queueHead];
		m_queueHead = (m_queueHead + 1) % kQueue;
		--m_queueCount;
		entry = m_queue[slot];
		// The entry is free from here on; the local copy now owns the report buffer, which is
		// released after the write.
		m_queue[slot].deviceId = -1;
	}
	EHidPadKind kind;
	{
		std::lock_guard lock(m_deviceLock);
		kind = m_devices[entry.deviceId - 1].kind;
	}
	// A failed write is not retried: the completion goes on as after success.
	WriteReport(entry.deviceId, kind, entry.copy, entry.length);
	OnWritten(entry.pad, entry.deviceId);
	m_hooks.free(entry.copy);
	return true;
}

void CHidPadReader::OnWritten(int32_t index, int32_t deviceId)
{
	std::lock_guard lock(m_padLock);
	Pad& pad = m_pads[index];
	// The record may have lost its pad or taken another one during the write; its flags then
	// belong to a different connection.
	if (pad.deviceId != deviceId)
		return;
	pad.inFlight = false;
	if (pad.hasPending) {
		pad.hasPending = false;
		// Raises inFlight again, so pending output goes out one report at a time.
		Enqueue(pad, pad.pending, pad.pendingLength);
	}
}

int32_t CHidPadReader::RunWriter(int32_t maxWrites)
{
	int32_t n = 0;
	while (n < maxWrites && WriteOne())
		++n;
	return n;
}

void CHidPadReader::WriterLoop()
{
	while (m_run) {
		{
			std::unique_lock lock(m_queueLock);
			// Waits under the lock but writes without it, because WriteOne takes the same lock
			// itself.
			m_queueSignal.wait(lock, [&] { return m_queueCount > 0 || !m_run; });
		}
		RunWriter();
	}
	std::lock_guard lock(m_threadLock);
	--m_liveThreads;
	m_threadSignal.notify_all();
}

// --- Devices ---------------------------------------------------------------------------

int32_t CHidPadReader::ReadFeature(Device& d, uint8_t id, size_t length, uint8_t* out)
{
	// Zeroing first means a short answer leaves zeros behind it, not stack contents. The report id
	// goes in the first byte, and the result is the byte count or an error.
	std::memset(out, 0, length);
	out[0] = id;
	const int32_t n = d.device->GetFeature(out, length);
	return n < 0 ? kHidErrCallFailed : n;
}

// Relies on d.caps, so the start routines store the caps before they send anything.
int32_t CHidPadReader::SendFeature(Device& d, const uint8_t* report, size_t length)
{
	if (d.caps.featureLength < length)
		return kHidErrShortReport;
	return d.device->SendFeature(report, length) ? 0 : kHidErrCallFailed;
}

int32_t CHidPadReader::WriteReport(int32_t deviceId, EHidPadKind kind, const uint8_t* report, size_t length)
{
	if (deviceId < 1 || deviceId > kDevices)
		return kHidErrNoRecord;
	std::lock_guard lock(m_deviceLock);
	const Device& pad = m_devices[deviceId - 1];
	if (!pad.used)
		return kHidErrNoRecord;
	const Device& d = pad.host ? m_devices[pad.host - 1] : pad; // a hosted pad goes through its adapter
	if (!d.used || !d.device)
		return kHidErrNoRecord;
	uint8_t local[256];
	const size_t deviceLength = d.caps.outputLength;
	uint8_t* buffer = deviceLength <= sizeof local ? local : static_cast<uint8_t*>(m_hooks.alloc(deviceLength));
	if (!buffer)
		return kHidErrNoMemory;
	// The report is fitted to the length the device expects; 0 means it does not fit. Success
	// returns the caller's length, not the padded one.
	const size_t n = PadHidPadOutput(kind, report, length, deviceLength, buffer, std::max(deviceLength, sizeof local));
	int32_t result = kHidErrShortReport;
	if (n != 0)
		result = d.device->Write(buffer, n) < 0 ? kHidErrCallFailed : int32_t(length);
	if (buffer != local)
		m_hooks.free(buffer);
	return result;
}

// Pads and adapters are counted apart, so a full set of one does not block the other. Returns the
// index plus one, or 0 when there is no room, in which case the device passed in is closed.
int32_t CHidPadReader::CreateDevice(const platform::HidDeviceInfo& info, EHidPadKind kind,
									std::unique_ptr<platform::IHidDevice> device, const uint8_t address[6],
									bool adapter, int32_t host)
{
	std::lock_guard lock(m_deviceLock);
	int32_t same = 0, free = -1; // four pads and four adapters at most
	for (int32_t i = 0; i < kDevices; ++i) {
		if (m_devices[i].used)
			same += m_devices[i].adapter == adapter;
		else if (free < 0)
			free = i;
	}
	if (same >= kPads || free < 0)
		return 0;
	Device& d = m_devices[free];
	d = Device{};
	d.used = true;
	d.path = info.path;
	d.device = std::move(device);
	d.kind = kind;
	d.vendorId = info.vendorId;
	d.productId = info.productId;
	d.version = HidPadBcdVersion(info.version);
	std::memcpy(d.address, address, 6);
	d.adapter = adapter;
	d.host = host;
	return free + 1;
}

void CHidPadReader::EndDevice(int32_t deviceId)
{
	// An adapter takes its hosted pad with it. The hosted record has no guest of its own, so this
	// goes one level deep.
	if (const int32_t hosted = m_devices[deviceId - 1].hosted)
		EndDevice(hosted);
	// Called before m_deviceLock is taken, since it needs m_padLock.
	DisconnectPad(deviceId);
	std::unique_ptr<platform::IHidDevice> closing;
	{
		std::lock_guard lock(m_deviceLock);
		// An adapter that dies before its first read must not leave the enumerator waiting for it.
		for (int32_t& wait : m_adapterWait)
			if (wait == deviceId)
				wait = 0;
		Device& d = m_devices[deviceId - 1];
		// Moved out so that the device closes after the lock is released.
		closing = std::move(d.device);
		if (d.buffer)
			m_hooks.free(d.buffer);
		d = Device{};
	}
}

// Checks and sets up a cabled pad, and connects it as the last step. On false the caller ends the
// device, so nothing is undone here.
bool CHidPadReader::StartCable(int32_t deviceId)
{
	Device& d = m_devices[deviceId - 1]; // the reader owns the record now
	const bool ds4 = d.kind == EHidPadKind::DualShock4;
	platform::HidCaps caps;
	// The feature length has to exceed the data size: at least 53 for a DualShock 4 and 64 for a
	// DualSense.
	if (!d.device->GetCaps(caps) || caps.inputLength < kHidPadInputSize ||
		caps.featureLength <= (ds4 ? 52 : 63))
		return false;
	{
		std::lock_guard lock(m_deviceLock);
		d.caps = caps;
	}
	// Only the cabled form is served.
	if (ds4 && (caps.HasFeatureValue(0xFF04, 0x27, 52, 0x06) || !caps.HasFeatureValue(0xFF80, 0x43, 48, 0xA3)))
		return false;
	if (!ds4 && !caps.HasFeatureValue(0xFF00, 0x26, 63, 0x20))
		return false;

	uint8_t buffer[kHidPadFirmwareBlock];
	const size_t firmwareSize = ds4 ? kDs4FirmwareSize : kDualSenseFirmwareSize;
	const int32_t got = ReadFeature(d, ds4 ? kDs4FeatureFirmware : kDualSenseFeatureFirmware, firmwareSize, buffer);
	if (got < 0)
		return false;
	std::memcpy(d.firmware, buffer, firmwareSize);
	if (ds4) {
		if (Ds4FirmwareVersion(d.firmware, size_t(got)) < kDs4MinFirmware)
			return false;
	} else {
		// The usage that must be listed depends on the firmware: 65597 looks for 0x23, 65598 for
		// 0x33.
		const uint16_t usage = DualSenseUpdateVersion(d.firmware, size_t(got)) < 65598 ? 0x23 : 0x33;
		if (!caps.HasFeatureValue(0xFF00, usage, 40, 0x05))
			return false;
	}
	uint8_t enable[kDualSenseEnableSize];
	const size_t enableSize = BuildHidPadEnableReport(d.kind, enable, sizeof enable);
	if (SendFeature(d, enable, enableSize) != 0)
		return false;
	uint8_t cal[kDualSenseCalibrationSize];
	const size_t calSize = ds4 ? kDs4CalibrationSize : kDualSenseCalibrationSize;
	const int32_t calGot =
		ReadFeature(d, ds4 ? kDs4FeatureCalibration : kDualSenseFeatureCalibration, calSize, cal);
	// Needed before ConnectPad, which hands the calibration to the pad's motion filter.
	if (calGot < 0 || !ReadHidPadCalibration(cal, size_t(calGot), false, d.calibration))
		return false;
	return ConnectPad(deviceId) == 0;
}

// Returns the number of reports read, 0 for none and -1 when the device failed, which makes the
// caller end it. A failed allocation counts as none, so it is tried again.
int32_t CHidPadReader::ReadReports(Device& d, int32_t timeoutMs, size_t& each)
{
	const size_t size = d.caps.inputLength == kHidPadInputSize ? kReadBuffer : d.caps.inputLength;
	if (!d.buffer)
		d.buffer = static_cast<uint8_t*>(m_hooks.alloc(size));
	if (!d.buffer)
		return 0; // nothing to read into this time
	const int32_t n = d.device->Read(d.buffer, size, timeoutMs);
	if (n <= 0)
		return n < 0 ? -1 : 0;
	const size_t bytes = size_t(n);
	// A read that is a whole multiple of kHidPadInputSize is split into that many reports;
	// anything else is taken as one report of the full length.
	const size_t reports = bytes % kHidPadInputSize == 0 ? bytes / kHidPadInputSize : 1;
	each = reports == 1 ? bytes : kHidPadInputSize;
	return int32_t(reports);
}

void CHidPadReader::StoreReports(Device& d, int32_t padDeviceId, int32_t count, size_t each, uint64_t firstSpacing)
{
	const uint64_t now = NowMicroseconds();
	const uint64_t n = uint64_t(count);
	for (uint64_t i = 1; i <= n; ++i) {
		// Reports read together share the time since the last read.
		const uint64_t stamp = d.lastRead != 0 ? d.lastRead + i * (now - d.lastRead) / n : now - (n - i) * firstSpacing;
		HidPadInput in;
		if (ParseHidPadInput(d.adapter ? EHidPadKind::DualShock4 : d.kind, // an adapter relays a DualShock 4
							 d.buffer + (i - 1) * each, each, false, in))
			StoreSample(padDeviceId, in, stamp);
	}
	d.lastRead = now;
}

bool CHidPadReader::ReadDevice(int32_t deviceId, int32_t timeoutMs)
{
	Device& d = m_devices[deviceId - 1];
	size_t each = 0;
	const int32_t n = ReadReports(d, timeoutMs, each);
	if (n > 0)
		StoreReports(d, deviceId, n, each, 4000);
	return n >= 0;
}

// Accepts the adapter only if all six feature values are listed and the 0xE1 report can be read;
// the report's contents are not used.
bool CHidPadReader::StartAdapter(int32_t deviceId)
{
	Device& d = m_devices[deviceId - 1];
	platform::HidCaps caps;
	if (!d.device->GetCaps(caps))
		return false;
	const bool listed = caps.HasFeatureValue(0xFF80, 0x43, 48, 0xA3) && caps.HasFeatureValue(0xFF00, 0x24, 36, 0x02) &&
						caps.HasFeatureValue(0xFF80, 0x57, 48, 0xE1) && caps.HasFeatureValue(0xFF02, 0x21, 15, 0x12) &&
						caps.HasFeatureValue(0xFF80, 0x57, 4, 0xE3) && caps.HasFeatureValue(0xFF80, 0x57, 16, -1);
	if (!listed)
		return false;
	{
		std::lock_guard lock(m_deviceLock);
		d.caps = caps;
	}
	uint8_t info[49];
	return ReadFeature(d, 0xE1, sizeof info, info) >= 0;
}

void CHidPadReader::DropLink(Device& adapter)
{
	uint8_t drop[kDs4EnableSize] = {0xE2, 2};
	SendFeature(adapter, drop, sizeof drop);
	// Set even if the send fails, so ReadAdapter does not link the same pad again until the
	// adapter reports that none is there.
	adapter.waitForUnlink = true;
}

// Takes over the pad that is linked to the adapter. False means the adapter itself is to be ended;
// a refused pad returns true, so the adapter goes on being read.
bool CHidPadReader::LinkPad(int32_t adapterId)
{
	Device& a = m_devices[adapterId - 1];
	uint8_t ids[5];
	if (ReadFeature(a, 0xE3, sizeof ids, ids) < int32_t(sizeof ids))
		return true; // asked again at the next read
	// Low byte first: 0x4C, 0x05 gives 0x054C.
	const uint16_t vendor = uint16_t(ids[1] | ids[2] << 8), product = uint16_t(ids[3] | ids[4] << 8);
	if (!IsDs4(product))
		return false;
	uint8_t report[kDs4AddressSize];
	uint8_t address[6] = {};
	// Seven bytes are the report id and the six of the address.
	if (ReadFeature(a, kDs4FeatureAddress, sizeof report, report) < 7)
		return true;
	ReadHidPadAddress(report, sizeof report, address);
	const uint64_t value = HidPadAddressValue(address);
	bool cabled = false;
	{
		std::lock_guard lock(m_deviceLock);
		for (const Device& d : m_devices)
			cabled = cabled || (d.used && !d.adapter && d.host == 0 && d.kind == EHidPadKind::DualShock4 &&
								HidPadAddressValue(d.address) == value);
	}
	if (cabled) { // the pad is served over its cable already
		DropLink(a);
		return true;
	}
	// The record has no device of its own; WriteReport finds the adapter through host. The suffix
	// keeps its path distinct from the adapter's.
	const int32_t id = CreateDevice({a.path + "#pad", vendor, product, 0}, EHidPadKind::DualShock4, nullptr,
									address, false, adapterId);
	if (id == 0) {
		a.waitForUnlink = true; // no record free: not served while this link lasts
		return true;
	}
	Device& p = m_devices[id - 1];
	const int32_t got = ReadFeature(a, kDs4FeatureFirmware, kDs4FirmwareSize, p.firmware);
	uint8_t cal[kDs4CalibrationSize];
	const int32_t calGot = ReadFeature(a, kDs4FeatureCalibration, sizeof cal, cal);
	if (got < 0 || Ds4FirmwareVersion(p.firmware, size_t(got)) < kDs4MinFirmware) {
		EndDevice(id);
		DropLink(a);
		return true;
	}
	if (calGot < 0 || !ReadHidPadCalibration(cal, size_t(calGot), true, p.calibration) || ConnectPad(id) != 0) {
		EndDevice(id);
		a.waitForUnlink = true;
		return true;
	}
	// Set once the pad is connected, so ReadAdapter never stores reports for a half-made record.
	a.hosted = id;
	return true;
}

// The wireless link is gone. The pad is ended, unless the enumerator has noted a cable for the
// same address, in which case the record goes on with that cable.
void CHidPadReader::Unlink(Device& adapter)
{
	const int32_t id = adapter.hosted;
	// Cleared first: the pad is no longer the adapter's, and ending the adapter later must not end
	// it.
	adapter.hosted = 0;
	Device& d = m_devices[id - 1];
	std::string path;
	{
		std::lock_guard lock(m_deviceLock);
		for (SwitchEntry& e : m_switch)
			if (d.switchToCable && e.used && e.address == HidPadAddressValue(d.address)) {
				path = e.path;
				e = SwitchEntry{};
			}
	}
	std::unique_ptr<platform::IHidDevice> cable = path.empty() ? nullptr : m_system.Open(path);
	if (!cable) {
		EndDevice(id);
		return;
	}
	// The record, its device id and its calibration stay: the cable reader
	// connects it again, which keeps the pad connected.
	{
		std::lock_guard lock(m_deviceLock);
		d.device = std::move(cable);
		d.path = path;
		d.host = 0;
		d.switchToCable = false;
	}
	// Starts StartCable on the same id, whose ConnectPad finds the record still connected. If the
	// start fails, StartReader ends the device.
	StartReader(id);
}

bool CHidPadReader::ReadAdapter(int32_t deviceId, int32_t timeoutMs)
{
	Device& a = m_devices[deviceId - 1];
	size_t each = 0;
	const int32_t n = ReadReports(a, timeoutMs, each);
	if (n <= 0)
		return n == 0;
	// Bit 2 of byte 31 of the newest report: no pad linked.
	const uint8_t* last = a.buffer + size_t(n - 1) * each;
	const bool noPad = each > 31 && (last[31] & 4);
	bool keep = true;
	if (a.hosted == 0) {
		if (noPad)
			a.waitForUnlink = false;
		else if (!a.waitForUnlink)
			keep = LinkPad(deviceId);
		// Keeps the time current while nothing is stored, so the first reports of a new pad are
		// not spread over the whole idle time.
		a.lastRead = NowMicroseconds();
	} else if (noPad) {
		Unlink(a);
		a.lastRead = NowMicroseconds();
	} else {
		StoreReports(a, a.hosted, n, each, 8000);
	}
	// Reached only after a report has come in, which is what the enumerator's second pass waits
	// for.
	std::lock_guard lock(m_deviceLock);
	for (int32_t& wait : m_adapterWait)
		if (wait == deviceId)
			wait = 0;
	return keep;
}

void CHidPadReader::ReadAll(int32_t timeoutMs)
{
	for (int32_t id = 1; id <= kDevices; ++id) {
		bool reading;
		{
			std::lock_guard lock(m_deviceLock);
			// Looked up afresh for each id, because reading an adapter can create or end a later
			// record.
			reading = m_devices[id - 1].used && m_devices[id - 1].reading;
		}
		if (reading && !(m_devices[id - 1].adapter ? ReadAdapter(id, timeoutMs) : ReadDevice(id, timeoutMs)))
			EndDevice(id);
	}
}

bool CHidPadReader::StartReader(int32_t deviceId)
{
	if (!m_threads) {
		// Without threads the start checks run here, and ReadAll then does the reading. In both
		// modes a failed start ends the device.
		if (!(m_devices[deviceId - 1].adapter ? StartAdapter(deviceId) : StartCable(deviceId))) {
			EndDevice(deviceId);
			return false;
		}
		std::lock_guard lock(m_deviceLock);
		m_devices[deviceId - 1].reading = true;
		return true;
	}
	struct Start {
		CHidPadReader* reader;
		int32_t deviceId;
	};
	auto* start = new Start{this, deviceId};
	{
		std::lock_guard lock(m_threadLock);
		++m_liveThreads;
	}
	ThreadHandle handle = nullptr;
	const bool started = CreateThread(
		&handle, 0,
		[](void* p) -> uint32_t {
			const Start s = *static_cast<Start*>(p);
			delete static_cast<Start*>(p);
			s.reader->ReaderLoop(s.deviceId);
			return 0;
		},
		start, nullptr);
	if (!started) {
		delete start;
		{
			std::lock_guard lock(m_threadLock);
			--m_liveThreads;
		}
		EndDevice(deviceId);
		return false;
	}
	platform::CloseThread(handle);
	return true;
}

void CHidPadReader::ReaderLoop(int32_t deviceId)
{
	const bool adapter = m_devices[deviceId - 1].adapter;
	if (adapter ? StartAdapter(deviceId) : StartCable(deviceId)) {
		{
			std::lock_guard lock(m_deviceLock);
			m_devices[deviceId - 1].reading = true;
		}
		// The 100 ms timeout bounds how long a silent device can delay Stop.
		while (m_run && (adapter ? ReadAdapter(deviceId, 100) : ReadDevice(deviceId, 100)))
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	// Done before the count goes down, so the device is closed by the time Stop sees zero.
	EndDevice(deviceId);
	std::lock_guard lock(m_threadLock);
	--m_liveThreads;
	m_threadSignal.notify_all();
}

// One look at the connected devices. The first pass starts adapters only, and pads follow once
// those have reported, so a pad linked wirelessly is known before its cable is considered.
void CHidPadReader::EnumeratePass()
{
	const bool first = m_firstPass;
	m_firstPass = false;
	if (!first) {
		std::lock_guard lock(m_deviceLock);
		for (int32_t wait : m_adapterWait)
			if (wait != 0)
				return; // an adapter has not made its first read yet
		// Cabled paths gone since the last pass no longer wait for their link.
		for (SwitchEntry& e : m_switch) {
			if (e.used && !e.seen) {
				for (Device& d : m_devices)
					if (d.used && d.host && HidPadAddressValue(d.address) == e.address)
						d.switchToCable = false;
				e = SwitchEntry{};
			}
			// Lowered here and raised below if the path is still listed; an entry still low at the
			// next pass has been unplugged.
			e.seen = false;
		}
	}
	for (const platform::HidDeviceInfo& info : m_system.Enumerate(kSonyVendorId)) {
		if (m_ignored.count(info.path))
			continue;
		bool open = false;
		{
			std::lock_guard lock(m_deviceLock);
			for (const Device& d : m_devices)
				open = open || (d.used && d.path == info.path);
			for (SwitchEntry& e : m_switch)
				if (e.used && e.path == info.path)
					open = e.seen = true;
		}
		if (open)
			continue;
		EHidPadKind kind = EHidPadKind::None;
		// Version 0x0100 reads as 100 and passes, 0x0022 reads as 22 and does not; such a pad ends
		// up in m_ignored.
		if (IsDs4(info.productId) && HidPadBcdVersion(info.version) > 22)
			kind = EHidPadKind::DualShock4;
		else if (info.productId == kDualSenseProductId)
			kind = EHidPadKind::DualSense;
		const bool adapter = info.productId == kAdapterProductId;
		if (kind == EHidPadKind::None && !adapter) {
			m_ignored.insert(info.path);
			continue;
		}
		std::unique_ptr<platform::IHidDevice> device = m_system.Open(info.path);
		if (!device) // unopenable (gone, or no access): tried again next pass
			continue;
		if (adapter) {
			const uint8_t none[6] = {};
			const int32_t id = CreateDevice(info, EHidPadKind::None, std::move(device), none, true, 0);
			if (id == 0) {
				m_ignored.insert(info.path);
				continue;
			}
			if (first) {
				std::lock_guard lock(m_deviceLock);
				for (int32_t& wait : m_adapterWait)
					if (wait == 0) {
						// Noted before the reader starts, so its first read cannot come too early
						// to clear it.
						wait = id;
						break;
					}
			}
			StartReader(id);
			continue;
		}
		if (first) // pads wait for the adapters' pads to be known
			continue;
		uint8_t report[kDualSenseAddressSize] = {};
		uint8_t address[6] = {};
		if (kind == EHidPadKind::DualShock4) {
			report[0] = kDs4FeatureAddress;
			// Without an address a DualShock 4 could be a pad already served, so it is retried
			// next pass. A DualSense goes on with a zero address, which skips the search below.
			if (device->GetFeature(report, kDs4AddressSize) < 0)
				continue;
		} else {
			report[0] = kDualSenseFeatureAddress;
			if (device->GetFeature(report, kDualSenseAddressSize) < 0)
				std::memset(report, 0, sizeof report);
		}
		ReadHidPadAddress(report, sizeof report, address);
		const uint64_t value = HidPadAddressValue(address);
		bool twin = false, linked = false; // the same pad served already, over a cable or an adapter
		if (value != 0) {
			std::lock_guard lock(m_deviceLock);
			for (Device& d : m_devices)
				if (d.used && d.kind == EHidPadKind::DualShock4 && HidPadAddressValue(d.address) == value) {
					(d.host ? linked : twin) = true;
					if (d.host && kind == EHidPadKind::DualShock4)
						for (SwitchEntry& e : m_switch)
							if (!e.used && !d.switchToCable) {
								// The entry starts as seen, so the next pass does not drop it. The
								// switchToCable test keeps one pad from filling several entries.
								e = {true, true, info.path, value};
								d.switchToCable = true;
							}
				}
		}
		if (linked && kind == EHidPadKind::DualShock4)
			continue; // the pad moves to this cable when its wireless link drops
		if (twin || linked) {
			// A second path to a pad already served is left alone in later passes.
			m_ignored.insert(info.path);
			continue;
		}
		const int32_t id = CreateDevice(info, kind, std::move(device), address, false, 0);
		if (id == 0) {
			m_ignored.insert(info.path);
			continue;
		}
		StartReader(id);
	}
}

void CHidPadReader::EnumeratorLoop()
{
	while (m_run) {
		EnumeratePass();
		std::unique_lock lock(m_threadLock);
		// Passes are half a second apart, and Stop cuts the wait short.
		m_threadSignal.wait_for(lock, std::chrono::milliseconds(500), [&] { return !m_run; });
	}
	std::lock_guard lock(m_threadLock);
	--m_liveThreads;
	m_threadSignal.notify_all();
}

// --- The process's reader ------------------------------------------------------------

namespace {

std::atomic<CHidPadReader*> s_reader{nullptr};

CHidPadReader& Reader()
{
	if (CHidPadReader* r = s_reader.load())
		return *r;
	// Made once; HidPadShutdown stops its threads when the engine ends.
	static CHidPadReader* const process = new CHidPadReader(platform::SystemHid(), true);
	CHidPadReader* expected = nullptr;
	// If another reader was swapped in meanwhile the exchange fails and that one is used.
	s_reader.compare_exchange_strong(expected, process);
	return *s_reader.load();
}

} // namespace

// Returns the previous reader, which the caller can put back. After swapping in null, the next API
// call installs the process's own reader again.
CHidPadReader* HidPadSwapReader(CHidPadReader* reader) { return s_reader.exchange(reader); }

void HidPadShutdown()
{
	// Looks at s_reader rather than calling Reader(), so no reader is made just to be stopped.
	if (CHidPadReader* reader = s_reader.load())
		reader->Stop();
}

int32_t HidPadInit(const HidPadHooks* hooks) { return Reader().Init(hooks); }
int32_t HidPadOpen(int32_t user, int32_t type, int32_t index) { return Reader().Open(user, type, index); }
int32_t HidPadReadState(int32_t handle, HidPadState* state) { return Reader().ReadState(handle, state); }
int32_t HidPadGetInfo(int32_t handle, HidPadInfo* info) { return Reader().GetInfo(handle, info); }
int32_t HidPadGetType(int32_t handle, int32_t* type) { return Reader().GetType(handle, type); }
int32_t HidPadSetVibration(int32_t handle, const uint8_t* motors) { return Reader().SetVibration(handle, motors); }

} // namespace MOR
