// A HID system of pads that exist only as recorded reports: the tests plug
// them in, feed them input reports and read what the reader wrote.
#pragma once
#include "app/input/hidPad.h"
#include "platform/hid.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace test {

using Bytes = std::vector<uint8_t>;

// State of one pad, shared by the test, the fake system and any device opened on it, so a test can
// still feed or inspect it after the reader has opened it. The device calls that touch the queues
// or records take the lock, since a reader may work from several threads.
struct FakePad {
	platform::HidDeviceInfo info;
	platform::HidCaps caps;
	// The key is the report id, which is also byte 0 of the stored bytes.
	std::map<uint8_t, Bytes> features; // by report id, as the pad answers
	// When false the pad is still listed by Enumerate, but Open returns null.
	bool openable = true;
	// Makes reads, writes and feature requests fail, and hides the pad from Enumerate and Open.
	bool gone = false; // unplugged while open
	std::mutex lock;
	std::deque<Bytes> inputs;
	std::vector<Bytes> writes;
	std::vector<Bytes> sentFeatures;
};

class FakeHidDevice final : public platform::IHidDevice {
public:
	explicit FakeHidDevice(std::shared_ptr<FakePad> pad) : m_pad(std::move(pad)) {}
	bool GetCaps(platform::HidCaps& out) override
	{
		out = m_pad->caps;
		return true;
	}
	// Packs as many whole reports as fit into one read: a 128-byte buffer takes two of 64 bytes,
	// and a third stays queued. It ignores the timeout and returns 0 at once when nothing is
	// queued, or -1 for an unplugged pad even if reports are left.
	int32_t Read(uint8_t* buffer, size_t size, int32_t) override
	{
		std::lock_guard lock(m_pad->lock);
		if (m_pad->gone)
			return -1;
		size_t total = 0;
		while (!m_pad->inputs.empty() && total + m_pad->inputs.front().size() <= size) {
			const Bytes& r = m_pad->inputs.front();
			std::copy(r.begin(), r.end(), buffer + total);
			// The size is added before pop_front, which destroys the report that r refers to.
			total += r.size();
			m_pad->inputs.pop_front();
		}
		return int32_t(total);
	}
	int32_t Write(const uint8_t* report, size_t size) override
	{
		std::lock_guard lock(m_pad->lock);
		if (m_pad->gone)
			return -1;
		m_pad->writes.emplace_back(report, report + size);
		return int32_t(size);
	}
	// The caller puts the wanted report id in buffer[0], and the answer overwrites it. An unknown
	// id fails like an unplugged pad, and a longer answer is cut to the buffer size.
	int32_t GetFeature(uint8_t* buffer, size_t size) override
	{
		std::lock_guard lock(m_pad->lock);
		auto it = m_pad->features.find(buffer[0]);
		if (m_pad->gone || it == m_pad->features.end())
			return -1;
		const size_t n = std::min(size, it->second.size());
		std::copy(it->second.begin(), it->second.begin() + n, buffer);
		return int32_t(n);
	}
	bool SendFeature(const uint8_t* report, size_t size) override
	{
		std::lock_guard lock(m_pad->lock);
		// Recorded even when the pad is gone; only the return value tells the failure.
		m_pad->sentFeatures.emplace_back(report, report + size);
		return !m_pad->gone;
	}

private:
	std::shared_ptr<FakePad> m_pad;
};

class FakeHidSystem final : public platform::IHidSystem {
public:
	std::vector<platform::HidDeviceInfo> Enumerate(uint16_t vendorId) override
	{
		std::vector<platform::HidDeviceInfo> out;
		for (const auto& pad : pads)
			if (pad->info.vendorId == vendorId && !pad->gone)
				out.push_back(pad->info);
		return out;
	}
	std::unique_ptr<platform::IHidDevice> Open(const std::string& path) override
	{
		for (const auto& pad : pads)
			if (pad->info.path == path && pad->openable && !pad->gone)
				return std::make_unique<FakeHidDevice>(pad);
		return nullptr;
	}

	// A cabled DualShock 4 (address ending in n) or DualSense as the reader
	// expects it.
	std::shared_ptr<FakePad> Plug(MOR::EHidPadKind kind, uint8_t n, uint16_t version = 0x0100)
	{
		auto pad = std::make_shared<FakePad>();
		const bool ds4 = kind == MOR::EHidPadKind::DualShock4;
		// Numbered by the pads plugged so far. Unplugged pads stay in the list, so paths don't
		// repeat.
		pad->info = {"/dev/hidraw" + std::to_string(pads.size()), MOR::kSonyVendorId,
					 ds4 ? MOR::kDs4ProductIds[0] : MOR::kDualSenseProductId, version};
		pad->caps.inputLength = 64;
		pad->caps.outputLength = ds4 ? 32 : 48;
		pad->caps.featureLength = 64;
		if (ds4) {
			// The 49 bytes of report 0xA3 are the 48 given here plus the id at byte 0. The
			// DualSense reports below follow the same pattern: 63 + 1 and 40 + 1.
			pad->caps.featureValues = {{0xFF80, 0x43, 48, 0xA3}};
			pad->features[0x12] = Address(0x12, 16, n);
			pad->features[0xA3] = Bytes(49, 0);
			pad->features[0xA3][0] = 0xA3;
			pad->features[0xA3][36] = 0x31; // firmware 0x3100
			pad->features[0x02] = Calibration(0x02, 37);
		} else {
			pad->caps.featureValues = {{0xFF00, 0x26, 63, 0x20}, {0xFF00, 0x23, 40, 0x05}};
			pad->features[0x09] = Address(0x09, 20, n);
			pad->features[0x20] = Bytes(64, 0);
			pad->features[0x20][0] = 0x20;
			pad->features[0x05] = Calibration(0x05, 41);
		}
		pads.push_back(pad);
		return pad;
	}

	// Bytes 1 to 6 hold the address, lowest byte first: n = 1 gives 0xAA0000000001. Pads plugged
	// with different n therefore have different addresses.
	static Bytes Address(uint8_t id, size_t size, uint8_t n)
	{
		Bytes r(size, 0);
		r[0] = id;
		r[1] = n;
		r[6] = 0xAA;
		return r;
	}
	static Bytes Calibration(uint8_t id, size_t size)
	{
		Bytes r(size, 0);
		r[0] = id;
		// Zero bias and equal spans on all axes. Seventeen values are listed, so the eighteenth is
		// zero.
		const int16_t c[18] = {0, 0, 0, 1000, -1000, 1000, -1000, 1000, -1000, 500, 500,
							   8192, -8192, 8192, -8192, 8192, -8192};
		for (int i = 0; i < 18; ++i) {
			// Low byte first: -1000 is 0xFC18 and is stored as 0x18, 0xFC. The last value ends at
			// byte 36, so size must be at least 37.
			r[1 + 2 * i] = uint8_t(c[i]);
			r[2 + 2 * i] = uint8_t(uint16_t(c[i]) >> 8);
		}
		return r;
	}
	// A centred input report with the given bytes set.
	static Bytes Input(std::initializer_list<std::pair<size_t, uint8_t>> bytes, MOR::EHidPadKind kind)
	{
		Bytes r(64, 0);
		r[0] = 1;
		for (size_t i = 1; i <= 4; ++i)
			r[i] = 0x80;
		// The low four bits are a direction, and zero would be one too. A test that replaces this
		// byte has to keep the 8, as in 0x28 for cross alone.
		r[kind == MOR::EHidPadKind::DualShock4 ? 5 : 8] = 0x08; // d-pad released
		const size_t touch = kind == MOR::EHidPadKind::DualShock4 ? 35 : 33;
		r[touch] = r[touch + 4] = 0x80; // no fingers
		// Applied last, so the given bytes win over the defaults above.
		for (auto [at, value] : bytes)
			r[at] = value;
		return r;
	}

	// Grows with Plug and keeps unplugged pads, which are skipped by their gone flag.
	std::vector<std::shared_ptr<FakePad>> pads;
};

inline void* TestAlloc(size_t size) { return ::operator new(size); }
inline void TestFree(void* p) { ::operator delete(p); }
// Has static storage, so its address stays valid for a reader that keeps it.
inline const MOR::HidPadHooks kTestHooks{TestAlloc, TestFree};

} // namespace test
