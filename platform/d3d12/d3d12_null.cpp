// The null GPU back end (see d3d12null.h). Objects live in processor memory;
// queue work is a list of fence signals and waits per queue that runs at
// once, or when the test completes it in manual mode. Creation checks the
// rules a driver would enforce (descriptions, heap flags against resource
// kinds, states of upload and read-back memory), so a caller's mistake fails
// here as it would on a GPU.
#include "platform/d3d12/d3d12null.h"

#include "platform/d3d12/footprint.h"
#include "platform/d3d12/swapchain.h"

#include "MOR/core/crUtf8.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/images/crPixelConvert.h"
#include "platform/module.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace platform::nullgpu {

namespace {

// --- Configuration, failures, the call log ---------------------------------

struct Config {
	// Guards both fields below. Code that only needs the adapters goes through CurrentAdapters,
	// which copies them out under this lock.
	std::mutex m_lock;
	// Starts with one default adapter, so a test that configures nothing still finds a GPU.
	std::vector<FakeAdapter> m_adapters{FakeAdapter{}};
	// How many of the coming calls of each named operation still fail. An entry stays in the map
	// when its count reaches 0.
	std::map<std::string, int> m_failures;
};
// The function-local static is built on first use, so this works even during static initialization
// of other files. The other Get functions here follow the same pattern.
Config& GetConfig()
{
	static Config config;
	return config;
}

// Set once a failure has been asked for: most runs ask for none, and every
// create would otherwise take the configuration lock.
std::atomic<bool> s_failuresArmed{false};

// Uses up one planned failure of the operation. After FailNext("Map", 2), two calls return true
// and the third finds the count at 0 and returns false. Creators ask this after checking their
// arguments, so that a rejected call leaves the plan untouched.
bool ShouldFail(const char* operation)
{
	// The acquire load pairs with the release store in FailNext. The flag stays set until Reset,
	// even when all counts have run down.
	if (!s_failuresArmed.load(std::memory_order_acquire))
		return false;
	Config& config = GetConfig();
	std::lock_guard guard(config.m_lock);
	auto it = config.m_failures.find(operation);
	if (it == config.m_failures.end() || it->second <= 0)
		return false;
	--it->second;
	return true;
}

// Returns a copy, so the caller can walk the list without the lock while a test replaces the
// adapters.
std::vector<FakeAdapter> CurrentAdapters()
{
	Config& config = GetConfig();
	std::lock_guard guard(config.m_lock);
	return config.m_adapters;
}

struct CallLog {
	std::mutex m_lock;
	// The switch that decides, read and written under the lock. s_logOn repeats it for readers
	// that do not want to take the lock.
	bool m_on = false;
	std::vector<std::string> m_lines;
};
CallLog& GetCallLog()
{
	static CallLog log;
	return log;
}

// A copy of CallLog::m_on that can be read without the lock. It only spares callers the cost of
// formatting; Log checks the real switch again.
std::atomic<bool> s_logOn{false};

// Callers that format a line first ask whether anyone reads it.
bool Logging() { return s_logOn.load(std::memory_order_relaxed); }

// May be called with the log off, in which case the line is dropped. The call log's lock is taken
// inside other locks, such as the heap registry's, so nothing may take those while holding this
// one.
void Log(const std::string& line)
{
	CallLog& log = GetCallLog();
	std::lock_guard guard(log.m_lock);
	if (log.m_on)
		log.m_lines.push_back(line);
}

// Objects constructed and not yet destroyed, counted by NullBase. Tests read it through
// LiveObjects to find leaked references.
std::atomic<int64_t> s_live{0};
// Incremented before use, so the first object gets number 1 and 0 is left to mean "no resource" in
// descriptors.
std::atomic<uint64_t> s_nextId{0};
// Fake addresses: GPU virtual addresses and descriptor handles never start
// at 0, so no valid address reads as "none".
std::atomic<uint64_t> s_nextGpuAddress{uint64_t(1) << 32};
// Kept apart from the GPU addresses and starting lower, so processor handles and GPU handles come
// from different counters.
std::atomic<uint64_t> s_nextDescriptorAddress{uint64_t(1) << 20};

constexpr uint64_t k64K = 0x10000;
constexpr uint64_t k4M = 0x400000;

// Rounds up to a multiple of any nonzero alignment, not only a power of two. 0x10001 with an
// alignment of 0x10000 gives 0x20000, and 0 stays 0.
uint64_t RoundUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Reserves a range by moving the counter on and returns its start. Ranges are not given back, so
// an address of a destroyed object is not handed to a new one. A request for 0 bytes still takes
// 64 KB, which keeps start addresses distinct: after 0x100000 for 100 bytes comes 0x110000.
uint64_t TakeAddresses(std::atomic<uint64_t>& next, uint64_t bytes)
{
	return next.fetch_add(RoundUp(std::max<uint64_t>(bytes, 1), k64K));
}

// Doubles as the check for supported types: null means the type is refused. The device asks before
// it creates a queue, allocator or list, because their Detail methods turn the result straight
// into a string.
const char* ListTypeName(D3D12_COMMAND_LIST_TYPE type)
{
	switch (type) {
	case D3D12_COMMAND_LIST_TYPE_DIRECT: return "DIRECT";
	case D3D12_COMMAND_LIST_TYPE_COMPUTE: return "COMPUTE";
	case D3D12_COMMAND_LIST_TYPE_COPY: return "COPY";
	}
	return nullptr;
}

// --- Objects ---------------------------------------------------------------

class NullBase {
public:
	// A new object starts with one reference, which belongs to its creator. HandOut gives that one
	// up after the caller has got its own.
	explicit NullBase(const char* kind) : m_id(++s_nextId), m_kind(kind) { ++s_live; }
	// Virtual because Object::Release deletes through its own type; the destructor of the most
	// derived class has to run, to leave the registries and drop held references.
	virtual ~NullBase() { --s_live; }
	// A copy would carry the same number and a reference count of its own, and its destruction
	// would throw s_live off.
	NullBase(const NullBase&) = delete;
	NullBase& operator=(const NullBase&) = delete;

	// The name used in the logs, such as "Fence#12". Numbers run across all kinds, so a label
	// names one object for the life of the process.
	std::string Label() const { return std::string(m_kind) + "#" + std::to_string(m_id); }
	uint32_t References() const { return m_refs.load(); }
	// Shown after the label when the object is created and destroyed.
	virtual std::string Detail() const { return ""; }
	// Calls the virtual Detail, so it may only be used on a fully built object: after construction
	// has finished, and before deletion starts.
	std::string Described() const
	{
		const std::string detail = Detail();
		return detail.empty() ? Label() : Label() + " " + detail;
	}

	std::u16string m_name;

protected:
	std::atomic<uint32_t> m_refs{1};

private:
	uint64_t m_id;
	// Not copied: the kind must be a string that outlives the object, such as the literals the
	// classes here pass.
	const char* m_kind;

public:
	uint64_t Id() const { return m_id; }
};

// Joins one COM interface with the shared bookkeeping of NullBase and implements the three
// IUnknown methods once for all classes. Derived classes widen Cast when they answer to more
// interfaces. Code that gets a plain interface pointer finds its way back to the object with
// dynamic_cast.
template <class I>
class Object : public I, public NullBase {
public:
	explicit Object(const char* kind) : NullBase(kind) {}

	HRESULT QueryInterface(REFIID iid, void** object) override
	{
		if (!object)
			return E_POINTER;
		*object = Cast(iid);
		// Cast's null has already been written to the caller's pointer, so a failed query leaves
		// null there and takes no reference.
		if (!*object)
			return E_NOINTERFACE;
		AddRef();
		return S_OK;
	}
	uint32_t AddRef() override { return ++m_refs; }
	uint32_t Release() override
	{
		// The count is kept in a local variable because the members are gone once the object has
		// deleted itself, yet the value is still returned.
		const uint32_t left = --m_refs;
		if (left == 0) {
			// Logged before the delete, while Detail still reaches the derived class and its
			// fields.
			if (Logging())
				Log("Destroy " + Described());
			delete this;
		}
		return left;
	}

protected:
	// Returns the object as the interface asked for, or null. Each answer goes through static_cast
	// to that exact interface before it becomes a void pointer, since the address can differ
	// between base classes. Overrides test their own identifiers first and pass the rest down.
	virtual void* Cast(IID iid)
	{
		if (iid == IID::IUnknown || iid == I::kIID)
			return static_cast<I*>(this);
		return nullptr;
	}
};

// Objects of the device, which can be named.
template <class I>
class DeviceObject : public Object<I> {
public:
	using Object<I>::Object;

	HRESULT SetName(const char16_t* name) override
	{
		// Null clears the name. The explicit this-> is required because the base class depends on
		// the template parameter.
		this->m_name = name ? name : u"";
		Log("SetName " + this->Label() + " " + Utf8(this->m_name));
		return S_OK;
	}

	static std::string Utf8(const std::u16string& text)
	{
		// One UTF-16 unit needs at most three bytes in UTF-8, and a surrogate pair needs four for
		// its two units. The extra byte leaves room for a terminator: five units get 16 bytes.
		std::string out(text.size() * 3 + 1, '\0');
		if (MOR::Utf16ToUtf8(text.size(), text.c_str(), out.data(), out.data() + out.size()))
			return "?";
		// The buffer was filled with zeros, so the first zero marks the end of the converted text.
		out.resize(strlen(out.c_str()));
		return out;
	}

protected:
	void* Cast(IID iid) override
	{
		if (iid == IID::ID3D12Object)
			return static_cast<ID3D12Object*>(this);
		return Object<I>::Cast(iid);
	}
};

// Hands a new object out through the interface asked for; the creator's own
// reference goes either way.
template <class T>
HRESULT HandOut(T* object, REFIID iid, void** out)
{
	// A null destination is answered with S_FALSE and the object is destroyed. This lets a caller
	// ask whether creation would succeed without keeping anything.
	if (!out) {
		object->Release();
		return S_FALSE;
	}
	// A successful query raises the count to two and the release below brings it back to the
	// caller's one. When the interface is unknown, the same release drops the last reference and
	// destroys the object, so no failure path leaks.
	const HRESULT hr = object->QueryInterface(iid, out);
	object->Release();
	return hr;
}

// --- Queue work ------------------------------------------------------------

class NullFence;
class NullQueue;

// The state shared by the queues and fences. One lock covers the queues' pending operations and
// all fence values, because a signal on one queue can let another go on.
struct Gpu {
	std::mutex m_lock;
	// Notified after fence values may have changed; SetEventOnCompletion sleeps on it.
	std::condition_variable m_changed;
	// Not owning. Queues add themselves on construction and leave in their destructor.
	std::vector<NullQueue*> m_queues;
	// When set, queue operations pile up until CompleteGpuWork runs them or manual mode is
	// switched off.
	bool m_manual = false;
};
Gpu& GetGpu()
{
	static Gpu gpu;
	return gpu;
}

// One entry of a queue. With m_wait set, the queue stops here until the fence has reached the
// value; otherwise the entry stores the value in the fence.
struct QueueOp {
	bool m_wait;
	NullFence* m_fence; // one reference held while the operation waits
	uint64_t m_value;
};

class NullFence final : public DeviceObject<ID3D12Fence> {
public:
	explicit NullFence(uint64_t value) : DeviceObject("Fence"), m_value(value) {}

	// Takes the lock because other threads change the value while they run queues.
	UINT64 GetCompletedValue() override
	{
		std::lock_guard guard(GetGpu().m_lock);
		return m_value;
	}
	HRESULT SetEventOnCompletion(UINT64 value, HANDLE event) override;
	HRESULT Signal(UINT64 value) override;

	uint64_t m_value; // under the GPU lock
};

class NullQueue final : public DeviceObject<ID3D12CommandQueue> {
public:
	NullQueue(const D3D12_COMMAND_QUEUE_DESC& desc, uint64_t frequency)
		: DeviceObject("CommandQueue"), m_desc(desc), m_frequency(frequency)
	{
		Gpu& gpu = GetGpu();
		std::lock_guard guard(gpu.m_lock);
		// From here on any thread that runs the queues can see this one.
		gpu.m_queues.push_back(this);
	}
	~NullQueue() override
	{
		// Operations still pending are dropped without being run. Their fences are collected under
		// the GPU lock and released after it, as ReleaseAll's callers do.
		std::vector<NullFence*> held;
		{
			Gpu& gpu = GetGpu();
			std::lock_guard guard(gpu.m_lock);
			gpu.m_queues.erase(std::find(gpu.m_queues.begin(), gpu.m_queues.end(), this));
			for (const QueueOp& op : m_ops)
				held.push_back(op.m_fence);
		}
		for (NullFence* fence : held)
			fence->Release();
	}
	std::string Detail() const override { return ListTypeName(m_desc.Type); }

	// Signal and Wait differ only in the flag, so both go through Push and keep the order in which
	// they were called.
	HRESULT Signal(ID3D12Fence* fence, UINT64 value) override { return Push(false, fence, value); }
	HRESULT Wait(ID3D12Fence* fence, UINT64 value) override { return Push(true, fence, value); }
	HRESULT GetTimestampFrequency(UINT64* frequency) override
	{
		if (!frequency)
			return E_POINTER;
		if (ShouldFail("GetTimestampFrequency"))
			return E_FAIL;
		*frequency = m_frequency;
		return S_OK;
	}
	D3D12_COMMAND_QUEUE_DESC GetDesc() override { return m_desc; }
	void ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) override;

	std::deque<QueueOp> m_ops; // under the GPU lock

private:
	HRESULT Push(bool wait, ID3D12Fence* fence, UINT64 value);

	D3D12_COMMAND_QUEUE_DESC m_desc;
	uint64_t m_frequency;
};

// Runs queue operations until none can go on; the caller holds the GPU lock.
// Fences whose operations finished are handed back for release outside it.
void RunQueuesLocked(std::vector<NullFence*>& finished)
{
	Gpu& gpu = GetGpu();
	// Another round is needed because a signal on a later queue can free an earlier one. If queue
	// A waits for value 5 and queue B signals 5, the first round passes over A and runs B, the
	// second runs A, and the third finds nothing and ends the loop.
	for (bool progress = true; progress;) {
		progress = false;
		for (NullQueue* queue : gpu.m_queues) {
			while (!queue->m_ops.empty()) {
				// Copied, because pop_front destroys the entry while its fence is still needed.
				const QueueOp op = queue->m_ops.front();
				// An unmet wait holds back everything behind it in the same queue, which keeps the
				// queue's order. Reaching more than the value also counts: a wait for 3 passes at
				// 5.
				if (op.m_wait && op.m_fence->m_value < op.m_value)
					break;
				if (!op.m_wait)
					op.m_fence->m_value = op.m_value;
				queue->m_ops.pop_front();
				// The reference taken in Push moves from the queue entry to this list, and the
				// caller must release it.
				finished.push_back(op.m_fence);
				progress = true;
			}
		}
	}
	// Threads blocked on a fence wake up and test their own value again, so a notification without
	// a change does no harm.
	gpu.m_changed.notify_all();
}

// Gives back the references RunQueuesLocked collected. Call it after leaving the GPU lock, since a
// last release destroys the fence and writes to the call log.
void ReleaseAll(std::vector<NullFence*>& fences)
{
	for (NullFence* fence : fences)
		fence->Release();
	fences.clear();
}

// Appends the operation and, unless the test steps the GPU by hand, runs all queues at once. The
// work happens on the calling thread, so a signal with nothing ahead of it has taken effect on
// return, while an unmet wait stays queued.
HRESULT NullQueue::Push(bool wait, ID3D12Fence* fence, UINT64 value)
{
	auto* target = dynamic_cast<NullFence*>(fence);
	// A null pointer and a fence of another back end both end here, since dynamic_cast gives null
	// for either.
	if (!target)
		return E_INVALIDARG;
	// Only signals can be made to fail; a wait does not use up a planned failure.
	if (!wait && ShouldFail("Signal"))
		return E_FAIL;
	Log(std::string(wait ? "Wait " : "Signal ") + Label() + " " + target->Label() + " " + std::to_string(value));
	// The queue's own reference, taken before the entry is visible to other threads. The caller
	// may release its fence while the operation is still pending.
	target->AddRef();
	std::vector<NullFence*> finished;
	{
		Gpu& gpu = GetGpu();
		std::lock_guard guard(gpu.m_lock);
		m_ops.push_back({wait, target, value});
		if (!gpu.m_manual)
			RunQueuesLocked(finished);
	}
	ReleaseAll(finished);
	return S_OK;
}

// Blocks the calling thread until the fence reaches the value.
HRESULT NullFence::SetEventOnCompletion(UINT64 value, HANDLE event)
{
	if (event)
		return E_NOTIMPL; // the renderer only ever blocks
	if (ShouldFail("SetEventOnCompletion"))
		return E_FAIL;
	Log("WaitOnCpu " + Label() + " " + std::to_string(value));
	Gpu& gpu = GetGpu();
	std::unique_lock lock(gpu.m_lock);
	// The wait gives up the lock while it sleeps, so other threads can run queues or signal. In
	// manual mode the value has to come from another thread, as this one does nothing until then.
	gpu.m_changed.wait(lock, [&] { return m_value >= value; });
	return S_OK;
}

// A signal from the processor. It sets the value at once, also in manual mode, and then lets
// queues that were waiting for it go on, unless the test controls them.
HRESULT NullFence::Signal(UINT64 value)
{
	Log("SignalOnCpu " + Label() + " " + std::to_string(value));
	std::vector<NullFence*> finished;
	{
		Gpu& gpu = GetGpu();
		std::lock_guard guard(gpu.m_lock);
		m_value = value;
		if (!gpu.m_manual)
			RunQueuesLocked(finished);
		// Repeats the notification for manual mode, where RunQueuesLocked, which notifies too, has
		// not been called.
		gpu.m_changed.notify_all();
	}
	ReleaseAll(finished);
	return S_OK;
}

// --- Memory and descriptor objects -----------------------------------------

class NullAllocator final : public DeviceObject<ID3D12CommandAllocator> {
public:
	explicit NullAllocator(D3D12_COMMAND_LIST_TYPE type) : DeviceObject("CommandAllocator"), m_type(type) {}
	std::string Detail() const override { return ListTypeName(m_type); }
	// There is no command memory to recycle, so a reset leaves only its line in the log.
	HRESULT Reset() override
	{
		Log("Reset " + Label());
		return S_OK;
	}

	// Compared with the list type in CreateCommandList: a list must use an allocator of its own
	// type.
	D3D12_COMMAND_LIST_TYPE m_type;
};

// What a descriptor holds: the view's kind and shape and the number of its
// resource (0 for a null view or a constant buffer).
enum EDescriptorKind : uint8_t {
	DescriptorEmpty = 0,
	DescriptorSRV,
	DescriptorUAV,
	DescriptorCBV,
	DescriptorSampler,
	DescriptorRTV,
	DescriptorDSV,
};
// The device's view functions fill this by position, in the order of the fields. A new field
// belongs at the end, or those initializers must change with it.
struct NullDescriptor {
	// A slot nobody wrote keeps this kind, which matches no descriptor range, so ValidateWork
	// reports it when it is used.
	EDescriptorKind m_kind = DescriptorEmpty;
	// The DXGI format of the view, where 0 stands for the resource's own format. A sampler keeps
	// its filter here.
	uint32_t m_format = 0;
	uint32_t m_mip = 0;
	uint32_t m_slice = 0;
	// A number instead of a pointer; LiveResource turns it back into an object if that still
	// exists.
	uint64_t m_resource = 0;
	uint64_t m_address = 0; // a constant buffer's
	uint32_t m_flags = 0;   // a depth view's
};

class NullDescriptorHeap;

// Heaps by the first address of their processor and GPU ranges, so that a
// handle finds its heap and slot.
struct HeapRegistry {
	// Guards both maps and the slots of all heaps. Code that looks up a handle keeps the lock for
	// as long as it uses the slot.
	std::mutex m_lock;
	// Ordered maps, because FindLocked searches for the nearest start at or below a handle. Only
	// shader-visible heaps appear in the second one.
	std::map<uint64_t, NullDescriptorHeap*> m_cpu, m_gpu;
};
HeapRegistry& GetHeaps()
{
	static HeapRegistry registry;
	return registry;
}

// An array of descriptors reachable through two address ranges. Processor and GPU handles lead to
// the same slots, so a view written through one is what a table bound through the other sees.
class NullDescriptorHeap final : public DeviceObject<ID3D12DescriptorHeap> {
public:
	NullDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC& desc, uint32_t increment)
		: DeviceObject("DescriptorHeap"), m_desc(desc), m_increment(increment), m_slots(desc.NumDescriptors)
	{
		// Multiplied in 64 bits, so a large heap cannot wrap the 32-bit product.
		const uint64_t bytes = uint64_t(desc.NumDescriptors) * increment;
		// Ranges are rounded to 64 KB and handed out one after another, so heaps do not overlap
		// and a handle belongs to at most one of them.
		m_cpuStart = TakeAddresses(s_nextDescriptorAddress, bytes);
		if (desc.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE)
			m_gpuStart = TakeAddresses(s_nextGpuAddress, bytes);
		HeapRegistry& heaps = GetHeaps();
		std::lock_guard guard(heaps.m_lock);
		heaps.m_cpu[m_cpuStart] = this;
		if (m_gpuStart)
			heaps.m_gpu[m_gpuStart] = this;
	}
	~NullDescriptorHeap() override
	{
		HeapRegistry& heaps = GetHeaps();
		std::lock_guard guard(heaps.m_lock);
		// Once the heap has left the maps, a handle into it finds no slot, as the next lower heap
		// is too short to reach it.
		heaps.m_cpu.erase(m_cpuStart);
		if (m_gpuStart)
			heaps.m_gpu.erase(m_gpuStart);
	}
	std::string Detail() const override
	{
		// In the order of the heap type enumeration. CreateDescriptorHeap has refused types
		// outside it.
		static const char* const kTypes[] = {"CBV_SRV_UAV", "SAMPLER", "RTV", "DSV"};
		return std::string(kTypes[m_desc.Type]) + " " + std::to_string(m_desc.NumDescriptors) +
			   (m_gpuStart ? " SHADER_VISIBLE" : "");
	}
	D3D12_DESCRIPTOR_HEAP_DESC GetDesc() override { return m_desc; }
	D3D12_CPU_DESCRIPTOR_HANDLE GetCPUDescriptorHandleForHeapStart() override { return {size_t(m_cpuStart)}; }
	D3D12_GPU_DESCRIPTOR_HANDLE GetGPUDescriptorHandleForHeapStart() override { return {m_gpuStart}; }

	// The heap and slot of a handle, or null when the handle names no slot
	// of a live heap. The caller holds the heap registry's lock.
	static NullDescriptorHeap* FindLocked(std::map<uint64_t, NullDescriptorHeap*>& heaps, uint64_t handle,
										  uint32_t* slot)
	{
		// Finds the first heap that starts above the handle; the one before it is the only
		// candidate. For a heap at 0x100000 with four slots of 32 bytes, 0x100040 lies 64 bytes in
		// and names slot 2, 0x100010 falls between slots, and 0x100080 would be slot 4, past the
		// end.
		auto it = heaps.upper_bound(handle);
		// Every heap starts above the handle, or there is none. A handle of 0 ends here too.
		if (it == heaps.begin())
			return nullptr;
		// The iterator itself moves back in this expression; the next line reads that heap's start
		// address from it.
		NullDescriptorHeap* heap = (--it)->second;
		const uint64_t offset = handle - it->first;
		if (offset % heap->m_increment || offset / heap->m_increment >= heap->m_slots.size())
			return nullptr;
		*slot = uint32_t(offset / heap->m_increment);
		return heap;
	}

	D3D12_DESCRIPTOR_HEAP_DESC m_desc;
	uint32_t m_increment;
	std::vector<NullDescriptor> m_slots; // under the heap registry's lock
	uint64_t m_cpuStart = 0, m_gpuStart = 0;
};

class NullQueryHeap final : public DeviceObject<ID3D12QueryHeap> {
public:
	explicit NullQueryHeap(const D3D12_QUERY_HEAP_DESC& desc) : DeviceObject("QueryHeap"), m_desc(desc) {}
	std::string Detail() const override { return std::to_string(m_desc.Count); }

private:
	D3D12_QUERY_HEAP_DESC m_desc;
};

// A description and a range of GPU addresses without memory behind it. Resources placed in the
// heap keep bytes of their own and take only their address from here.
class NullHeap final : public DeviceObject<ID3D12Heap> {
public:
	explicit NullHeap(const D3D12_HEAP_DESC& desc) : DeviceObject("Heap"), m_desc(desc)
	{
		m_gpuStart = TakeAddresses(s_nextGpuAddress, desc.SizeInBytes);
	}
	std::string Detail() const override
	{
		char text[96];
		snprintf(text, sizeof text, "size 0x%llx alignment 0x%llx flags 0x%x", (unsigned long long)m_desc.SizeInBytes,
				 (unsigned long long)m_desc.Alignment, m_desc.Flags);
		return text;
	}
	D3D12_HEAP_DESC GetDesc() override { return m_desc; }

	D3D12_HEAP_DESC m_desc;
	uint64_t m_gpuStart;
};

class NullResource;

// Live resources by their number: descriptors name resources by number, so
// a view that outlives its resource reads as a stale view, not freed memory.
// It also keeps the memory of released upload and read-back buffers for the
// next of the same size: staging buffers come and go every frame, and
// memory the allocator gave back to the system costs a page fault for each
// page on its first write.
struct ResourceRegistry {
	// The limit for kept memory, 64 MB. Blocks that would exceed it are freed with their resource.
	static constexpr size_t kSpareBytes = size_t(64) << 20;

	// Guards the map of live resources and the spare blocks together, because creating or
	// destroying a resource touches both.
	std::mutex m_lock;
	// Looked up by id only: a tree's walk to the newest id misses the cache
	// at every level, under the lock every create and release takes.
	std::unordered_map<uint64_t, NullResource*> m_live;
	std::unordered_map<size_t, std::vector<std::vector<uint8_t>>> m_spare; // by capacity
	size_t m_spareBytes = 0;

	// Blocks are kept by their capacity, a class of sizes: whole pages, or
	// a power of two below a page.
	static size_t CapacityFor(size_t size)
	{
		// 300 bytes become 512, 4096 stay 4096 and 5000 become 8192. The result maps to itself,
		// which KeepSpare relies on.
		return size >= 4096 ? (size + 4095) & ~size_t(4095) : std::bit_ceil(size);
	}
	// A kept block for the size, or an empty one (under the lock).
	std::vector<uint8_t> TakeSpare(size_t size)
	{
		// Only the exact class is searched; a larger free block is not used for a smaller request.
		auto found = m_spare.find(CapacityFor(size));
		if (found == m_spare.end() || found->second.empty())
			return {};
		// Moving a vector hands over its allocation, so the capacity it was filed under stays the
		// same. Its old size and contents come along as well.
		std::vector<uint8_t> bytes = std::move(found->second.back());
		found->second.pop_back();
		m_spareBytes -= bytes.capacity();
		return bytes;
	}
	void KeepSpare(std::vector<uint8_t>&& bytes)
	{
		const size_t capacity = bytes.capacity();
		// Blocks whose capacity is not exactly one of the classes are refused, since TakeSpare
		// would not look for them under that key. A refused block stays with the caller's vector
		// and is freed with it.
		if (!capacity || capacity != CapacityFor(capacity) || m_spareBytes + capacity > kSpareBytes)
			return;
		m_spareBytes += capacity;
		m_spare[capacity].push_back(std::move(bytes));
	}
};
ResourceRegistry& GetResources()
{
	static ResourceRegistry registry;
	return registry;
}

class NullResource final : public DeviceObject<ID3D12Resource> {
public:
	NullResource(const D3D12_RESOURCE_DESC& desc, D3D12_HEAP_TYPE heapType, NullHeap* heap, uint64_t offset,
				 D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON, bool cleared = true)
		: DeviceObject("Resource"), m_desc(desc), m_heapType(heapType), m_heap(heap), m_state(state)
	{
		// Upload and read-back memory gets its bytes now. Default memory waits until Bytes is
		// first called, so textures that are only bound cost nothing.
		const bool mappable = heapType != D3D12_HEAP_TYPE_DEFAULT;
		{
			ResourceRegistry& registry = GetResources();
			std::lock_guard guard(registry.m_lock);
			// From here descriptors can find the resource by its number.
			registry.m_live[Id()] = this;
			// Only the hand-over happens under the lock; clearing or allocating the memory comes
			// later, outside it, so a large buffer does not hold up other threads.
			if (mappable)
				m_bytes = registry.TakeSpare(size_t(desc.Width));
		}
		// A placed resource keeps its heap alive until its own destructor.
		if (heap)
			heap->AddRef();
		// Only buffers have an address; textures keep 0. In a heap starting at 0x100000000, a
		// buffer placed at offset 0x20000 gets 0x100020000.
		if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER)
			m_gpuAddress = heap ? heap->m_gpuStart + offset : TakeAddresses(s_nextGpuAddress, desc.Width);
		// Memory the processor can map is there from the start, so that
		// threads may map a buffer at the same time; it starts zeroed, or,
		// made not zeroed, holds what a kept block held.
		if (!mappable)
			return;
		// Reserving the full size class instead of the exact width makes the block fit for reuse
		// when this resource goes. A width of 5000 reserves 8192.
		if (!m_bytes.capacity())
			m_bytes.reserve(ResourceRegistry::CapacityFor(size_t(desc.Width)));
		// The flag decides what a reused block shows. Clearing overwrites it entirely. A plain
		// resize keeps old bytes up to the block's previous size and zeroes what lies beyond: a
		// block last used for 4100 bytes, now 5000 wide, has 4100 old bytes and 900 zeros.
		if (cleared)
			m_bytes.assign(size_t(desc.Width), uint8_t(0));
		else
			m_bytes.resize(size_t(desc.Width));
	}
	~NullResource() override
	{
		{
			ResourceRegistry& registry = GetResources();
			std::lock_guard guard(registry.m_lock);
			// After this a view of the resource finds nothing, and ValidateWork and ClearView
			// report it as gone.
			registry.m_live.erase(Id());
			// Only mappable memory goes back to the spare blocks. The constructor asks for them
			// under the same condition.
			if (m_heapType != D3D12_HEAP_TYPE_DEFAULT)
				registry.KeepSpare(std::move(m_bytes));
		}
		if (m_heap)
			m_heap->Release();
	}
	std::string Detail() const override
	{
		static const char* const kDimensions[] = {"UNKNOWN", "BUFFER", "TEXTURE1D", "TEXTURE2D", "TEXTURE3D"};
		return std::string(kDimensions[m_desc.Dimension]) + (m_heap ? " placed" : "");
	}

	HRESULT Map(UINT subresource, const D3D12_RANGE*, void** data) override
	{
		// Asked before the arguments are checked, so even a wrong call uses up a planned failure
		// here.
		if (ShouldFail("Map"))
			return E_FAIL;
		// Only buffers in upload and read-back memory are visible to the processor.
		if (subresource != 0 || m_heapType == D3D12_HEAP_TYPE_DEFAULT)
			return E_INVALIDARG;
		// The pointer is optional. Where given, it is the same for each call, because the memory
		// of a mappable buffer does not move after construction; the range argument is ignored.
		if (data)
			*data = m_bytes.data();
		return S_OK;
	}
	// Nothing to write back: the processor writes straight into the bytes that copies read.
	void Unmap(UINT, const D3D12_RANGE*) override {}
	D3D12_GPU_VIRTUAL_ADDRESS GetGPUVirtualAddress() override { return m_gpuAddress; }
	D3D12_RESOURCE_DESC GetDesc() override { return m_desc; }

	bool IsBuffer() const { return m_desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER; }
	// The bytes of every subresource, rows packed; default memory gets them
	// when the GPU first writes or reads it.
	std::vector<uint8_t>& Bytes();

	D3D12_RESOURCE_DESC m_desc;
	D3D12_HEAP_TYPE m_heapType;
	// Null for a committed resource; otherwise one reference is held.
	NullHeap* m_heap;
	uint64_t m_gpuAddress = 0;
	// Holds both planes of a depth-stencil texture interleaved, texel by texel. PackedPlaneOf
	// works out which bytes belong to which plane.
	std::vector<uint8_t> m_bytes;
	// The state after the last list a queue executed, under the GPU lock.
	D3D12_RESOURCE_STATES m_state;
};

// Owns the bytes of a serialized root signature or of an error message. The pointer it gives out
// lasts as long as the blob.
class NullBlob final : public Object<ID3DBlob> {
public:
	explicit NullBlob(std::vector<uint8_t> bytes) : Object("Blob"), m_bytes(std::move(bytes)) {}
	void* GetBufferPointer() override { return m_bytes.data(); }
	size_t GetBufferSize() override { return m_bytes.size(); }

private:
	std::vector<uint8_t> m_bytes;
};

// Keeps the layout parsed from the blob. Command lists check constants, root views and descriptor
// tables against it.
class NullRootSignature final : public DeviceObject<ID3D12RootSignature> {
public:
	explicit NullRootSignature(d3d12::RootSignatureLayout layout)
		: DeviceObject("RootSignature"), m_layout(std::move(layout))
	{
	}
	std::string Detail() const override
	{
		return std::to_string(m_layout.m_parameters.size()) + " parameters " +
			   std::to_string(m_layout.m_samplers.size()) + " samplers";
	}

	d3d12::RootSignatureLayout m_layout;
};

// --- Resource rules --------------------------------------------------------

bool IsTexture(const D3D12_RESOURCE_DESC& desc) { return desc.Dimension >= D3D12_RESOURCE_DIMENSION_TEXTURE1D; }

// Decides which heap flag applies and whether a clear value is allowed.
bool IsRtDs(const D3D12_RESOURCE_DESC& desc)
{
	return desc.Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
}

// Gives null for an unknown format or one the image library cannot express. ValidDesc turns that
// into a refusal, which is why the size functions below can use the result without a test.
const MOR::TDataFormatInfo* FormatOf(DXGI_FORMAT format)
{
	if (format == DXGI_FORMAT_UNKNOWN)
		return nullptr;
	const MOR::EDataFormat id = MOR::DataFormatFromDXGI(format);
	return id == MOR::fmt_invalid ? nullptr : &MOR::GetDataFormatInfo(id);
}

// Decides whether a resource can exist at all. The size and offset functions rely on it: a texture
// that passes has a known format and no zero dimension.
bool ValidDesc(const D3D12_RESOURCE_DESC& d)
{
	// Multisampled resources are refused, so the rest of the file can count one sample per texel.
	if (d.Width == 0 || d.SampleDesc.Count != 1 || d.SampleDesc.Quality != 0)
		return false;
	if (d.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER)
		return d.Height == 1 && d.DepthOrArraySize == 1 && d.MipLevels == 1 && d.Format == DXGI_FORMAT_UNKNOWN &&
			   d.Layout == D3D12_TEXTURE_LAYOUT_ROW_MAJOR && !IsRtDs(d) &&
			   !(d.Flags & D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE);
	// IsTexture tests only the lower bound, so values above the last dimension are caught here.
	if (!IsTexture(d) || d.Dimension > D3D12_RESOURCE_DIMENSION_TEXTURE3D)
		return false;
	if (d.Height == 0 || d.DepthOrArraySize == 0 || d.MipLevels == 0 || !FormatOf(d.Format) ||
		d.Layout != D3D12_TEXTURE_LAYOUT_UNKNOWN)
		return false;
	if (d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE1D && d.Height != 1)
		return false;
	// A texture is a render target or a depth buffer, not both, and only a depth buffer may refuse
	// shader access.
	if ((d.Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) && (d.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL))
		return false;
	if ((d.Flags & D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE) && !(d.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL))
		return false;
	// The longest mip chain follows from the largest side, halved until nothing is left. 256 by 64
	// allows nine levels: 256, 128, 64, 32, 16, 8, 4, 2 and 1.
	uint64_t largest = std::max<uint64_t>(d.Width, d.Height);
	// Depth shrinks with each mip, so it counts for volumes. In other textures the same field is
	// the number of array slices, which does not shrink.
	if (d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D)
		largest = std::max<uint64_t>(largest, d.DepthOrArraySize);
	int levels = 1;
	while (largest >>= 1)
		++levels;
	return d.MipLevels <= levels;
}

// The heap flags deny the kind of resource.
bool HeapDenies(D3D12_HEAP_FLAGS flags, const D3D12_RESOURCE_DESC& desc)
{
	// Buffers have one flag of their own. Textures fall into two groups, and only the flag of
	// their group counts against them.
	if (!IsTexture(desc))
		return flags & D3D12_HEAP_FLAG_DENY_BUFFERS;
	return flags & (IsRtDs(desc) ? D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES : D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES);
}

// No clear value fits any resource. A given one needs a format and a texture that can be a render
// target or depth buffer.
bool ValidClearValue(const D3D12_RESOURCE_DESC& desc, const D3D12_CLEAR_VALUE* clear)
{
	return !clear || (IsRtDs(desc) && clear->Format != DXGI_FORMAT_UNKNOWN);
}

// Bytes of every subresource, rows of texel blocks packed.
uint64_t ResourceBytes(const D3D12_RESOURCE_DESC& d)
{
	if (!IsTexture(d))
		return d.Width;
	// The description must have passed ValidDesc, otherwise there may be no format to read here.
	const MOR::TDataFormatInfo& format = *FormatOf(d.Format);
	const uint64_t block = std::max(format.m_blockSize, 1);
	// Bits per texel times the texels of a block, in bytes. Four bits a texel in blocks of 4 by 4
	// make 4 * 16 / 8 = 8 bytes; a format without blocks has a block of one texel.
	const uint64_t blockBytes = uint64_t(format.m_bits) * block * block / 8;
	const bool volume = d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D;
	uint64_t total = 0;
	for (uint32_t mip = 0; mip < d.MipLevels; ++mip) {
		const uint64_t w = std::max<uint64_t>(d.Width >> mip, 1), h = std::max<uint64_t>(d.Height >> mip, 1);
		// A volume loses half its depth per mip, down to one, while an array keeps all its slices
		// at each level.
		const uint64_t slices = volume ? std::max<uint64_t>(d.DepthOrArraySize >> mip, 1) : d.DepthOrArraySize;
		// Partly filled blocks count in full. A 10 by 10 mip in blocks of four is three blocks
		// wide and three high, which makes 72 bytes at 8 bytes a block.
		total += (w + block - 1) / block * blockBytes * ((h + block - 1) / block) * slices;
	}
	return total;
}


// --- Command lists -------------------------------------------------------------

struct ValidationLog {
	// Independent of the call log: errors are collected even while logging is off, until
	// TakeValidationErrors fetches them.
	std::mutex m_lock;
	std::vector<std::string> m_errors;
};
ValidationLog& GetValidation()
{
	static ValidationLog log;
	return log;
}

std::string Hex(uint64_t value)
{
	// Large enough for the prefix, sixteen digits and the terminator.
	char text[24];
	snprintf(text, sizeof text, "0x%llX", (unsigned long long)value);
	return text;
}

// Makes the memory of default resources on first use, zeroed. The first call may come while a copy
// is being recorded, because CopyTextureRegion measures its ranges against the size.
std::vector<uint8_t>& NullResource::Bytes()
{
	if (m_bytes.empty())
		m_bytes.resize(size_t(ValidDesc(m_desc) ? ResourceBytes(m_desc) : 0));
	return m_bytes;
}

// Where a subresource starts in the packed bytes and how many it has.
std::pair<uint64_t, uint64_t> SubresourceBytes(const D3D12_RESOURCE_DESC& d, uint32_t mip, uint32_t slice)
{
	// A buffer is one subresource; mip and slice are not looked at.
	if (!IsTexture(d))
		return {0, d.Width};
	const MOR::TDataFormatInfo& format = *FormatOf(d.Format);
	const uint64_t block = std::max(format.m_blockSize, 1);
	const uint64_t blockBytes = uint64_t(format.m_bits) * block * block / 8;
	const bool volume = d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D;
	// A volume is treated as a single slice whose depth is part of each mip's size.
	const uint32_t slices = volume ? 1 : d.DepthOrArraySize;
	uint64_t offset = 0;
	// Walks the layout: all mips of slice 0, then all mips of slice 1, and so on. For a 4 by 4
	// texture with 4-byte texels, three mips and two slices, a slice takes 64 + 16 + 4 = 84 bytes,
	// so mip 1 of slice 1 starts at 84 + 64 = 148 and has 16 bytes. ResourceBytes adds up the same
	// sizes in another order.
	for (uint32_t s = 0; s < slices; ++s)
		for (uint32_t m = 0; m < d.MipLevels; ++m) {
			const uint64_t w = std::max<uint64_t>(d.Width >> m, 1), h = std::max<uint64_t>(d.Height >> m, 1);
			const uint64_t depth = volume ? std::max<uint64_t>(d.DepthOrArraySize >> m, 1) : 1;
			const uint64_t bytes = (w + block - 1) / block * blockBytes * ((h + block - 1) / block) * depth;
			if (s == slice && m == mip)
				return {offset, bytes};
			offset += bytes;
		}
	// No such subresource. A size of 0 tells ClearView that there is nothing to write.
	return {0, 0};
}

class NullPipelineState final : public DeviceObject<ID3D12PipelineState> {
public:
	// An empty record, for tests that need a pipeline to bind but no description.
	NullPipelineState() : DeviceObject("PipelineState") {}
	explicit NullPipelineState(PipelineStateRecord record)
		: DeviceObject("PipelineState"), m_record(std::move(record))
	{
	}

	PipelineStateRecord m_record;
};

bool HasCode(const D3D12_SHADER_BYTECODE& code) { return code.pShaderBytecode && code.BytecodeLength; }

// Copies the code, so the caller's memory is not needed after the pipeline has been created.
std::vector<uint8_t> CodeBytes(const D3D12_SHADER_BYTECODE& code)
{
	if (!HasCode(code))
		return {};
	const auto* bytes = static_cast<const uint8_t*>(code.pShaderBytecode);
	return {bytes, bytes + code.BytecodeLength};
}

// States a resource in COMMON reaches by first use, without a barrier.
bool Promotable(const NullResource& resource, D3D12_RESOURCE_STATES state)
{
	constexpr D3D12_RESOURCE_STATES kTextureStates = D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE |
													 D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE |
													 D3D12_RESOURCE_STATE_COPY_SOURCE | D3D12_RESOURCE_STATE_COPY_DEST;
	// Buffers can go from COMMON to any state. A texture can do so only when the wanted state has
	// no bit outside the set above, so using it as a render target needs a barrier.
	return resource.IsBuffer() || !(state & ~kTextureStates);
}

// Records in two ways at once. Checks happen while the caller records: binding calls remember what
// is bound, and draws, clears and copies test it and follow resource states in m_states. Copies
// and clears also append a closure to m_work, which changes the bytes when a queue executes the
// list. Draws and dispatches are only checked and produce no output.
class NullCommandList final : public DeviceObject<ID3D12GraphicsCommandList> {
public:
	NullCommandList(D3D12_COMMAND_LIST_TYPE type) : DeviceObject("CommandList"), m_type(type) {}
	std::string Detail() const override { return ListTypeName(m_type); }

	D3D12_COMMAND_LIST_TYPE GetType() override { return m_type; }
	HRESULT Close() override
	{
		// Call exempts this name from its test for a closed list, so closing twice gives one
		// error, the one below.
		Call("Close", [] { return std::string(); });
		if (m_closed)
			return Invalid("Close", "the list is closed already"), E_FAIL;
		// Nothing here opens a list again; each recording needs a new one.
		m_closed = true;
		return S_OK;
	}
	// Forgets the bindings. Tracked resource states and recorded work stay, since they belong to
	// the list as a whole.
	void ClearState(ID3D12PipelineState* pipeline) override
	{
		Call("ClearState", [&]() -> std::string { return pipeline ? ObjectLabel(pipeline) : "null"; });
		m_pipeline = pipeline;
		m_signature[0] = m_signature[1] = nullptr;
		m_tables[0].clear();
		m_tables[1].clear();
		m_targets.clear();
		m_depth = 0;
	}
	// The heaps are logged but not remembered. ValidateWork finds the heap of a table from its
	// handle alone.
	void SetDescriptorHeaps(UINT count, ID3D12DescriptorHeap* const* heaps) override
	{
		std::string text;
		for (UINT i = 0; i < count; ++i)
			text += (i ? " " : "") + ObjectLabel(heaps[i]);
		Call("SetDescriptorHeaps", [&]() -> std::string { return text; });
	}
	void ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) override;
	void DiscardResource(ID3D12Resource* resource, const void*) override
	{
		Call("DiscardResource", [&]() -> std::string { return ObjectLabel(resource); });
	}
	void CopyBufferRegion(ID3D12Resource* dst, UINT64 dstOffset, ID3D12Resource* src, UINT64 srcOffset,
						  UINT64 bytes) override
	{
		Call("CopyBufferRegion", [&]() -> std::string {
			return ObjectLabel(dst) + " " + std::to_string(dstOffset) + " " + ObjectLabel(src) + " " +
				   std::to_string(srcOffset) + " " + std::to_string(bytes);
		});
		auto* to = dynamic_cast<NullResource*>(dst);
		auto* from = dynamic_cast<NullResource*>(src);
		// Each offset is tested before it is subtracted, so no sum can wrap. With a buffer of 256
		// bytes and an offset of 200, 56 bytes remain and a copy of 60 is refused.
		if (!to || !from || !to->IsBuffer() || !from->IsBuffer() || dstOffset > to->m_desc.Width ||
			bytes > to->m_desc.Width - dstOffset || srcOffset > from->m_desc.Width ||
			bytes > from->m_desc.Width - srcOffset)
			return Invalid("CopyBufferRegion", "a range outside its buffer");
		// States are checked while recording, in call order, so a missing barrier is reported
		// under the call that needed it.
		Use(to, D3D12_RESOURCE_STATE_COPY_DEST, "CopyBufferRegion");
		Use(from, D3D12_RESOURCE_STATE_COPY_SOURCE, "CopyBufferRegion");
		// The closure holds a reference to both buffers, so they outlive the caller's own
		// references until the list is destroyed.
		m_work.push_back([to = Held(to), from = Held(from), dstOffset, srcOffset, bytes] {
			// memmove, because both sides can be the same buffer with overlapping ranges.
			memmove(to->Bytes().data() + dstOffset, from->Bytes().data() + srcOffset, size_t(bytes));
		});
	}
	void CopyResource(ID3D12Resource* dst, ID3D12Resource* src) override
	{
		Call("CopyResource", [&]() -> std::string { return ObjectLabel(dst) + " " + ObjectLabel(src); });
		auto* to = dynamic_cast<NullResource*>(dst);
		auto* from = dynamic_cast<NullResource*>(src);
		// Shapes must agree in each dimension and in the number of mips. Formats are not compared,
		// which is why the copy below takes the smaller of the two sizes.
		if (!to || !from || to == from || to->m_desc.Dimension != from->m_desc.Dimension ||
			to->m_desc.Width != from->m_desc.Width || to->m_desc.Height != from->m_desc.Height ||
			to->m_desc.DepthOrArraySize != from->m_desc.DepthOrArraySize ||
			to->m_desc.MipLevels != from->m_desc.MipLevels)
			return Invalid("CopyResource", "resources of different shapes");
		Use(to, D3D12_RESOURCE_STATE_COPY_DEST, "CopyResource");
		Use(from, D3D12_RESOURCE_STATE_COPY_SOURCE, "CopyResource");
		m_work.push_back([to = Held(to), from = Held(from)] {
			std::vector<uint8_t>& bytes = to->Bytes();
			const std::vector<uint8_t>& source = from->Bytes();
			memcpy(bytes.data(), source.data(), std::min(bytes.size(), source.size()));
		});
	}
	void ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE view, const float color[4], UINT rectCount,
							   const D3D12_RECT* rects) override
	{
		Call("ClearRenderTargetView", [&]() -> std::string { return Hex(view.ptr) + " " + Floats(color, 4); });
		ClearView(view.ptr, DescriptorRTV, color, D3D12_RESOURCE_STATE_RENDER_TARGET, "ClearRenderTargetView",
				  rectCount, rects);
	}
	void ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE view, UINT flags, float depth, uint8_t stencil,
							   UINT rectCount, const D3D12_RECT* rects) override
	{
		Call("ClearDepthStencilView", [&]() -> std::string {
			return Hex(view.ptr) + " " + std::to_string(flags) + " " + Floats(&depth, 1) + " " +
				   std::to_string(stencil);
		});
		// ClearView takes four floats for any kind of view. For depth views the first is the depth
		// and the second the stencil value.
		const float value[4] = {depth, float(stencil), 0, 0};
		ClearView(view.ptr, DescriptorDSV, value, D3D12_RESOURCE_STATE_DEPTH_WRITE, "ClearDepthStencilView", rectCount,
				  rects, flags);
	}
	void ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE gpuView, D3D12_CPU_DESCRIPTOR_HANDLE view,
									  ID3D12Resource* resource, const UINT values[4], UINT rectCount,
									  const D3D12_RECT* rects) override
	{
		Call("ClearUnorderedAccessViewUint",
			 [&]() -> std::string { return Hex(gpuView.ptr) + " " + Hex(view.ptr) + " " + ObjectLabel(resource); });
		// Converted because the shared clear path works in floats and turns them into the view's
		// format itself.
		const float asFloats[4] = {float(values[0]), float(values[1]), float(values[2]), float(values[3])};
		// The processor handle alone selects what is cleared; the GPU handle and the resource
		// argument appear only in the log.
		ClearView(view.ptr, DescriptorUAV, asFloats, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
				  "ClearUnorderedAccessViewUint", rectCount, rects);
	}
	void ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE gpuView, D3D12_CPU_DESCRIPTOR_HANDLE view,
									   ID3D12Resource* resource, const float values[4], UINT rectCount,
									   const D3D12_RECT* rects) override
	{
		Call("ClearUnorderedAccessViewFloat",
			 [&]() -> std::string { return Hex(gpuView.ptr) + " " + Hex(view.ptr) + " " + ObjectLabel(resource); });
		ClearView(view.ptr, DescriptorUAV, values, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
				  "ClearUnorderedAccessViewFloat", rectCount, rects);
	}
	void OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* targets, BOOL contiguous,
							const D3D12_CPU_DESCRIPTOR_HANDLE* depthStencil) override
	{
		if (Logging()) {
			std::string text = std::to_string(count);
			for (UINT i = 0; i < count; ++i)
				text += " " + Hex(contiguous ? targets[0].ptr + i * 64 : targets[i].ptr);
			Call("OMSetRenderTargets",
				 [&]() -> std::string { return text + " " + (depthStencil ? Hex(depthStencil->ptr) : "null"); });
		}
		m_targets.clear();
		// With contiguous set only the first handle is given and the others follow 64 bytes apart,
		// the render-target size reported by GetDescriptorHandleIncrementSize. Three targets from
		// 0x100000 are 0x100000, 0x100040 and 0x100080.
		for (UINT i = 0; i < count; ++i)
			m_targets.push_back(contiguous ? targets[0].ptr + i * 64 : targets[i].ptr);
		// 0 stands for no depth buffer, which works because descriptor addresses do not start at
		// 0.
		m_depth = depthStencil ? depthStencil->ptr : 0;
	}
	void OMSetBlendFactor(const float factor[4]) override
	{
		Call("OMSetBlendFactor", [&]() -> std::string { return Floats(factor, 4); });
	}
	void OMSetStencilRef(UINT reference) override
	{
		Call("OMSetStencilRef", [&]() -> std::string { return std::to_string(reference); });
	}
	void RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports) override
	{
		Call("RSSetViewports", [&]() -> std::string {
			// A viewport is six floats in a row starting at its left edge. Only the first viewport
			// is written out.
			return std::to_string(count) + " " + (count ? Floats(&viewports->TopLeftX, 6) : "");
		});
	}
	void RSSetScissorRects(UINT count, const D3D12_RECT* rects) override
	{
		Call("RSSetScissorRects", [&]() -> std::string {
			return std::to_string(count) + " " +
				   (count ? std::to_string(rects->left) + " " + std::to_string(rects->top) + " " +
								std::to_string(rects->right) + " " + std::to_string(rects->bottom)
						  : "");
		});
	}
	void IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology) override
	{
		Call("IASetPrimitiveTopology", [&]() -> std::string { return std::to_string(topology); });
	}
	void IASetVertexBuffers(UINT firstSlot, UINT count, const D3D12_VERTEX_BUFFER_VIEW* views) override
	{
		Call("IASetVertexBuffers", [&]() -> std::string {
			return std::to_string(firstSlot) + " " + std::to_string(count) + " " +
				   (count ? Hex(views->BufferLocation) + " " + std::to_string(views->SizeInBytes) + " " +
								std::to_string(views->StrideInBytes)
						  : "");
		});
	}
	void IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) override
	{
		Call("IASetIndexBuffer", [&]() -> std::string {
			return view ? Hex(view->BufferLocation) + " " + std::to_string(view->SizeInBytes) + " " +
							  std::to_string(view->Format)
						: "null";
		});
	}
	void SetPipelineState(ID3D12PipelineState* pipeline) override
	{
		Call("SetPipelineState", [&]() -> std::string { return ObjectLabel(pipeline); });
		// A plain pointer without a reference: the caller keeps the pipeline alive. ValidateWork
		// tests only that one is set.
		m_pipeline = pipeline;
	}
	// Graphics and compute keep separate bindings. Throughout the class, side 0 is graphics and
	// side 1 is compute.
	void SetGraphicsRootSignature(ID3D12RootSignature* signature) override { SetSignature(0, signature); }
	void SetComputeRootSignature(ID3D12RootSignature* signature) override { SetSignature(1, signature); }
	void SetGraphicsRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE table) override
	{
		SetTable(0, index, table.ptr);
	}
	void SetComputeRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE table) override
	{
		SetTable(1, index, table.ptr);
	}
	void SetGraphicsRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override
	{
		Call("SetGraphicsRootConstantBufferView",
			 [&]() -> std::string { return std::to_string(index) + " " + Hex(address); });
	}
	void SetComputeRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override
	{
		Call("SetComputeRootConstantBufferView",
			 [&]() -> std::string { return std::to_string(index) + " " + Hex(address); });
	}
	void SetGraphicsRoot32BitConstant(UINT index, UINT value, UINT offset) override
	{
		// The address of the argument is enough, because SetConstants reads the value before it
		// returns.
		SetConstants(0, "SetGraphicsRoot32BitConstant", index, 1, &value, offset);
	}
	void SetComputeRoot32BitConstant(UINT index, UINT value, UINT offset) override
	{
		SetConstants(1, "SetComputeRoot32BitConstant", index, 1, &value, offset);
	}
	void SetGraphicsRoot32BitConstants(UINT index, UINT count, const void* data, UINT offset) override
	{
		SetConstants(0, "SetGraphicsRoot32BitConstants", index, count, data, offset);
	}
	void SetComputeRoot32BitConstants(UINT index, UINT count, const void* data, UINT offset) override
	{
		SetConstants(1, "SetComputeRoot32BitConstants", index, count, data, offset);
	}
	void SetGraphicsRootShaderResourceView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override
	{
		SetRootView(0, "SetGraphicsRootShaderResourceView", index, D3D12_ROOT_PARAMETER_TYPE_SRV, address);
	}
	void SetComputeRootShaderResourceView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override
	{
		SetRootView(1, "SetComputeRootShaderResourceView", index, D3D12_ROOT_PARAMETER_TYPE_SRV, address);
	}
	void SetGraphicsRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override
	{
		SetRootView(0, "SetGraphicsRootUnorderedAccessView", index, D3D12_ROOT_PARAMETER_TYPE_UAV, address);
	}
	void SetComputeRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override
	{
		SetRootView(1, "SetComputeRootUnorderedAccessView", index, D3D12_ROOT_PARAMETER_TYPE_UAV, address);
	}
	void DrawInstanced(UINT vertexCount, UINT instanceCount, UINT startVertex, UINT startInstance) override
	{
		Call("DrawInstanced", [&]() -> std::string {
			return std::to_string(vertexCount) + " " + std::to_string(instanceCount) + " " +
				   std::to_string(startVertex) + " " + std::to_string(startInstance);
		});
		// Side 0 uses the graphics bindings and includes the render targets; Dispatch passes 1 for
		// the compute bindings.
		ValidateWork("DrawInstanced", 0);
	}
	void DrawIndexedInstanced(UINT indexCount, UINT instanceCount, UINT startIndex, int32_t baseVertex,
							  UINT startInstance) override
	{
		Call("DrawIndexedInstanced", [&]() -> std::string {
			return std::to_string(indexCount) + " " + std::to_string(instanceCount) + " " + std::to_string(startIndex) +
				   " " + std::to_string(baseVertex) + " " + std::to_string(startInstance);
		});
		ValidateWork("DrawIndexedInstanced", 0);
	}
	void Dispatch(UINT x, UINT y, UINT z) override
	{
		Call("Dispatch",
			 [&]() -> std::string { return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z); });
		ValidateWork("Dispatch", 1);
	}
	void EndQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) override
	{
		Call("EndQuery", [&]() -> std::string {
			return ObjectLabel(heap) + " " + std::to_string(type) + " " + std::to_string(index);
		});
	}
	void ResolveQueryData(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT start, UINT count,
						  ID3D12Resource* destination, UINT64 offset) override
	{
		// The query is only logged; nothing is written to the destination buffer.
		Call("ResolveQueryData", [&]() -> std::string {
			return ObjectLabel(heap) + " " + std::to_string(type) + " " + std::to_string(start) + " " +
				   std::to_string(count) + " " + ObjectLabel(destination) + " " + std::to_string(offset);
		});
	}

	void CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT dstX, UINT dstY, UINT dstZ,
						   const D3D12_TEXTURE_COPY_LOCATION* src, const D3D12_BOX* srcBox) override;

	// Runs the list's work on a queue of its type: resources take the states
	// the list left them in, and buffers decay to COMMON afterwards.
	void Execute()
	{
		// In the order of recording, so a copy sees what earlier clears and copies in the list
		// wrote. The closures stay in the list.
		for (auto& work : m_work)
			work();
		ResourceRegistry& registry = GetResources();
		std::lock_guard guard(registry.m_lock);
		// m_states holds numbers and no references, so a resource destroyed since recording is
		// simply passed over.
		for (const auto& [id, state] : m_states) {
			auto it = registry.m_live.find(id);
			// Buffers fall back to COMMON after a list and can be promoted afresh by the next one.
			// Textures stay in the state the list left them in.
			if (it != registry.m_live.end())
				it->second->m_state = it->second->IsBuffer() ? D3D12_RESOURCE_STATE_COMMON : state;
		}
	}

	D3D12_COMMAND_LIST_TYPE m_type;
	// Set by Close. Queues accept only closed lists, and recording into one is an error.
	bool m_closed = false;

private:
	struct Releaser {
		void operator()(NullResource* resource) const { resource->Release(); }
	};
	using HeldResource = std::shared_ptr<NullResource>;
	// Wraps a new reference in a shared pointer. std::function needs closures that can be copied,
	// which rules out a handle with a single owner; the copies share the one reference, dropped
	// with the last of them.
	static HeldResource Held(NullResource* resource)
	{
		resource->AddRef();
		return HeldResource(resource, Releaser{});
	}
	static std::string Floats(const float* values, int count)
	{
		std::string text;
		char one[32];
		for (int i = 0; i < count; ++i) {
			snprintf(one, sizeof one, "%s%g", i ? " " : "", double(values[i]));
			text += one;
		}
		return text;
	}
	// Logs the call, its arguments formatted only when the log is on.
	template <class Arguments> void Call(const char* name, Arguments&& arguments)
	{
		// Formatting is a callable for the sake of cost: with the log off, no string is built for
		// calls that pass their text this way.
		if (Logging()) {
			const std::string text = arguments();
			Log(std::string(name) + " " + Label() + (text.empty() ? "" : " " + text));
		}
		// Runs whether or not the log is on, so recording into a closed list is an error either
		// way. Recording then carries on.
		if (m_closed && strcmp(name, "Close") != 0)
			Invalid(name, "the list is closed");
	}
	// Records an error and returns to the caller, which decides whether to stop. It returns
	// nothing, so void methods can write "return Invalid(...)".
	void Invalid(const char* call, const std::string& reason)
	{
		const std::string line = "Invalid " + std::string(call) + " " + Label() + ": " + reason;
		Log(line);
		ValidationLog& log = GetValidation();
		std::lock_guard guard(log.m_lock);
		log.m_errors.push_back(line);
	}
	void SetSignature(int side, ID3D12RootSignature* signature)
	{
		Call(side ? "SetComputeRootSignature" : "SetGraphicsRootSignature",
			 [&]() -> std::string { return ObjectLabel(signature); });
		m_signature[side] = signature;
		m_tables[side].clear(); // a new signature drops the bindings
	}
	void SetTable(int side, UINT index, uint64_t handle)
	{
		Call(side ? "SetComputeRootDescriptorTable" : "SetGraphicsRootDescriptorTable",
			 [&]() -> std::string { return std::to_string(index) + " " + Hex(handle); });
		// One entry per root parameter. Setting an index again replaces its handle; the handle
		// itself is not examined until a draw or dispatch.
		for (auto& table : m_tables[side])
			if (table.first == index) {
				table.second = handle;
				return;
			}
		m_tables[side].emplace_back(index, handle);
	}
	// The bound signature's parameter index when it is of the type; else
	// null, with the fault recorded.
	const d3d12::RootParameter* RootParameterOf(int side, const char* call, UINT index, D3D12_ROOT_PARAMETER_TYPE type)
	{
		// The layout stays null without a signature or with one this back end did not make, and
		// both are reported as "no root signature".
		const d3d12::RootSignatureLayout* layout = m_signature[side] ? RootSignatureLayoutOf(m_signature[side]) : nullptr;
		if (!layout) {
			Invalid(call, "no root signature");
			return nullptr;
		}
		if (index >= layout->m_parameters.size() || layout->m_parameters[index].m_type != type) {
			Invalid(call, "root parameter " + std::to_string(index) + " is not of that type");
			return nullptr;
		}
		return &layout->m_parameters[index];
	}
	void SetConstants(int side, const char* call, UINT index, UINT count, const void* data, UINT offset)
	{
		Call(call, [&]() -> std::string {
			std::string text = std::to_string(index) + " " + std::to_string(offset);
			// Guards against missing data here because the log line is built before the check
			// below reports it.
			for (UINT i = 0; data && i < count; ++i)
				text += " " + Hex(static_cast<const uint32_t*>(data)[i]);
			return text;
		});
		const d3d12::RootParameter* parameter = RootParameterOf(side, call, index, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
		// Tested without adding offset and count, which could wrap. For a parameter of four
		// values, offset 2 with count 3 is reported, as only two remain.
		if (parameter && (!data || offset > parameter->m_values || count > parameter->m_values - offset))
			Invalid(call, "values " + std::to_string(offset) + "+" + std::to_string(count) + " pass the parameter's " +
							  std::to_string(parameter->m_values));
	}
	void SetRootView(int side, const char* call, UINT index, D3D12_ROOT_PARAMETER_TYPE type, uint64_t address)
	{
		Call(call, [&]() -> std::string { return std::to_string(index) + " " + Hex(address); });
		// Only the parameter's type is checked; the address goes to the log and no further. The
		// result is not needed, as a fault has been recorded by then.
		RootParameterOf(side, call, index, type);
	}
	// The state the resource is in at this point of the list.
	D3D12_RESOURCE_STATES& StateOf(NullResource* resource)
	{
		// The list's own view comes first, so barriers and promotions recorded earlier in the list
		// count. Callers write through the returned reference, which stays valid when other
		// entries are added because std::map does not move its elements.
		auto it = m_states.find(resource->Id());
		if (it != m_states.end())
			return it->second;
		std::lock_guard guard(GetGpu().m_lock);
		// The first use in a list starts from the state the last executed list left. This is read
		// at recording time: a list recorded before its predecessor has executed still sees the
		// older state.
		return m_states[resource->Id()] = resource->m_state;
	}
	// An access that needs the state: a resource in COMMON is promoted.
	void Use(NullResource* resource, D3D12_RESOURCE_STATES needed, const char* call)
	{
		D3D12_RESOURCE_STATES& state = StateOf(resource);
		// All needed bits must be set, so a buffer in GENERIC_READ also serves as a copy source.
		// COMMON is 0 and would match any state that way, hence the extra test: it is met only by
		// COMMON itself.
		if ((state & needed) == needed && (needed || !state))
			return;
		if (state == D3D12_RESOURCE_STATE_COMMON && Promotable(*resource, needed)) {
			// The promotion lasts for the rest of the list, or until a barrier.
			state = needed;
			return;
		}
		// The tracked state is left as it was.
		Invalid(call,
				ObjectLabel(resource) + " is in state " + Hex(uint32_t(state)) + ", not " + Hex(uint32_t(needed)));
	}
	// Rectangles of the view's mip (none: all of it); dsFlags: the planes a
	// depth-stencil clear writes (1 depth, 2 stencil).
	void ClearView(uint64_t handle, EDescriptorKind kind, const float values[4], D3D12_RESOURCE_STATES needed,
				   const char* call, UINT rectCount = 0, const D3D12_RECT* rects = nullptr, UINT dsFlags = 3);
	void ValidateWork(const char* call, int side);

	ID3D12PipelineState* m_pipeline = nullptr;
	ID3D12RootSignature* m_signature[2] = {};
	std::vector<std::pair<UINT, uint64_t>> m_tables[2];
	std::vector<uint64_t> m_targets;
	uint64_t m_depth = 0;
	// By resource number, one state for a whole resource. It starts at the first use in this list,
	// and Execute writes the final states back.
	std::map<uint64_t, D3D12_RESOURCE_STATES> m_states;
	// The copies and clears to perform when the list executes, each holding references to its
	// resources.
	std::vector<std::function<void()>> m_work;
};

// The live resource a descriptor names, with a reference for the caller.
NullResource* LiveResource(uint64_t id)
{
	// Null views and constant buffers carry number 0.
	if (!id)
		return nullptr;
	ResourceRegistry& registry = GetResources();
	std::lock_guard guard(registry.m_lock);
	auto it = registry.m_live.find(id);
	if (it == registry.m_live.end())
		return nullptr;
	// Callers have to balance this reference: ValidateWork releases it, and ClearView passes it to
	// a shared holder.
	it->second->AddRef();
	return it->second;
}

void NullCommandList::ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers)
{
	for (UINT i = 0; i < count; ++i) {
		const D3D12_RESOURCE_BARRIER& b = barriers[i];
		if (Logging()) {
			std::string text;
			if (b.Type == D3D12_RESOURCE_BARRIER_TYPE_TRANSITION)
				text = "Transition " + ObjectLabel(b.Transition.pResource) + " " +
					   Hex(uint32_t(b.Transition.StateBefore)) + " " + Hex(uint32_t(b.Transition.StateAfter)) +
					   " flags " + std::to_string(b.Flags);
			else if (b.Type == D3D12_RESOURCE_BARRIER_TYPE_ALIASING)
				text = "Aliasing " + (b.Aliasing.pResourceBefore ? ObjectLabel(b.Aliasing.pResourceBefore) : "null") +
					   " " + ObjectLabel(b.Aliasing.pResourceAfter);
			else
				text = "UAV " + ObjectLabel(b.UAV.pResource);
			// Each barrier gets a line of its own with its position, such as "2/3", so a log shows
			// which barriers came in one call.
			Call("ResourceBarrier",
				 [&]() -> std::string { return std::to_string(i + 1) + "/" + std::to_string(count) + " " + text; });
		} else if (m_closed)
			Call("ResourceBarrier", [] { return std::string(); });
		// Aliasing and UAV barriers change no state, so there is nothing to follow.
		if (b.Type != D3D12_RESOURCE_BARRIER_TYPE_TRANSITION)
			continue;
		auto* resource = dynamic_cast<NullResource*>(b.Transition.pResource);
		if (!resource) {
			Invalid("ResourceBarrier", "a transition of no resource");
			continue;
		}
		D3D12_RESOURCE_STATES& state = StateOf(resource);
		const D3D12_RESOURCE_STATES before = b.Transition.StateBefore;
		// The barrier's "before" must match the tracked state, unless the resource is in COMMON
		// and could have been promoted to it by use.
		if (before != state && !(state == D3D12_RESOURCE_STATE_COMMON && Promotable(*resource, before)))
			Invalid("ResourceBarrier", ObjectLabel(resource) + " is in state " + Hex(uint32_t(state)) +
										   ", the barrier says " + Hex(uint32_t(before)));
		// The first half of a split barrier leaves the state alone, so the half that ends it still
		// finds its "before". In all other cases the new state is taken over even after an error,
		// which keeps one wrong barrier from making later ones fail too.
		if (b.Flags != D3D12_RESOURCE_BARRIER_FLAG_BEGIN_ONLY)
			state = b.Transition.StateAfter;
	}
}

void NullCommandList::ClearView(uint64_t handle, EDescriptorKind kind, const float values[4],
								D3D12_RESOURCE_STATES needed, const char* call, UINT rectCount, const D3D12_RECT* rects,
								UINT dsFlags)
{
	// The descriptor is copied while recording, so overwriting the slot afterwards does not affect
	// this clear.
	NullDescriptor view;
	{
		HeapRegistry& heaps = GetHeaps();
		std::lock_guard guard(heaps.m_lock);
		uint32_t slot = 0;
		NullDescriptorHeap* heap = NullDescriptorHeap::FindLocked(heaps.m_cpu, handle, &slot);
		if (heap)
			view = heap->m_slots[slot];
	}
	// A handle without a slot leaves the view empty, and an empty view has no matching kind, so
	// one test covers both cases.
	if (view.m_kind != kind)
		return Invalid(call, "the handle names no view of that kind");
	NullResource* resource = LiveResource(view.m_resource);
	if (!resource)
		return Invalid(call, "the view's resource is gone");
	Use(resource, needed, call);
	// Takes over the reference LiveResource gave, without adding another. The closure below then
	// keeps the resource alive.
	HeldResource held(resource, Releaser{});
	// The caller's array and rectangles are only good during the call, so both are copied for the
	// later execution.
	const float color[4] = {values[0], values[1], values[2], values[3]};
	// Without rectangles this is empty, which the closure reads as the whole subresource.
	std::vector<D3D12_RECT> areas(rects, rects ? rects + rectCount : rects);
	m_work.push_back([held, view, color, kind, areas, dsFlags] {
		NullResource& target = *held;
		const auto [offset, bytes] = SubresourceBytes(target.m_desc, view.m_mip, view.m_slice);
		// Depth views use the resource's own format, as do views that name none. Other views may
		// clear through a different format than the texture was made with.
		const uint32_t format =
			kind == DescriptorDSV || !view.m_format ? uint32_t(target.m_desc.Format) : view.m_format;
		const MOR::EDataFormat id = MOR::DataFormatFromDXGI(format);
		std::vector<uint8_t>& memory = target.Bytes();
		// Execution has no caller to report to, so a clear that cannot be carried out changes
		// nothing.
		if (id == MOR::fmt_invalid || !bytes || offset + bytes > memory.size())
			return;
		const MOR::TDataFormatInfo& info = MOR::GetDataFormatInfo(id);
		const uint32_t pixelBytes = uint32_t(std::max(info.m_bits / 8, 1));
		uint8_t pixel[16] = {};
		if (id == MOR::fmt_unorm_r24_uint_g8) {
			// In double: a float sum rounds 0.75 to the next depth value up.
			const uint32_t depth = uint32_t(std::clamp(double(color[0]), 0.0, 1.0) * 16777215.0 + 0.5);
			// Stencil goes into the top byte above 24 bits of depth. Depth 0.75 is 12582911, or
			// 0xBFFFFF, and with stencil 1 the texel is 0x01BFFFFF.
			const uint32_t packed = depth | uint32_t(color[1]) << 24;
			memcpy(pixel, &packed, 4);
		} else if (id == MOR::fmt_float_r32_uint_g8) {
			// The depth stays a float in the first four bytes and the stencil follows as the
			// fifth.
			memcpy(pixel, &color[0], 4);
			pixel[4] = uint8_t(color[1]);
		} else
			MOR::ConvertPixels(1, 1, MOR::fmt_float32_c4, 16, color, id, int32_t(pixelBytes), pixel);
		// The bytes of a texel the clear writes: a depth-stencil clear keeps
		// the plane it was not asked to clear.
		bool writes[16];
		// Starts with all bytes written; only formats with two planes narrow this down.
		for (uint32_t i = 0; i < 16; ++i)
			writes[i] = true;
		if (kind == DescriptorDSV && d3d12::PlaneCount(DXGI_FORMAT(format)) == 2) {
			const uint32_t depthBytes = id == MOR::fmt_unorm_r24_uint_g8 ? 3 : 4;
			// For a 24-bit depth format, flag 1 opens bytes 0 to 2 and flag 2 opens byte 3. With a
			// float depth the split is after byte 4, and the unused bytes behind the stencil are
			// left alone.
			for (uint32_t i = 0; i < pixelBytes; ++i)
				writes[i] = i < depthBytes ? (dsFlags & 1) != 0 : i == depthBytes && (dsFlags & 2);
		}
		const auto put = [&](uint64_t at) {
			for (uint32_t i = 0; i < pixelBytes; ++i)
				if (writes[i])
					memory[at + i] = pixel[i];
		};
		// When no byte has to be kept, the clear can write whole texels in bulk; otherwise it goes
		// through put, byte by byte.
		bool whole = true;
		for (uint32_t i = 0; i < pixelBytes; ++i)
			whole = whole && writes[i];
		// A run of texels that keeps no bytes: one texel, then copies of the
		// filled part doubling it (full-size clears run every frame).
		const auto fill = [&](uint64_t at, uint64_t count) {
			if (count == 0)
				return;
			memcpy(memory.data() + at, pixel, pixelBytes);
			const uint64_t total = count * pixelBytes;
			// Eight texels of four bytes need one texel and three copies, growing the filled part
			// from 4 to 8, 16 and 32 bytes.
			for (uint64_t done = pixelBytes; done < total;) {
				// A run is no longer than the part already filled, so source and destination do
				// not overlap and memcpy is allowed. The minimum cuts the last run to the exact
				// end.
				const uint64_t run = std::min(done, total - done);
				memcpy(memory.data() + at + done, memory.data() + at, run);
				done += run;
			}
		};
		if (areas.empty()) {
			if (whole) {
				fill(offset, bytes / pixelBytes);
				return;
			}
			// A clear of one plane visits each texel and leaves the other plane's bytes as they
			// are.
			for (uint64_t at = offset; at + pixelBytes <= offset + bytes; at += pixelBytes)
				put(at);
			return;
		}
		// Rectangles are in texels of the view's mip, so its size has to be worked out from the
		// full one, with one as the lower limit.
		const int64_t width = int64_t(std::max<uint64_t>(target.m_desc.Width >> view.m_mip, 1));
		const int64_t height = int64_t(std::max<uint64_t>(target.m_desc.Height >> view.m_mip, 1));
		// The number of depth slices in this mip: the size divided by the bytes of one slice. It
		// is 1 except for volumes, where the rectangles apply to each slice.
		const uint64_t planes = bytes / (uint64_t(width) * uint64_t(height) * pixelBytes);
		// Rectangles are clipped to the mip, so one from -5 to 10 writes columns 0 to 9, and one
		// that lies outside or is empty writes nothing.
		for (uint64_t z = 0; z < planes; ++z)
			for (const D3D12_RECT& r : areas)
				for (int64_t y = std::max<int64_t>(r.top, 0); y < std::min<int64_t>(r.bottom, height); ++y)
					for (int64_t x = std::max<int64_t>(r.left, 0); x < std::min<int64_t>(r.right, width); ++x)
						put(offset + ((z * uint64_t(height) + uint64_t(y)) * uint64_t(width) + uint64_t(x)) *
										 pixelBytes);
	});
}

namespace {

// Where the texels of one plane of a subresource lie in the packed bytes: a
// texel block is blockBytes apart, the plane's part of it planeBytes long
// from planeOffset.
struct PackedPlane {
	uint64_t m_offset = 0;     // of the subresource
	uint32_t m_width = 0, m_height = 0, m_depth = 0;
	// For a format without separate planes, the plane covers the entire block and its offset is 0.
	uint32_t m_edge = 1, m_blockBytes = 0, m_planeOffset = 0, m_planeBytes = 0;
};

// Translates a subresource index into a place in the packed bytes. Returns false for buffers,
// indices out of range and formats without a known block shape, which CopyTextureRegion reports.
bool PackedPlaneOf(const D3D12_RESOURCE_DESC& d, uint32_t index, PackedPlane& out)
{
	if (!IsTexture(d) || index >= d3d12::SubresourceCount(d))
		return false;
	const d3d12::Subresource sub = d3d12::SplitSubresource(d, index);
	const d3d12::BlockShape block = d3d12::BlockShapeOf(d.Format);
	if (!block.m_bytes)
		return false;
	// Both planes of a depth-stencil texture get the same start here, because their bytes lie
	// interleaved. The plane offset below tells them apart.
	out.m_offset = SubresourceBytes(d, sub.m_mip, sub.m_slice).first;
	out.m_width = std::max<uint32_t>(uint32_t(d.Width >> sub.m_mip), 1);
	out.m_height = std::max<uint32_t>(d.Height >> sub.m_mip, 1);
	out.m_depth = d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D
					  ? std::max<uint32_t>(d.DepthOrArraySize >> sub.m_mip, 1)
					  : 1;
	out.m_edge = block.m_edge;
	out.m_blockBytes = block.m_bytes;
	out.m_planeOffset = 0;
	out.m_planeBytes = block.m_bytes;
	if (d3d12::PlaneCount(d.Format) == 2) {
		// D24S8: depth in the low three bytes, stencil in the top one;
		// D32S8X24: depth in the first four bytes, stencil in the fifth.
		const bool d24 = block.m_bytes == 4;
		// For the stencil plane of a 4-byte texel this gives offset 3 and length 1; for the wider
		// format, offset 4 and length 1.
		out.m_planeOffset = sub.m_plane == 0 ? 0 : (d24 ? 3 : 4);
		out.m_planeBytes = sub.m_plane == 0 ? (d24 ? 3 : 4) : 1;
	}
	return true;
}

} // namespace

// Copies between a texture and a buffer footprint, or between two textures. All checks run while
// recording: both sides are reduced to a start, pitches and block sizes, the region is clipped and
// measured, and only then is the closure recorded that moves the bytes.
void NullCommandList::CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT dstX, UINT dstY, UINT dstZ,
										const D3D12_TEXTURE_COPY_LOCATION* src, const D3D12_BOX* box)
{
	Call("CopyTextureRegion", [&]() -> std::string {
		return (dst ? ObjectLabel(dst->pResource) : "null") + " " + std::to_string(dstX) + " " +
			   std::to_string(dstY) + " " + std::to_string(dstZ) + " " + (src ? ObjectLabel(src->pResource) : "null");
	});
	auto* to = dst ? dynamic_cast<NullResource*>(dst->pResource) : nullptr;
	auto* from = src ? dynamic_cast<NullResource*>(src->pResource) : nullptr;
	if (!to || !from)
		return Invalid("CopyTextureRegion", "no resource");
	const bool toBuffer = dst->Type == D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
	const bool fromBuffer = src->Type == D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
	// Two buffers belong in CopyBufferRegion. The kind of each location must also match its
	// resource: a footprint for a buffer, a subresource index for a texture.
	if ((toBuffer && fromBuffer) || toBuffer != to->IsBuffer() || fromBuffer != from->IsBuffer())
		return Invalid("CopyTextureRegion", "locations of the wrong kinds");
	Use(to, D3D12_RESOURCE_STATE_COPY_DEST, "CopyTextureRegion");
	Use(from, D3D12_RESOURCE_STATE_COPY_SOURCE, "CopyTextureRegion");

	// Both sides as runs of texel blocks: rows of a buffer footprint or of a
	// plane in the packed bytes.
	struct Side {
		// For a footprint only the block sizes of the plane are filled in; its place comes from
		// m_start and the pitches.
		PackedPlane m_plane;
		bool m_buffer = false;
		uint64_t m_start = 0, m_rowPitch = 0, m_slicePitch = 0;
		uint32_t m_width = 0, m_height = 0, m_depth = 0;
	};
	const auto describe = [](const D3D12_TEXTURE_COPY_LOCATION& at, const NullResource& r, Side& side,
							 const D3D12_RESOURCE_DESC* texture) {
		if (at.Type == D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT) {
			const D3D12_SUBRESOURCE_FOOTPRINT& f = at.PlacedFootprint.Footprint;
			const d3d12::BlockShape block = d3d12::BlockShapeOf(f.Format);
			// Row pitch and offset must meet the alignments Direct3D 12 sets for texture data, 256
			// and 512 bytes.
			if (!block.m_bytes || f.RowPitch % D3D12_TEXTURE_DATA_PITCH_ALIGNMENT ||
				at.PlacedFootprint.Offset % D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT || !texture)
				return false;
			side.m_buffer = true;
			side.m_start = at.PlacedFootprint.Offset;
			side.m_rowPitch = f.RowPitch;
			// Counted in rows of blocks: a footprint 10 texels high in blocks of four has three
			// rows.
			side.m_slicePitch = uint64_t(f.RowPitch) * ((f.Height + block.m_edge - 1) / block.m_edge);
			side.m_width = f.Width, side.m_height = f.Height, side.m_depth = f.Depth;
			side.m_plane.m_edge = block.m_edge;
			side.m_plane.m_blockBytes = side.m_plane.m_planeBytes = block.m_bytes;
			return true;
		}
		if (!PackedPlaneOf(r.m_desc, at.SubresourceIndex, side.m_plane))
			return false;
		const PackedPlane& p = side.m_plane;
		side.m_start = p.m_offset;
		// Rows in the packed bytes follow each other without padding, unlike those of a footprint,
		// so the two pitches usually differ.
		side.m_rowPitch = (p.m_width + p.m_edge - 1) / p.m_edge * p.m_blockBytes;
		side.m_slicePitch = side.m_rowPitch * ((p.m_height + p.m_edge - 1) / p.m_edge);
		side.m_width = p.m_width, side.m_height = p.m_height, side.m_depth = p.m_depth;
		return true;
	};
	const D3D12_RESOURCE_DESC* texture = toBuffer ? &from->m_desc : &to->m_desc;
	Side out, in;
	if (!describe(*dst, *to, out, texture) || !describe(*src, *from, in, texture))
		return Invalid("CopyTextureRegion", "a location outside its resource");
	// A footprint holds the plane's own texels: only its bytes of each block.
	if (out.m_buffer)
		out.m_plane.m_planeBytes = in.m_plane.m_planeBytes;
	// The texture side decides how many bytes of each block move. Reading only the depth of a
	// 4-byte depth-stencil texel, for example, moves three.
	if (in.m_buffer)
		in.m_plane.m_planeBytes = out.m_plane.m_planeBytes;
	// The plane's bytes have to fit into a block on both sides, or the copy would run into the
	// neighbouring block.
	if (in.m_plane.m_planeBytes > std::min(in.m_plane.m_blockBytes, out.m_plane.m_blockBytes))
		return Invalid("CopyTextureRegion", "a footprint of another format");
	// Without a box the region is the entire source subresource.
	uint32_t x = 0, y = 0, z = 0, w = in.m_width, h = in.m_height, d = in.m_depth;
	if (box) {
		// An empty or reversed box is an error, as is one that reaches past the source. Box and
		// source size are both in texels of the source format.
		if (box->right <= box->left || box->bottom <= box->top || box->back <= box->front ||
			box->right > in.m_width || box->bottom > in.m_height || box->back > in.m_depth)
			return Invalid("CopyTextureRegion", "a box outside its source");
		x = box->left, y = box->top, z = box->front;
		w = box->right - box->left, h = box->bottom - box->top, d = box->back - box->front;
	}
	// Comes before the subtractions below, which would wrap otherwise. A destination exactly at
	// the edge passes here and is refused later, since no blocks remain.
	if (dstX > out.m_width || dstY > out.m_height || dstZ > out.m_depth)
		return Invalid("CopyTextureRegion", "a destination outside its resource");
	// Each side counts its own texels; the copy moves whole blocks, one block
	// or texel of one side for each of the other (a texel format copied into
	// a block format fills a block per texel). Block formats round the mip up.
	const uint32_t inEdge = in.m_plane.m_edge, outEdge = out.m_plane.m_edge;
	// Copies work in whole blocks, so both corners must lie on block boundaries of their own side.
	if (x % inEdge || y % inEdge || dstX % outEdge || dstY % outEdge)
		return Invalid("CopyTextureRegion", "a corner inside a texel block");
	const auto blocks = [](uint32_t texels, uint32_t edge) { return (uint64_t(texels) + edge - 1) / edge; };
	// Both widths are in blocks, so they compare directly even when one side has single texels:
	// two source texels match eight destination texels in blocks of four. The smaller one wins,
	// which clips the copy at the destination's edge.
	const uint64_t blocksWide = std::min(blocks(w, inEdge), blocks(out.m_width - dstX, outEdge));
	const uint64_t rows = std::min(blocks(h, inEdge), blocks(out.m_height - dstY, outEdge));
	d = std::min(d, out.m_depth - dstZ);
	const uint64_t inX = x / inEdge, inY = y / inEdge, outX = dstX / outEdge, outY = dstY / outEdge;
	const auto last = [&](const Side& s, uint64_t bx, uint64_t by, uint64_t bz) {
		// The byte just past the last block. The final row counts only its blocks and not its full
		// pitch: four rows at a pitch of 256 with 16 blocks of four bytes end at 3 * 256 + 64 =
		// 832, so a buffer need not hold padding after the last row.
		return s.m_start + (bz + d - 1) * s.m_slicePitch + (by + rows - 1) * s.m_rowPitch +
			   (bx + blocksWide) * s.m_plane.m_blockBytes;
	};
	// The zero tests come first because the ranges subtract one from the number of rows and
	// slices.
	if (!blocksWide || !rows || !d || last(in, inX, inY, z) > from->Bytes().size() ||
		last(out, outX, outY, dstZ) > to->Bytes().size())
		return Invalid("CopyTextureRegion", "a range outside its resource");
	m_work.push_back([to = Held(to), from = Held(from), in, out, inX, inY, z, outX, outY, dstZ, d, rows,
					  blocksWide] {
		std::vector<uint8_t>& target = to->Bytes();
		const std::vector<uint8_t>& source = from->Bytes();
		for (uint32_t slice = 0; slice < d; ++slice)
			for (uint64_t row = 0; row < rows; ++row)
				for (uint64_t column = 0; column < blocksWide; ++column) {
					// The position of a block on the source side, followed on the next statement
					// by the same sum for the destination. Each side uses its own pitches, block
					// size and plane offset.
					const uint64_t a = in.m_start + (z + slice) * in.m_slicePitch + (inY + row) * in.m_rowPitch +
									   (inX + column) * in.m_plane.m_blockBytes + in.m_plane.m_planeOffset;
					const uint64_t b = out.m_start + (dstZ + slice) * out.m_slicePitch +
									   (outY + row) * out.m_rowPitch + (outX + column) * out.m_plane.m_blockBytes +
									   out.m_plane.m_planeOffset;
					// Block by block instead of whole rows, because a plane's bytes are
					// interleaved with those of the other plane, which have to survive.
					memcpy(target.data() + b, source.data() + a, in.m_plane.m_planeBytes);
					// A depth plane read out of D24S8 has no stencil bits.
					if (out.m_buffer && in.m_plane.m_planeBytes == 3)
						target[b + 3] = 0;
				}
	});
}

// The common check before a draw or dispatch. It gathers the resources behind the bound tables,
// and for graphics behind the render targets and depth buffer, and then tests each one's state. A
// fault in the bindings ends it at once; faults of single resources are all reported.
void NullCommandList::ValidateWork(const char* call, int side)
{
	if (!m_pipeline)
		return Invalid(call, "no pipeline");
	ID3D12RootSignature* signature = m_signature[side];
	const d3d12::RootSignatureLayout* layout = signature ? RootSignatureLayoutOf(signature) : nullptr;
	if (!layout)
		return Invalid(call, "no root signature");
	// Every descriptor of every bound table must be written, of the range's
	// kind, and its resource in a state the access allows.
	struct Access {
		uint64_t m_resource;
		D3D12_RESOURCE_STATES m_needed;
	};
	// Collected under the heap lock and examined after it, because looking up resources and states
	// takes other locks.
	std::vector<Access> accesses;
	{
		HeapRegistry& heaps = GetHeaps();
		// Early returns below report their error while this lock is held, so the log locks nest
		// inside it.
		std::lock_guard guard(heaps.m_lock);
		for (const auto& [index, handle] : m_tables[side]) {
			if (index >= layout->m_parameters.size() ||
				layout->m_parameters[index].m_type != D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE)
				return Invalid(call, "a table bound at root parameter " + std::to_string(index) + ", which is none");
			uint32_t first = 0;
			NullDescriptorHeap* heap = NullDescriptorHeap::FindLocked(heaps.m_gpu, handle, &first);
			if (!heap)
				return Invalid(call, "table " + std::to_string(index) + " lies in no shader-visible heap");
			uint32_t at = first;
			for (const D3D12_DESCRIPTOR_RANGE& range : layout->m_parameters[index].m_ranges) {
				// An explicit offset counts from the start of the table, and otherwise a range
				// follows the one before. Three descriptors appended, two at offset 8 and one more
				// appended take slots 0 to 2, 8 to 9 and 10 of the table.
				if (range.OffsetInDescriptorsFromTableStart != D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND)
					at = first + range.OffsetInDescriptorsFromTableStart;
				// In the order of the range type enumeration, which indexes this array below.
				static const EDescriptorKind kKinds[] = {DescriptorSRV, DescriptorUAV, DescriptorCBV,
														 DescriptorSampler};
				for (UINT i = 0; i < range.NumDescriptors; ++i, ++at) {
					if (at >= heap->m_slots.size())
						return Invalid(call, "table " + std::to_string(index) + " runs past its heap");
					const NullDescriptor& d = heap->m_slots[at];
					// A view must have been written and be of the range's kind. A null view
					// passes: it has a kind but no resource, so no state is checked for it.
					if (d.m_kind != kKinds[range.RangeType & 3])
						return Invalid(call, "table " + std::to_string(index) + " descriptor " +
												 std::to_string(at - first) + " is not a valid view of its range");
					// On the graphics side COMMON serves as a mark for "readable by some shader
					// stage", which the loop after the lock resolves. Compute can name its one
					// state directly.
					if (d.m_resource && d.m_kind == DescriptorSRV)
						accesses.push_back({d.m_resource, side ? D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE
															   : D3D12_RESOURCE_STATE_COMMON});
					else if (d.m_resource && d.m_kind == DescriptorUAV)
						accesses.push_back({d.m_resource, D3D12_RESOURCE_STATE_UNORDERED_ACCESS});
				}
			}
		}
		// Targets are found through processor handles, unlike tables. Handles that lead to no slot
		// are passed over here.
		if (!side) {
			uint32_t slot = 0;
			for (uint64_t target : m_targets)
				if (NullDescriptorHeap* heap = NullDescriptorHeap::FindLocked(heaps.m_cpu, target, &slot))
					if (heap->m_slots[slot].m_resource)
						accesses.push_back({heap->m_slots[slot].m_resource, D3D12_RESOURCE_STATE_RENDER_TARGET});
			// A view flagged read-only for depth needs only the read state, so the same depth
			// buffer can be sampled while it is bound.
			if (m_depth)
				if (NullDescriptorHeap* heap = NullDescriptorHeap::FindLocked(heaps.m_cpu, m_depth, &slot))
					if (heap->m_slots[slot].m_resource)
						accesses.push_back({heap->m_slots[slot].m_resource,
											heap->m_slots[slot].m_flags & D3D12_DSV_FLAG_READ_ONLY_DEPTH
												? D3D12_RESOURCE_STATE_DEPTH_READ
												: D3D12_RESOURCE_STATE_DEPTH_WRITE});
		}
	}
	for (const Access& access : accesses) {
		NullResource* resource = LiveResource(access.m_resource);
		if (!resource) {
			// Reported without stopping, so one call can show several stale views.
			Invalid(call, "a bound view's resource is gone");
			continue;
		}
		// A graphics shader resource may be read in either shader stage.
		if (access.m_needed == D3D12_RESOURCE_STATE_COMMON) {
			const D3D12_RESOURCE_STATES state = StateOf(resource);
			constexpr D3D12_RESOURCE_STATES kRead =
				D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
			// Either shader-read state is accepted. If neither is set, the pixel shader state is
			// asked for, which promotes a resource in COMMON or reports the mismatch.
			if (!(state & kRead))
				Use(resource, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, call);
		} else if (access.m_needed == D3D12_RESOURCE_STATE_DEPTH_READ) {
			const D3D12_RESOURCE_STATES state = StateOf(resource);
			// A depth buffer in the writable state may also be used through a read-only view.
			if (!(state & (D3D12_RESOURCE_STATE_DEPTH_READ | D3D12_RESOURCE_STATE_DEPTH_WRITE)))
				Use(resource, D3D12_RESOURCE_STATE_DEPTH_READ, call);
		} else
			Use(resource, access.m_needed, call);
		// Returns the reference LiveResource took.
		resource->Release();
	}
}

// Lists run at once on the calling thread, in manual mode too: only signals and waits are held
// back. A rejected list is reported and skipped, and the ones after it still run.
void NullQueue::ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists)
{
	for (UINT i = 0; i < count; ++i) {
		auto* list = dynamic_cast<NullCommandList*>(lists[i]);
		if (Logging())
			Log("ExecuteCommandLists " + Label() + " " + ObjectLabel(lists[i]));
		// Also catches null and lists from elsewhere, which dynamic_cast turns into null.
		if (!list || !list->m_closed || list->m_type != m_desc.Type) {
			const std::string line = "Invalid ExecuteCommandLists " + Label() + ": " + ObjectLabel(lists[i]) +
									 " is not a closed list of the queue's type";
			Log(line);
			ValidationLog& log = GetValidation();
			std::lock_guard guard(log.m_lock);
			log.m_errors.push_back(line);
			continue;
		}
		list->Execute();
	}
}

// The descriptor slot of a processor handle, or null with the reason logged.
NullDescriptor* DescriptorAt(uint64_t handle, D3D12_DESCRIPTOR_HEAP_TYPE type, const char* call)
{
	uint32_t slot = 0;
	// The caller must hold the heap registry's lock, and the returned slot may be used only while
	// it does.
	NullDescriptorHeap* heap = NullDescriptorHeap::FindLocked(GetHeaps().m_cpu, handle, &slot);
	if (heap && heap->m_desc.Type == type)
		return &heap->m_slots[slot];
	const std::string line = "Invalid " + std::string(call) + ": " + Hex(handle) + " names no descriptor of its type";
	Log(line);
	ValidationLog& log = GetValidation();
	std::lock_guard guard(log.m_lock);
	log.m_errors.push_back(line);
	return nullptr;
}

// The number stored in descriptors. A null resource gives 0, which makes the view a null view.
uint64_t ResourceId(ID3D12Resource* resource)
{
	auto* made = dynamic_cast<NullResource*>(resource);
	return made ? made->Id() : 0;
}

// --- Device, adapters, factory ---------------------------------------------

class NullDevice final : public DeviceObject<ID3D12Device8> {
public:
	explicit NullDevice(const FakeAdapter& adapter) : DeviceObject("Device"), m_adapter(adapter) {}

	HRESULT CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID iid, void** queue) override
	{
		// The pattern of the creators here: wrong arguments first, then a failure planned by the
		// test, and the object last. A null type name means the type is not supported.
		if (!desc || !ListTypeName(desc->Type))
			return E_INVALIDARG;
		if (ShouldFail("CreateCommandQueue"))
			return E_FAIL;
		return Created(new NullQueue(*desc, m_adapter.m_timestampFrequency), iid, queue);
	}
	HRESULT CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID iid, void** allocator) override
	{
		if (!ListTypeName(type))
			return E_INVALIDARG;
		if (ShouldFail("CreateCommandAllocator"))
			return E_FAIL;
		return Created(new NullAllocator(type), iid, allocator);
	}
	HRESULT CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID iid, void** heap) override
	{
		if (!desc || desc->Type < 0 || desc->Type >= D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES || desc->NumDescriptors == 0)
			return E_INVALIDARG;
		// Only the first two heap types, views and samplers, can be seen by shaders; render-target
		// and depth heaps come after them in the enumeration.
		if ((desc->Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE) && desc->Type >= D3D12_DESCRIPTOR_HEAP_TYPE_RTV)
			return E_INVALIDARG;
		if (ShouldFail("CreateDescriptorHeap"))
			return E_FAIL;
		return Created(new NullDescriptorHeap(*desc, GetDescriptorHandleIncrementSize(desc->Type)), iid, heap);
	}
	UINT GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE type) override
	{
		// Distinct sizes, so that mixing up heap types shows.
		static const UINT kSizes[] = {32, 16, 64, 48};
		// The render-target size of 64 is also written out in OMSetRenderTargets for contiguous
		// handles, so the two must change together. An unknown type gives 0.
		return type >= 0 && type < D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES ? kSizes[type] : 0;
	}
	HRESULT CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* desc, REFIID iid, void** heap) override
	{
		if (!desc || desc->Type != D3D12_QUERY_HEAP_TYPE_TIMESTAMP || desc->Count == 0)
			return E_INVALIDARG;
		if (ShouldFail("CreateQueryHeap"))
			return E_FAIL;
		return Created(new NullQueryHeap(*desc), iid, heap);
	}
	HRESULT CreateFence(UINT64 initialValue, D3D12_FENCE_FLAGS, REFIID iid, void** fence) override
	{
		if (ShouldFail("CreateFence"))
			return E_FAIL;
		return Created(new NullFence(initialValue), iid, fence);
	}
	HRESULT CreateHeap(const D3D12_HEAP_DESC* desc, REFIID iid, void** heap) override
	{
		if (!desc || desc->SizeInBytes == 0 || !ValidHeapType(desc->Properties.Type))
			return E_INVALIDARG;
		// Changed on a copy, so the heap's description shows the alignment actually used when the
		// caller left it at 0.
		D3D12_HEAP_DESC made = *desc;
		if (made.Alignment == 0)
			made.Alignment = k64K;
		// Only 64 KB and 4 MB are accepted, and the size must be a multiple. A size of 0x18000
		// leaves 0x8000 over at 64 KB and is refused.
		if ((made.Alignment != k64K && made.Alignment != k4M) || made.SizeInBytes % made.Alignment)
			return E_INVALIDARG;
		// Heaps are made without zero-filling only on devices that offer it.
		if ((made.Flags & D3D12_HEAP_FLAG_CREATE_NOT_ZEROED) && !m_adapter.m_device8)
			return E_INVALIDARG;
		if (ShouldFail("CreateHeap"))
			return E_FAIL;
		return Created(new NullHeap(made), iid, heap);
	}
	HRESULT CreateCommittedResource(const D3D12_HEAP_PROPERTIES* props, D3D12_HEAP_FLAGS heapFlags,
									const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES state,
									const D3D12_CLEAR_VALUE* clear, REFIID iid, void** resource) override
	{
		if (!props || !desc || !ValidHeapType(props->Type) || !ValidDesc(*desc) || HeapDenies(heapFlags, *desc) ||
			!ValidClearValue(*desc, clear))
			return E_INVALIDARG;
		// Upload memory starts readable by the GPU and read-back memory as a copy
		// destination, and both hold buffers only.
		if (props->Type != D3D12_HEAP_TYPE_DEFAULT &&
			(IsTexture(*desc) || state != (props->Type == D3D12_HEAP_TYPE_UPLOAD ? D3D12_RESOURCE_STATE_GENERIC_READ
																				 : D3D12_RESOURCE_STATE_COPY_DEST)))
			return E_INVALIDARG;
		// Resources are made without zero-filling only on devices that offer it.
		const bool notZeroed = heapFlags & D3D12_HEAP_FLAG_CREATE_NOT_ZEROED;
		if (notZeroed && !m_adapter.m_device8)
			return E_INVALIDARG;
		if (ShouldFail("CreateCommittedResource"))
			return E_FAIL;
		// No heap and no offset: a committed buffer gets GPU addresses of its own.
		return Created(new NullResource(*desc, props->Type, nullptr, 0, state, !notZeroed), iid, resource);
	}
	HRESULT CreatePlacedResource(ID3D12Heap* heap, UINT64 offset, const D3D12_RESOURCE_DESC* desc,
								 D3D12_RESOURCE_STATES state, const D3D12_CLEAR_VALUE* clear, REFIID iid,
								 void** resource) override
	{
		// The resource takes its memory type from the heap, and the heap's flags decide which
		// kinds of resource may go in.
		auto* target = dynamic_cast<NullHeap*>(heap);
		if (!target || !desc || !ValidDesc(*desc) || HeapDenies(target->m_desc.Flags, *desc) ||
			!ValidClearValue(*desc, clear))
			return E_INVALIDARG;
		const D3D12_RESOURCE_ALLOCATION_INFO info = GetResourceAllocationInfo(0, 1, desc);
		// The offset is compared before it is subtracted, so a huge value cannot wrap. In a heap
		// of 0x20000 bytes, a buffer of 100 bytes fits at 0x10000, because it takes one full 64 KB
		// unit.
		if (offset % info.Alignment || offset > target->m_desc.SizeInBytes ||
			info.SizeInBytes > target->m_desc.SizeInBytes - offset)
			return E_INVALIDARG;
		if (ShouldFail("CreatePlacedResource"))
			return E_FAIL;
		return Created(new NullResource(*desc, target->m_desc.Properties.Type, target, offset, state), iid, resource);
	}
	D3D12_RESOURCE_ALLOCATION_INFO GetResourceAllocationInfo(UINT, UINT count,
															 const D3D12_RESOURCE_DESC* descs) override
	{
		uint64_t total = 0;
		for (UINT i = 0; i < count; ++i) {
			// One bad description spoils the whole answer. The largest possible size signals it,
			// as no heap could hold that.
			if (!ValidDesc(descs[i]))
				return {UINT64_MAX, k64K};
			// Each resource is rounded up by itself: 100 bytes and 70000 bytes take 0x10000 and
			// 0x20000, 0x30000 in total.
			total += RoundUp(ResourceBytes(descs[i]), k64K);
		}
		return {total, k64K};
	}
	HRESULT CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) override;
	void GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT first, UINT count, UINT64 baseOffset,
							   D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* rowCounts, UINT64* rowBytes,
							   UINT64* totalBytes) override
	{
		// An invalid description is reported only through the total; the other outputs are left as
		// they were.
		if (desc && ValidDesc(*desc))
			d3d12::CopyableFootprints(*desc, first, count, baseOffset, layouts, rowCounts, rowBytes, totalBytes);
		else if (totalBytes)
			*totalBytes = UINT64_MAX;
	}
	HRESULT CreateRootSignature(UINT nodeMask, const void* blob, size_t blobSize, REFIID iid, void** signature) override
	{
		d3d12::RootSignatureLayout layout;
		// There is one GPU node, so the mask may be 0 or 1. The blob is parsed here, and the
		// resulting layout is what later checks use.
		if (nodeMask > 1 || !d3d12::ParseRootSignature(blob, blobSize, layout))
			return E_INVALIDARG;
		if (ShouldFail("CreateRootSignature"))
			return E_FAIL;
		return Created(new NullRootSignature(std::move(layout)), iid, signature);
	}
	// The description is kept for tests; the checks are those a driver makes
	// before compiling anything: a root signature of this device, the stages a
	// kind of pipeline needs and input elements that name a format.
	HRESULT CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID iid,
										void** pipeline) override
	{
		// Cleared first, so that each failure below leaves null.
		if (pipeline)
			*pipeline = nullptr;
		if (!desc || !dynamic_cast<NullRootSignature*>(desc->pRootSignature) || !HasCode(desc->VS) ||
			desc->NumRenderTargets > 8 || (desc->InputLayout.NumElements && !desc->InputLayout.pInputElementDescs))
			return E_INVALIDARG;
		PipelineStateRecord record;
		for (UINT i = 0; i < desc->InputLayout.NumElements; ++i) {
			const D3D12_INPUT_ELEMENT_DESC& element = desc->InputLayout.pInputElementDescs[i];
			if (!element.SemanticName || !FormatOf(element.Format))
				return E_INVALIDARG;
			record.m_elements.push_back(element);
			// The copied element still points at the caller's string. The pointer is dropped and
			// the text is kept in m_semantics under the same index.
			record.m_elements.back().SemanticName = nullptr;
			record.m_semantics.emplace_back(element.SemanticName);
		}
		if (ShouldFail("CreateGraphicsPipelineState"))
			return E_FAIL;
		record.m_graphics = *desc;
		// The plain copy above still points into the caller's memory. The input layout is cleared
		// here and the shader code further down, both after their contents have been saved.
		record.m_graphics.InputLayout = {};
		record.m_rootSignature = desc->pRootSignature;
		// Fixes the meaning of the indices in m_stages: vertex, hull, domain, geometry and pixel
		// are 0 to 4, and compute pipelines use 5. Stages that are not given become empty.
		const D3D12_SHADER_BYTECODE* stages[] = {&desc->VS, &desc->HS, &desc->DS, &desc->GS, &desc->PS};
		for (size_t i = 0; i < std::size(stages); ++i)
			record.m_stages[i] = CodeBytes(*stages[i]);
		for (auto& code : {&record.m_graphics.VS, &record.m_graphics.PS, &record.m_graphics.DS,
						   &record.m_graphics.HS, &record.m_graphics.GS})
			*code = {};
		return Created(new NullPipelineState(std::move(record)), iid, pipeline);
	}
	HRESULT CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc, REFIID iid,
									   void** pipeline) override
	{
		if (pipeline)
			*pipeline = nullptr;
		if (!desc || !dynamic_cast<NullRootSignature*>(desc->pRootSignature) || !HasCode(desc->CS))
			return E_INVALIDARG;
		if (ShouldFail("CreateComputePipelineState"))
			return E_FAIL;
		PipelineStateRecord record;
		record.m_compute = true;
		record.m_rootSignature = desc->pRootSignature;
		record.m_stages[5] = CodeBytes(desc->CS);
		return Created(new NullPipelineState(std::move(record)), iid, pipeline);
	}
	HRESULT CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type, ID3D12CommandAllocator* allocator,
							  ID3D12PipelineState* initial, REFIID iid, void** list) override
	{
		auto* owner = dynamic_cast<NullAllocator*>(allocator);
		if (list)
			*list = nullptr;
		// The allocator must come from this back end and have the list's type.
		if (nodeMask > 1 || !ListTypeName(type) || !owner || owner->m_type != type)
			return E_INVALIDARG;
		if (ShouldFail("CreateCommandList"))
			return E_FAIL;
		// Logged by hand instead of through Created, so the line can name the allocator and stands
		// before the one for the initial pipeline.
		auto* made = new NullCommandList(type);
		if (Logging())
			Log("Create " + made->Described() + " " + owner->Label());
		if (initial)
			made->SetPipelineState(initial);
		return HandOut(made, iid, list);
	}
	void CreateShaderResourceView(ID3D12Resource* resource, const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
								  D3D12_CPU_DESCRIPTOR_HANDLE destination) override
	{
		if (Logging())
			Log("CreateShaderResourceView " + (resource ? ObjectLabel(resource) : "null") + " " +
				(desc ? "format " + std::to_string(desc->Format) + " dimension " + std::to_string(desc->ViewDimension)
					  : "default") +
				" " + Hex(destination.ptr));
		// Without a description the format, mip and slice are 0, which stands for the resource's
		// own format and its first subresource.
		WriteDescriptor(destination.ptr, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, "CreateShaderResourceView",
						{DescriptorSRV, desc ? uint32_t(desc->Format) : 0, desc ? desc->Texture.MostDetailedMip : 0,
						 desc ? desc->Texture.FirstArraySlice : 0, ResourceId(resource), 0, 0});
	}
	void CreateUnorderedAccessView(ID3D12Resource* resource, ID3D12Resource*,
								   const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
								   D3D12_CPU_DESCRIPTOR_HANDLE destination) override
	{
		if (Logging())
			Log("CreateUnorderedAccessView " + (resource ? ObjectLabel(resource) : "null") + " " +
				(desc ? "format " + std::to_string(desc->Format) + " dimension " + std::to_string(desc->ViewDimension)
					  : "default") +
				" " + Hex(destination.ptr));
		// A view of a buffer has no mip or slice, so those fields are not read from its
		// description.
		const bool buffer = desc && desc->ViewDimension == D3D12_UAV_DIMENSION_BUFFER;
		WriteDescriptor(destination.ptr, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, "CreateUnorderedAccessView",
						{DescriptorUAV, desc ? uint32_t(desc->Format) : 0, desc && !buffer ? desc->Texture.MipSlice : 0,
						 desc && !buffer ? desc->Texture.FirstArraySlice : 0, ResourceId(resource), 0, 0});
	}
	void CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* desc,
								  D3D12_CPU_DESCRIPTOR_HANDLE destination) override
	{
		if (Logging())
			Log("CreateConstantBufferView " +
				(desc ? Hex(desc->BufferLocation) + " " + std::to_string(desc->SizeInBytes) : "null") + " " +
				Hex(destination.ptr));
		// A constant-buffer view is 256-byte aligned in place and size.
		if (!desc || desc->BufferLocation % 256 || desc->SizeInBytes % 256) {
			// The slot keeps what it held before, since nothing is written after a fault.
			DescriptorFault("CreateConstantBufferView", "an unaligned constant-buffer view");
			return;
		}
		WriteDescriptor(destination.ptr, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, "CreateConstantBufferView",
						{DescriptorCBV, 0, 0, 0, 0, desc->BufferLocation, desc->SizeInBytes});
	}
	void CreateRenderTargetView(ID3D12Resource* resource, const D3D12_RENDER_TARGET_VIEW_DESC* desc,
								D3D12_CPU_DESCRIPTOR_HANDLE destination) override
	{
		if (Logging())
			Log("CreateRenderTargetView " + (resource ? ObjectLabel(resource) : "null") + " " +
				(desc ? "format " + std::to_string(desc->Format) + " mip " + std::to_string(desc->MipSlice) +
							" slice " + std::to_string(desc->FirstArraySlice)
					  : "default") +
				" " + Hex(destination.ptr));
		WriteDescriptor(destination.ptr, D3D12_DESCRIPTOR_HEAP_TYPE_RTV, "CreateRenderTargetView",
						{DescriptorRTV, desc ? uint32_t(desc->Format) : 0, desc ? desc->MipSlice : 0,
						 desc ? desc->FirstArraySlice : 0, ResourceId(resource), 0, 0});
	}
	void CreateDepthStencilView(ID3D12Resource* resource, const D3D12_DEPTH_STENCIL_VIEW_DESC* desc,
								D3D12_CPU_DESCRIPTOR_HANDLE destination) override
	{
		if (Logging())
			Log("CreateDepthStencilView " + (resource ? ObjectLabel(resource) : "null") + " " +
				(desc ? "format " + std::to_string(desc->Format) + " slice " + std::to_string(desc->FirstArraySlice) +
							" size " + std::to_string(desc->ArraySize) + " flags " + std::to_string(desc->Flags)
					  : "default") +
				" " + Hex(destination.ptr));
		// The flags are kept for ValidateWork, which asks for a read or a write state depending on
		// them.
		WriteDescriptor(destination.ptr, D3D12_DESCRIPTOR_HEAP_TYPE_DSV, "CreateDepthStencilView",
						{DescriptorDSV, desc ? uint32_t(desc->Format) : 0, 0, desc ? desc->FirstArraySlice : 0,
						 ResourceId(resource), 0, desc ? desc->Flags : 0});
	}
	void CreateSampler(const D3D12_SAMPLER_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE destination) override
	{
		if (Logging())
			Log("CreateSampler " + (desc ? "filter " + std::to_string(desc->Filter) : "null") + " " +
				Hex(destination.ptr));
		if (!desc) {
			DescriptorFault("CreateSampler", "no description");
			return;
		}
		// Only the filter is kept, in the place of the format; a sampler refers to no resource.
		WriteDescriptor(destination.ptr, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, "CreateSampler",
						{DescriptorSampler, uint32_t(desc->Filter), 0, 0, 0, 0, 0});
	}
	void CopyDescriptorsSimple(UINT count, D3D12_CPU_DESCRIPTOR_HANDLE destination, D3D12_CPU_DESCRIPTOR_HANDLE source,
							   D3D12_DESCRIPTOR_HEAP_TYPE type) override
	{
		if (Logging())
			Log("CopyDescriptorsSimple " + std::to_string(count) + " " + Hex(destination.ptr) + " " +
				Hex(source.ptr) + " " + std::to_string(type));
		// Leaves before the handles are looked up, so a copy of nothing may come with handles that
		// name no slot.
		if (count == 0)
			return;
		HeapRegistry& heaps = GetHeaps();
		std::lock_guard guard(heaps.m_lock);
		uint32_t to = 0, from = 0;
		NullDescriptorHeap* target = NullDescriptorHeap::FindLocked(heaps.m_cpu, destination.ptr, &to);
		NullDescriptorHeap* origin = NullDescriptorHeap::FindLocked(heaps.m_cpu, source.ptr, &from);
		// A slot found is smaller than its heap's size, so the subtractions cannot wrap. Both
		// heaps must be of the type the caller named.
		if (!target || !origin || target->m_desc.Type != type || origin->m_desc.Type != type ||
			count > target->m_slots.size() - to || count > origin->m_slots.size() - from) {
			DescriptorFault("CopyDescriptorsSimple", "a range outside its heaps or of another type");
			return;
		}
		// Descriptors are copied by value: later writes to the source slots do not show in the
		// destination.
		std::copy_n(origin->m_slots.begin() + from, count, target->m_slots.begin() + to);
	}

	HRESULT SetResidencyPriority(UINT count, ID3D12Pageable* const* objects,
								 const D3D12_RESIDENCY_PRIORITY* priorities) override
	{
		for (UINT i = 0; i < count; ++i) {
			auto* object = dynamic_cast<NullBase*>(objects[i]);
			char priority[16];
			snprintf(priority, sizeof priority, "0x%X", unsigned(priorities[i]));
			Log("SetResidencyPriority " + (object ? object->Label() : "?") + " " + priority);
		}
		return S_OK;
	}

protected:
	// The newer device interfaces are offered only when the configured adapter has them; otherwise
	// the query fails with E_NOINTERFACE, which lets a test exercise the caller's fallback.
	void* Cast(IID iid) override
	{
		if (iid == IID::ID3D12Device)
			return static_cast<ID3D12Device*>(this);
		if (iid == IID::ID3D12Device1)
			return m_adapter.m_device1 ? static_cast<ID3D12Device1*>(this) : nullptr;
		if (iid == IID::ID3D12Device8)
			return m_adapter.m_device8 ? static_cast<ID3D12Device8*>(this) : nullptr;
		return DeviceObject::Cast(iid);
	}

private:
	static void DescriptorFault(const char* call, const std::string& reason)
	{
		const std::string line = "Invalid " + std::string(call) + ": " + reason;
		Log(line);
		ValidationLog& log = GetValidation();
		std::lock_guard guard(log.m_lock);
		log.m_errors.push_back(line);
	}
	static void WriteDescriptor(uint64_t handle, D3D12_DESCRIPTOR_HEAP_TYPE type, const char* call,
								const NullDescriptor& written)
	{
		// Held across the lookup and the write, because DescriptorAt returns a pointer into the
		// heap's slots.
		std::lock_guard guard(GetHeaps().m_lock);
		if (NullDescriptor* slot = DescriptorAt(handle, type, call))
			*slot = written;
	}
	static bool ValidHeapType(D3D12_HEAP_TYPE type)
	{
		return type >= D3D12_HEAP_TYPE_DEFAULT && type <= D3D12_HEAP_TYPE_READBACK;
	}
	template <class T>
	static HRESULT Created(T* object, REFIID iid, void** out)
	{
		// Logged before the object is handed out, since HandOut may destroy it. A query for an
		// unknown interface therefore shows as a create followed by a destroy.
		if (Logging())
			Log("Create " + object->Described());
		return HandOut(object, iid, out);
	}

	// A copy, so a device goes on answering as the adapter it was made from after a test has
	// changed the list.
	FakeAdapter m_adapter;
};

template <class T>
bool Answer(void* data, UINT size, const T& value)
{
	// The size must match exactly, which catches a caller that passes the structure of another
	// feature.
	if (!data || size != sizeof(T))
		return false;
	memcpy(data, &value, sizeof(T));
	return true;
}

HRESULT NullDevice::CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size)
{
	switch (feature) {
	case D3D12_FEATURE_D3D12_OPTIONS:
		if (m_adapter.m_optionsQueryFails)
			return E_FAIL;
		return Answer(data, size, m_adapter.m_options) ? S_OK : E_INVALIDARG;
	case D3D12_FEATURE_D3D12_OPTIONS7:
		// A device without the newest interface does not know this query either. With it, the
		// answer is all zeros.
		if (!m_adapter.m_device8)
			return E_INVALIDARG;
		return Answer(data, size, D3D12_FEATURE_DATA_D3D12_OPTIONS7{}) ? S_OK : E_INVALIDARG;
	case D3D12_FEATURE_ARCHITECTURE: {
		D3D12_FEATURE_DATA_ARCHITECTURE answer{};
		answer.UMA = m_adapter.m_uma;
		// One setting drives both answers, so a shared-memory adapter also reports coherent
		// caches.
		answer.CacheCoherentUMA = m_adapter.m_uma;
		return Answer(data, size, answer) ? S_OK : E_INVALIDARG;
	}
	case D3D12_FEATURE_FEATURE_LEVELS: {
		if (m_adapter.m_featureLevelQueryFails)
			return E_FAIL;
		auto* levels = static_cast<D3D12_FEATURE_DATA_FEATURE_LEVELS*>(data);
		if (!levels || size != sizeof *levels || !levels->pFeatureLevelsRequested)
			return E_INVALIDARG;
		bool any = false;
		for (UINT i = 0; i < levels->NumFeatureLevels; ++i) {
			const D3D_FEATURE_LEVEL level = levels->pFeatureLevelsRequested[i];
			// Finds the highest requested level that the adapter reaches. The flag is needed
			// because the output field holds nothing useful before the first match. With 11_0,
			// 12_0 and 12_1 requested on a 12_0 adapter, the answer is 12_0.
			if (level <= m_adapter.m_featureLevel && (!any || level > levels->MaxSupportedFeatureLevel)) {
				levels->MaxSupportedFeatureLevel = level;
				any = true;
			}
		}
		return any ? S_OK : DXGI_ERROR_UNSUPPORTED;
	}
	case D3D12_FEATURE_FORMAT_SUPPORT: {
		auto* support = static_cast<D3D12_FEATURE_DATA_FORMAT_SUPPORT*>(data);
		if (!support || size != sizeof *support)
			return E_INVALIDARG;
		const auto& typed = m_adapter.m_typedUavFormats;
		// Typed load and store are granted together, to the formats the test listed for the
		// adapter.
		const bool uav = std::find(typed.begin(), typed.end(), uint32_t(support->Format)) != typed.end();
		support->Support1 = FormatOf(support->Format) ? 1 : 0;
		support->Support2 = uav ? D3D12_FORMAT_SUPPORT2_UAV_TYPED_LOAD | D3D12_FORMAT_SUPPORT2_UAV_TYPED_STORE : 0;
		return S_OK;
	}
	}
	return E_INVALIDARG;
}

class NullAdapter final : public Object<IDXGIAdapter1> {
public:
	explicit NullAdapter(const FakeAdapter& config) : Object("Adapter"), m_config(config) {}
	HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) override
	{
		if (!desc)
			return E_INVALIDARG;
		*desc = {};
		MOR::Utf8ToUtf16(m_config.m_name.c_str(), desc->Description, desc->Description + 127, -1);
		// The text is converted into at most 127 units, and the last one is set to 0 so that a
		// long name still ends.
		desc->Description[127] = 0;
		desc->VendorId = m_config.m_vendorId;
		desc->DeviceId = m_config.m_deviceId;
		desc->DedicatedVideoMemory = size_t(m_config.m_dedicatedMemory);
		// The 64-bit identifier is split into its halves: 0x100000002 becomes low 2 and high 1.
		desc->AdapterLuid = {uint32_t(m_config.m_luid), int32_t(m_config.m_luid >> 32)};
		desc->Flags = m_config.m_software ? DXGI_ADAPTER_FLAG_SOFTWARE : DXGI_ADAPTER_FLAG_NONE;
		return S_OK;
	}

	FakeAdapter m_config;
};

// A flip-model swap chain: its back buffers are textures of default memory
// that the swap chain owns; GetBuffer lends them out. Nothing is shown.
class NullSwapChain final : public Object<IDXGISwapChain3> {
public:
	NullSwapChain(NullQueue* queue, HWND window, const DXGI_SWAP_CHAIN_DESC1& desc)
		: Object("SwapChain"), m_queue(queue), m_window(window), m_desc(desc)
	{
		// The queue stays alive as long as the swap chain that presents on it.
		m_queue->AddRef();
		MakeBuffers();
	}
	~NullSwapChain() override
	{
		DropBuffers();
		m_queue->Release();
	}
	std::string Detail() const override { return Describe(m_desc.BufferCount, m_desc.Width, m_desc.Height); }


	HRESULT GetBuffer(UINT index, REFIID iid, void** buffer) override
	{
		if (!buffer)
			return E_POINTER;
		*buffer = nullptr;
		if (index >= m_buffers.size())
			return DXGI_ERROR_INVALID_CALL;
		if (ShouldFail("GetBuffer"))
			return E_FAIL;
		// The caller gets a reference of its own and has to release it before ResizeBuffers will
		// succeed.
		return m_buffers[index]->QueryInterface(iid, buffer);
	}
	HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override
	{
		// Nobody may hold a buffer while the buffers are remade.
		for (NullResource* buffer : m_buffers)
			if (buffer->References() > 1)
				return DXGI_ERROR_INVALID_CALL;
		// The new description is built on a copy, so a refusal leaves the swap chain as it was. A
		// count of 0 and an unknown format keep the present values, while width, height and flags
		// are taken as given.
		DXGI_SWAP_CHAIN_DESC1 desc = m_desc;
		if (count)
			desc.BufferCount = count;
		if (format != DXGI_FORMAT_UNKNOWN)
			desc.Format = format;
		desc.Width = width;
		desc.Height = height;
		desc.Flags = flags;
		if (!d3d12::ValidSwapChainDesc(desc))
			return E_INVALIDARG;
		if (ShouldFail("ResizeBuffers"))
			return E_FAIL;
		Log("ResizeBuffers " + Label() + " " + Describe(desc.BufferCount, desc.Width, desc.Height));
		// The order matters: the old buffers go first, and MakeBuffers reads the new description
		// from m_desc. Presenting then starts again at buffer 0.
		DropBuffers();
		m_desc = desc;
		m_current = 0;
		MakeBuffers();
		return S_OK;
	}
	HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) override
	{
		if (!desc)
			return E_POINTER;
		*desc = m_desc;
		return S_OK;
	}
	HRESULT Present(UINT syncInterval, UINT flags) override
	{
		if (!d3d12::ValidPresent(m_desc, syncInterval, flags))
			return DXGI_ERROR_INVALID_CALL;
		if (ShouldFail("Present"))
			return E_FAIL;
		char text[64];
		// Logs the buffer being presented, before the index moves on.
		snprintf(text, sizeof text, " buffer %u interval %u flags 0x%X", m_current, syncInterval, flags);
		Log("Present " + Label() + text);
		// Buffers take turns: with three of them the index runs 0, 1, 2 and back to 0.
		m_current = (m_current + 1) % m_desc.BufferCount;
		return S_OK;
	}
	UINT GetCurrentBackBufferIndex() override { return m_current; }

	HWND Window() const { return m_window; }

protected:
	void* Cast(IID iid) override
	{
		if (iid == IID::IDXGISwapChain1)
			return static_cast<IDXGISwapChain1*>(this);
		return Object::Cast(iid);
	}

private:
	std::string Describe(UINT count, UINT width, UINT height) const
	{
		char text[96];
		snprintf(text, sizeof text, "%ux%u format %u %u buffers flags 0x%X", width, height, unsigned(m_desc.Format),
				 count, m_desc.Flags);
		return text;
	}
	void MakeBuffers()
	{
		D3D12_RESOURCE_DESC texture{};
		texture.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
		texture.Width = m_desc.Width;
		texture.Height = m_desc.Height;
		texture.DepthOrArraySize = 1;
		texture.MipLevels = 1;
		texture.Format = m_desc.Format;
		texture.SampleDesc = {1, 0};
		texture.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
		texture.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
		// The buffers start in COMMON, the constructor's default, which has the same value as the
		// PRESENT state.
		for (UINT i = 0; i < m_desc.BufferCount; ++i)
			m_buffers.push_back(new NullResource(texture, D3D12_HEAP_TYPE_DEFAULT, nullptr, 0));
	}
	void DropBuffers()
	{
		// Gives up only the swap chain's reference. In the destructor a buffer that someone still
		// holds lives on without the chain.
		for (NullResource* buffer : m_buffers)
			buffer->Release();
		m_buffers.clear();
	}

	NullQueue* m_queue;
	HWND m_window;
	DXGI_SWAP_CHAIN_DESC1 m_desc;
	// One reference is held for each, which is why ResizeBuffers takes a count above one to mean
	// that somebody else has the buffer.
	std::vector<NullResource*> m_buffers;
	UINT m_current = 0;
};

class NullFactory final : public Object<IDXGIFactory4> {
public:
	NullFactory() : Object("Factory") {}
	// Reads the adapters as they are now, so a test can take one away
	// between two enumerations.
	HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override
	{
		if (!adapter)
			return E_INVALIDARG;
		*adapter = nullptr;
		const std::vector<FakeAdapter> adapters = CurrentAdapters();
		// This result ends the caller's enumeration loop.
		if (index >= adapters.size())
			return DXGI_ERROR_NOT_FOUND;
		*adapter = new NullAdapter(adapters[index]);
		return S_OK;
	}
	HRESULT CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
								   const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreen, IUnknown*,
								   IDXGISwapChain1** swapchain) override
	{
		if (!swapchain)
			return E_POINTER;
		*swapchain = nullptr;
		// Despite the parameter's name, Direct3D 12 passes a command queue here, and it must be a
		// direct one.
		auto* queue = dynamic_cast<NullQueue*>(device);
		if (!queue || queue->GetDesc().Type != D3D12_COMMAND_LIST_TYPE_DIRECT || !window || !desc || fullscreen ||
			!d3d12::ValidSwapChainDesc(*desc))
			return DXGI_ERROR_INVALID_CALL;
		if (ShouldFail("CreateSwapChainForHwnd"))
			return E_FAIL;
		auto* made = new NullSwapChain(queue, window, *desc);
		Log("Create " + made->Described());
		*swapchain = made;
		return S_OK;
	}
	HRESULT MakeWindowAssociation(HWND, UINT) override { return S_OK; }

protected:
	void* Cast(IID iid) override
	{
		if (iid == IID::IDXGIFactory1)
			return static_cast<IDXGIFactory1*>(this);
		if (iid == IID::IDXGIFactory2)
			return static_cast<IDXGIFactory2*>(this);
		return Object::Cast(iid);
	}
};

// --- Entry points ----------------------------------------------------------

HRESULT NullCreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimumLevel, REFIID iid, void** device)
{
	if (device)
		*device = nullptr;
	FakeAdapter config;
	// A given adapter must be one of this back end's. Without one, the first configured adapter is
	// used, and an empty list means there is no GPU.
	if (adapter) {
		auto* fake = dynamic_cast<NullAdapter*>(adapter);
		if (!fake)
			return E_INVALIDARG;
		config = fake->m_config;
	} else {
		const std::vector<FakeAdapter> adapters = CurrentAdapters();
		if (adapters.empty())
			return DXGI_ERROR_UNSUPPORTED;
		config = adapters.front();
	}
	if (config.m_createDeviceFails || minimumLevel > config.m_featureLevel)
		return E_FAIL;
	auto* made = new NullDevice(config);
	Log("Create " + made->Label() + " " + config.m_name);
	// With a null device pointer this returns S_FALSE and keeps nothing, so a caller can ask for
	// support of a feature level this way.
	return HandOut(made, iid, device);
}

HRESULT NullGetDebugInterface(REFIID, void** debug)
{
	if (debug)
		*debug = nullptr;
	return E_NOINTERFACE; // no device-removal diagnostics here
}

HRESULT NullSerializeVersionedRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* desc, ID3DBlob** blob,
											ID3DBlob** errorBlob)
{
	if (errorBlob)
		*errorBlob = nullptr;
	// The error blob has been cleared by now, but without a place for the result no message is
	// written either.
	if (!blob)
		return E_POINTER;
	*blob = nullptr;
	std::vector<uint8_t> bytes;
	std::string error;
	// The three ways to fail only set the text and meet below, where it becomes the error blob.
	if (!desc)
		error = "no description";
	else if (ShouldFail("SerializeVersionedRootSignature"))
		error = "failure planned by the test";
	else if (d3d12::SerializeRootSignature(*desc, bytes, error)) {
		*blob = new NullBlob(std::move(bytes));
		return S_OK;
	}
	// The message goes in without a terminating zero, so readers must use the blob's size.
	if (errorBlob)
		*errorBlob = new NullBlob(std::vector<uint8_t>(error.begin(), error.end()));
	return E_INVALIDARG;
}

HRESULT NullCreateFactory(REFIID iid, void** factory)
{
	if (factory)
		*factory = nullptr;
	return HandOut(new NullFactory(), iid, factory);
}

// The entry points under the names the real libraries export. The types are lost in the cast, so
// each function must keep exactly the signature its caller expects.
const ModuleProc s_d3d12Procs[] = {
	{"D3D12CreateDevice", reinterpret_cast<void*>(&NullCreateDevice)},
	{"D3D12GetDebugInterface", reinterpret_cast<void*>(&NullGetDebugInterface)},
	{"D3D12SerializeVersionedRootSignature", reinterpret_cast<void*>(&NullSerializeVersionedRootSignature)},
};
const ModuleProc s_dxgiProcs[] = {
	{"CreateDXGIFactory1", reinterpret_cast<void*>(&NullCreateFactory)},
};
BuiltInModule s_d3d12Module{"d3d12.dll", "null", s_d3d12Procs, std::size(s_d3d12Procs)};
BuiltInModule s_dxgiModule{"dxgi.dll", "null", s_dxgiProcs, std::size(s_dxgiProcs)};

// Registers both modules during static initialization, before main. It must stay below them,
// because objects of one file are constructed in the order they are written.
struct Registration {
	Registration()
	{
		RegisterBuiltInModule(&s_d3d12Module);
		RegisterBuiltInModule(&s_dxgiModule);
	}
} s_d3d12_nullRegistration;

} // namespace

// The capabilities of a well-equipped GPU. A test that needs a weaker one changes its adapter's
// options before handing it to SetAdapters.
D3D12_FEATURE_DATA_D3D12_OPTIONS FakeAdapter::DefaultOptions()
{
	D3D12_FEATURE_DATA_D3D12_OPTIONS o{};
	o.DoublePrecisionFloatShaderOps = 1;
	o.OutputMergerLogicOp = 1;
	o.MinPrecisionSupport = D3D12_SHADER_MIN_PRECISION_SUPPORT_16_BIT;
	o.TiledResourcesTier = 3;
	o.ResourceBindingTier = D3D12_RESOURCE_BINDING_TIER_3;
	o.PSSpecifiedStencilRefSupported = 1;
	o.ROVsSupported = 1;
	o.ConservativeRasterizationTier = 3;
	// 40 bits allow a single resource to span 2^40 bytes, one terabyte.
	o.MaxGPUVirtualAddressBitsPerResource = 40;
	o.CrossAdapterRowMajorTextureSupported = 1;
	o.VPAndRTArrayIndexFromAnyShaderFeedingRasterizerSupportedWithoutGSEmulation = 1;
	o.ResourceHeapTier = D3D12_RESOURCE_HEAP_TIER_2;
	return o;
}

// Returns the configuration and the logs to their starting state between tests. Objects still
// alive are not touched, and numbers and addresses go on counting.
void Reset()
{
	{
		Config& config = GetConfig();
		std::lock_guard guard(config.m_lock);
		config.m_adapters = {FakeAdapter{}};
		config.m_failures.clear();
		s_failuresArmed.store(false, std::memory_order_release);
	}
	// Runs whatever queue work was still held back, as far as its waits allow. This comes before
	// the logs are emptied because releasing fences can add lines.
	SetManualGpu(false);
	// Switched off before the lines are dropped, so that no new line can get in after them.
	SetCallLog(false);
	TakeCallLog();
	TakeValidationErrors();
}

// Takes effect for the next enumeration or device creation; existing adapters and devices keep
// their own copies.
void SetAdapters(const std::vector<FakeAdapter>& adapters)
{
	Config& config = GetConfig();
	std::lock_guard guard(config.m_lock);
	config.m_adapters = adapters;
}

void SetManualGpu(bool manual)
{
	std::vector<NullFence*> finished;
	{
		Gpu& gpu = GetGpu();
		std::lock_guard guard(gpu.m_lock);
		gpu.m_manual = manual;
		// Leaving manual mode runs the operations that piled up, since otherwise they would sit
		// there until the next queue call.
		if (!manual)
			RunQueuesLocked(finished);
	}
	ReleaseAll(finished);
}

// One step of the GPU in manual mode. Waits whose value has not been signalled stay queued, with
// everything behind them.
void CompleteGpuWork()
{
	std::vector<NullFence*> finished;
	{
		std::lock_guard guard(GetGpu().m_lock);
		RunQueuesLocked(finished);
	}
	ReleaseAll(finished);
}

void FailNext(const char* operation, int count)
{
	Config& config = GetConfig();
	std::lock_guard guard(config.m_lock);
	// Replaces an earlier count instead of adding to it, so a count of 0 cancels a planned
	// failure.
	config.m_failures[operation] = count;
	s_failuresArmed.store(true, std::memory_order_release);
}

void SetCallLog(bool on)
{
	CallLog& log = GetCallLog();
	std::lock_guard guard(log.m_lock);
	log.m_on = on;
	// Written under the lock together with m_on, so the two agree once the lock is free.
	s_logOn.store(on);
}

std::vector<std::string> TakeCallLog()
{
	CallLog& log = GetCallLog();
	std::lock_guard guard(log.m_lock);
	// Moves the lines out and leaves the log empty, so each call returns only what came since the
	// last one.
	return std::exchange(log.m_lines, {});
}

int64_t LiveObjects() { return s_live.load(); }

std::vector<std::string> TakeValidationErrors()
{
	ValidationLog& log = GetValidation();
	std::lock_guard guard(log.m_lock);
	return std::exchange(log.m_errors, {});
}

// The caller owns the single reference and has to release it.
ID3D12PipelineState* CreateTestPipelineState() { return new NullPipelineState(); }

// The record belongs to the pipeline and is valid only while that lives. Null means the pipeline
// is not one of this back end's.
const PipelineStateRecord* PipelineStateRecordOf(ID3D12PipelineState* pipeline)
{
	auto* made = dynamic_cast<NullPipelineState*>(pipeline);
	return made ? &made->m_record : nullptr;
}

std::vector<uint8_t> ResourceBytesOf(ID3D12Resource* resource)
{
	auto* made = dynamic_cast<NullResource*>(resource);
	if (!made)
		return {};
	std::lock_guard guard(GetGpu().m_lock);
	// Returns a copy of the packed bytes. For default memory that was not used before, this
	// creates them, all zero.
	return made->Bytes();
}

void WriteResourceBytes(ID3D12Resource* resource, uint64_t offset, const void* bytes, size_t count)
{
	auto* made = dynamic_cast<NullResource*>(resource);
	if (!made)
		return;
	std::lock_guard guard(GetGpu().m_lock);
	std::vector<uint8_t>& memory = made->Bytes();
	// A range that does not fit is ignored without an error, and the test avoids adding offset and
	// count, which could wrap.
	if (offset <= memory.size() && count <= memory.size() - offset)
		memcpy(memory.data() + offset, bytes, count);
}

int32_t ResourceState(ID3D12Resource* resource)
{
	auto* made = dynamic_cast<NullResource*>(resource);
	// -1 marks an unknown resource, as 0 is a real state, COMMON.
	if (!made)
		return -1;
	std::lock_guard guard(GetGpu().m_lock);
	return made->m_state;
}

std::string ObjectName(ID3D12Object* object)
{
	auto* base = dynamic_cast<NullBase*>(object);
	// The conversion does not depend on the interface, so any instance of the template would
	// serve; this one is merely a complete type to name it by.
	return base ? DeviceObject<ID3D12Heap>::Utf8(base->m_name) : "";
}

// The pointer refers into the signature object and must not be kept longer than that. Lists use
// this to check their bindings.
const d3d12::RootSignatureLayout* RootSignatureLayoutOf(ID3D12RootSignature* signature)
{
	auto* made = dynamic_cast<NullRootSignature*>(signature);
	return made ? &made->m_layout : nullptr;
}

HWND SwapChainWindow(IUnknown* swapchain)
{
	auto* made = dynamic_cast<NullSwapChain*>(swapchain);
	return made ? made->Window() : nullptr;
}

// Reaches NullBase from any interface with a cast across the class hierarchy. Null and foreign
// objects give an empty string, so log lines can be built without a test first.
std::string ObjectLabel(IUnknown* object)
{
	auto* base = dynamic_cast<NullBase*>(object);
	return base ? base->Label() : "";
}

} // namespace platform::nullgpu
