// The Sony pad reader: finds DualShock 4 and DualSense pads cabled over USB,
// reads their input reports on threads of its own and writes their output
// reports (rumble, light bar, LEDs) through a coalescing queue. Up to four
// pads are served, each under a handle that survives unplugging.
//
// The API returns 0 or a positive handle on success and a negative code on
// failure. One reader serves the process; tests make their own over a HID
// system of recorded reports and run the threads' steps by hand.
#pragma once
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/input/hidPadMotion.h"
#include "app/input/hidPadReports.h"
#include "platform/hid.h"

namespace MOR {

// API results.
inline constexpr int32_t kHidPadBadArgument = int32_t(0x80920001);
inline constexpr int32_t kHidPadNoSuchHandle = int32_t(0x80920003);
inline constexpr int32_t kHidPadAlreadyOpen = int32_t(0x80920004);
inline constexpr int32_t kHidPadNotInitialised = int32_t(0x80920005);
inline constexpr int32_t kHidPadFailed = int32_t(0x809200FF);
// Codes between the reader's own functions.
inline constexpr int32_t kHidErrUserOpen = int32_t(0x80010001);
inline constexpr int32_t kHidErrNoMemory = int32_t(0x80010004);
inline constexpr int32_t kHidErrShortReport = int32_t(0x80010028);
inline constexpr int32_t kHidErrCallFailed = int32_t(0x8001002B);
inline constexpr int32_t kHidErrNoRecord = int32_t(0x8001002D);

inline constexpr uint16_t kDs4ProductIds[2] = {0x05C4, 0x09CC};
inline constexpr uint16_t kDualSenseProductId = 0x0CE6;
inline constexpr uint16_t kAdapterProductId = 0x0BA0; // the DualShock 4 USB wireless adapter

// The reader's buffers come from these.
struct HidPadHooks {
	void* (*alloc)(size_t size) = nullptr;
	void (*free)(void* pointer) = nullptr;
};

struct HidPadTouch {
	uint16_t x = 0;
	uint16_t y = 0;
	uint8_t id = 0;
};

// What read state gives.
struct HidPadState {
	uint32_t buttons = 0; // share/create, PS and mute removed
	uint8_t lx = 0x80, ly = 0x80, rx = 0x80, ry = 0x80; // y grows downward
	uint8_t l2 = 0, r2 = 0;
	float orientation[4] = {0, 0, 0, 1};
	float acceleration[3] = {0, 1, 0};
	float angularVelocity[3] = {};
	uint8_t touchCount = 0;
	HidPadTouch touch[2];
	uint8_t connected = 0;
	uint64_t timestamp = 0; // microseconds
	uint8_t connectionCount = 0;
};

struct HidPadInfo {
	float density = 0; // touch pad dots per millimetre
	uint16_t width = 0, height = 0;
	uint8_t leftDeadZone = 0, rightDeadZone = 0;
	uint8_t reserved = 0;
	uint8_t connectionCount = 0;
	uint8_t connected = 0;
};

// The device version as four BCD digits, a digit above 9 read as 9.
int32_t HidPadBcdVersion(uint16_t version);

class CHidPadReader {
public:
	static constexpr int32_t kPads = 4;
	static constexpr int32_t kDevices = 8;
	static constexpr int32_t kRing = 64;
	static constexpr int32_t kQueue = 32;

	// With threads off, nothing runs on its own: the caller runs the
	// enumerator's passes, the reads and the writer (tests).
	CHidPadReader(platform::IHidSystem& system, bool threads);
	~CHidPadReader();
	CHidPadReader(const CHidPadReader&) = delete;
	CHidPadReader& operator=(const CHidPadReader&) = delete;

	int32_t Init(const HidPadHooks* hooks);
	// Ends the threads and waits for them; calls answer "not initialised"
	// until the next Init.
	void Stop();
	int32_t Open(int32_t user, int32_t type, int32_t index);
	int32_t ReadState(int32_t handle, HidPadState* state);
	int32_t GetInfo(int32_t handle, HidPadInfo* info);
	int32_t GetType(int32_t handle, int32_t* type);
	int32_t SetVibration(int32_t handle, const uint8_t* motors);

	// The threads' steps.
	void EnumeratePass();
	// One read of every open pad device; a device that is gone disconnects.
	void ReadAll(int32_t timeoutMs);
	// Writes queued reports until the queue is empty or maxWrites went out;
	// returns how many.
	int32_t RunWriter(int32_t maxWrites = INT32_MAX);

private:
	struct Sample {
		uint64_t timestamp = 0;
		uint32_t buttons = 0;
		uint8_t lx = 0x80, ly = 0x80, rx = 0x80, ry = 0x80, l2 = 0, r2 = 0;
		uint8_t sequence = 0;
		uint8_t touchCount = 0;
		HidPadTouch touch[2];
		uint32_t sensorTimestamp = 0;
		HidPadMotionSample motion;
		uint8_t sensorStatus = 0;
		uint8_t status[3] = {};
		uint8_t triggerStatus[3] = {};
	};

	struct Pad {
		bool connected = false;
		uint8_t connectionCount = 0;
		uint16_t vendorId = 0, productId = 0;
		EHidPadKind kind = EHidPadKind::None;
		HidPadOutputSettings output;
		bool substituted[2] = {};
		int32_t handle = 0;
		int32_t deviceId = 0;
		int32_t user = 0;
		int32_t version = 0;
		uint8_t firmware[kHidPadFirmwareBlock] = {};
		int32_t wireless = 0;
		int32_t motionOptions = 9; // bias estimation and motion output
		CHidPadMotion motion;
		uint32_t density = 4486; // hundredths of dots per millimetre
		uint16_t width = 1920, height = 1080;
		uint8_t deadZone[2] = {13, 13};
		Sample ring[kRing];
		int32_t count = 0, oldest = 0, next = 0;
		const Sample* latest = nullptr;
		// One report in flight, one pending that later requests edit.
		bool inFlight = false;
		bool hasPending = false;
		uint8_t pending[kHidPadOutputMax] = {};
		uint8_t pendingLength = 0;
	};

	struct Device {
		bool used = false;
		bool reading = false; // a reader owns it
		std::string path;
		std::unique_ptr<platform::IHidDevice> device;
		EHidPadKind kind = EHidPadKind::None;
		uint16_t vendorId = 0, productId = 0;
		int32_t version = 0;
		uint8_t address[6] = {};
		platform::HidCaps caps;
		uint8_t firmware[kHidPadFirmwareBlock] = {};
		HidPadCalibration calibration;
		uint64_t lastRead = 0; // microseconds; 0 before the first read
		uint8_t* buffer = nullptr; // the reader's, from the hooks
		// A wireless adapter hosts one pad, whose record uses the adapter's
		// handle (host: the adapter's id).
		bool adapter = false;
		int32_t host = 0;
		int32_t hosted = 0;
		bool waitForUnlink = false; // the adapter's pad is not served until its link drops
		bool switchToCable = false; // a hosted pad whose cable is plugged in too
	};

	// A cabled path of a pad that is linked through an adapter: when the link
	// drops, the pad's record moves to this path without disconnecting.
	struct SwitchEntry {
		bool used = false;
		bool seen = false; // in the enumerator's latest pass
		std::string path;
		uint64_t address = 0;
	};

	struct QueueEntry {
		int32_t deviceId = -1; // -1: free
		int32_t pad = 0;
		uint8_t* copy = nullptr;
		uint16_t length = 0;
	};

	Pad* FindHandle(int32_t handle);
	void ResetPad(Pad& pad, bool keepIdentity);
	int32_t CreateDevice(const platform::HidDeviceInfo& info, EHidPadKind kind,
						 std::unique_ptr<platform::IHidDevice> device, const uint8_t address[6], bool adapter,
						 int32_t host);
	bool StartReader(int32_t deviceId);
	bool StartCable(int32_t deviceId);
	bool StartAdapter(int32_t deviceId);
	// The waiting reports in the device's buffer: their count (each of
	// `each` bytes), 0 for none, -1 when the device is gone.
	int32_t ReadReports(Device& d, int32_t timeoutMs, size_t& each);
	void StoreReports(Device& d, int32_t padDeviceId, int32_t count, size_t each, uint64_t firstSpacing);
	bool ReadDevice(int32_t deviceId, int32_t timeoutMs);
	bool ReadAdapter(int32_t deviceId, int32_t timeoutMs);
	bool LinkPad(int32_t adapterId); // false: the linked pad is not one the reader serves
	void Unlink(Device& adapter);     // the hosted pad moves to its cable or disconnects
	void DropLink(Device& adapter);
	void EndDevice(int32_t deviceId);
	int32_t ReadFeature(Device& d, uint8_t id, size_t length, uint8_t* out);
	int32_t SendFeature(Device& d, const uint8_t* report, size_t length);
	int32_t WriteReport(int32_t deviceId, EHidPadKind kind, const uint8_t* report, size_t length);

	int32_t ConnectPad(int32_t deviceId);
	void DisconnectPad(int32_t deviceId);
	void SendConnectionReports(Pad& pad);
	void StoreSample(int32_t deviceId, const HidPadInput& in, uint64_t timestamp);

	template <class Build, class Merge>
	int32_t Submit(Pad& pad, Build build, Merge merge);
	int32_t Enqueue(Pad& pad, const uint8_t* report, size_t length);
	bool WriteOne();
	void OnWritten(int32_t pad, int32_t deviceId);

	void EnumeratorLoop();
	void ReaderLoop(int32_t deviceId);
	void WriterLoop();
	static uint64_t NowMicroseconds();

	platform::IHidSystem& m_system;
	const bool m_threads;
	HidPadHooks m_hooks;
	std::atomic<bool> m_initialised{false};
	std::atomic<bool> m_run{false};

	std::mutex m_padLock;
	Pad m_pads[kPads];
	uint8_t m_sequence = 0;

	std::mutex m_deviceLock;
	Device m_devices[kDevices];
	std::set<std::string> m_ignored; // the enumerator's alone
	bool m_firstPass = true;
	// Adapters found in the first pass, until their first read: later passes
	// wait for them, so cabled pads can be told from pads behind adapters.
	int32_t m_adapterWait[kPads] = {};
	SwitchEntry m_switch[kPads]; // guarded by the device lock

	std::mutex m_queueLock;
	std::condition_variable m_queueSignal;
	QueueEntry m_queue[kQueue];
	int32_t m_queueOrder[kQueue] = {}; // pending entries, first in first out
	int32_t m_queueHead = 0, m_queueCount = 0;

	// Threads: the enumerator, the writer and one reader per pad device.
	std::mutex m_threadLock;
	std::condition_variable m_threadSignal;
	int32_t m_liveThreads = 0;
};

// The process's reader over the system's devices.
int32_t HidPadInit(const HidPadHooks* hooks);
int32_t HidPadOpen(int32_t user, int32_t type, int32_t index);
int32_t HidPadReadState(int32_t handle, HidPadState* state);
int32_t HidPadGetInfo(int32_t handle, HidPadInfo* info);
int32_t HidPadGetType(int32_t handle, int32_t* type);
int32_t HidPadSetVibration(int32_t handle, const uint8_t* motors);
// Stops the process's reader at shutdown, so that none of its threads
// outlives the engine into the process's exit.
void HidPadShutdown();
// Replaces the process's reader (tests); returns the previous one.
CHidPadReader* HidPadSwapReader(CHidPadReader* reader);

} // namespace MOR
