#include "MOR/streams/crPersist.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "MOR/core/crDebug.h"
#include "MOR/fs/fsPath.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/tasks/crTask.h"

namespace MOR {

namespace {

// The two codes that can never be PIDs hold entries without factory.
std::unordered_map<uint32_t, PersistentFactory>& PersistentClasses()
{
	static std::unordered_map<uint32_t, PersistentFactory> classes{{kPidEscape, nullptr}, {kPidNull, nullptr}};
	return classes;
}

// Strings read from a stream: short ones go through the stack.
constexpr size_t kStackText = 256;

// The longest string a stream may hold.
constexpr uint32_t kMaxStringLength = 0x7FFDEFFE;

// Asynchronous transfers need a worker: without one they would never run.
bool CanRunAsync()
{
	return IOTasks.ThreadCount() > 0;
}

// Writes n bytes at position, growing the block to take them, so that it ends
// where the stream does: a block written over loses its earlier content.
const char* WriteOut(IBlock* block, uint64_t position, const uint8_t* data, size_t n)
{
	if (const char* error = block->SetSize(position + n))
		return error;
	return n ? block->Write(position, data, n) : nullptr;
}

// The background transfer of a double-buffered stream, a task on the IO
// queue: one run at a time works on the half the using thread handed over,
// and the using thread waits for it before it touches that half again. The
// fields are set before the task is submitted; the run stores only its error.
class Transfer final : public Task {
public:
	Transfer(IBlock* block, bool writing) : m_block(block), m_writing(writing) {}

	void Run() override
	{
		m_error = m_writing ? WriteOut(m_block, m_position, m_data, m_length)
							: m_block->Read(m_position, m_data, m_length);
	}

	void Submit(uint8_t* data, uint64_t position, size_t length)
	{
		m_data = data;
		m_position = position;
		m_length = length;
		m_running = true;
		IOTasks.Submit(this);
	}

	uint8_t* Data() const { return m_data; }
	size_t Length() const { return m_length; }

	// The error of the run, once it has finished.
	const char* Wait()
	{
		if (!m_running)
			return nullptr;
		IOTasks.Wait(this);
		m_running = false;
		return m_error;
	}

private:
	IBlock* m_block;
	uint8_t* m_data = nullptr;
	uint64_t m_position = 0;
	size_t m_length = 0;
	const char* m_error = nullptr;
	bool m_writing;
	bool m_running = false;
};

class BlockPersistStreamWrite final : public PersistWriteStream {
public:
	BlockPersistStreamWrite(RCPtr<IBlock> block, bool async)
		: m_block(std::move(block)), m_transfer(m_block, true), m_async(async)
	{
	}

	~BlockPersistStreamWrite() override
	{
		// Errors at this point have no one to go to.
		if (m_block) {
			const char* error = WaitTransfer();
			if (!error && !m_error && !(error = WriteBuffered()))
				error = m_block->Flush(false);
			if (m_saving)
				CloseFile(error ? error : m_error);
		}
		GetStdAllocator()->Free(m_buffer);
	}

	// The stream writes the saving file's temporary file, which takes the
	// place of the file when the stream closes without error.
	void SaveTo(std::unique_ptr<FS::SavingFile> saving) { m_saving = std::move(saving); }

	const char* Init(size_t bufferSize)
	{
		if (bufferSize < 2)
			m_async = false;
		m_halfLength = std::max<size_t>(m_async ? bufferSize / 2 : bufferSize, 1);
		m_buffer = static_cast<uint8_t*>(GetStdAllocator()->Alloc(m_halfLength * (m_async ? 2 : 1), 16));
		if (!m_buffer)
			return kAllocationError;
		m_cursor = m_buffer;
		m_end = m_buffer + m_halfLength;
		return nullptr;
	}

	// A file stream is closed by Finish: its file is complete and in place.
	const char* Finish() override
	{
		if (!m_block)
			return m_error == FS::kFileClosed ? nullptr : m_error;
		const char* error = WriteBuffered();
		if (!error && (error = m_block->Flush(true)))
			Fail(error);
		if (m_saving)
			return CloseFile(m_error);
		return m_error;
	}

	uint64_t GetStreamSize() override { return m_position; }

protected:
	const char* WriteRaw(const void* data, size_t n) override
	{
		if (m_error)
			return m_error;
		auto* bytes = static_cast<const uint8_t*>(data);
		size_t fits = std::min(size_t(m_end - m_cursor), n);
		memcpy(m_cursor, bytes, fits);
		m_cursor += fits;
		bytes += fits;
		n -= fits;

		if (n <= m_halfLength) {
			if (m_async) {
				if (const char* error = WaitTransfer())
					return error;
				size_t filled = Filled();
				m_transfer.Submit(Half(), m_position, filled);
				m_position += filled;
				m_current ^= 1;
				m_cursor = Half();
				m_end = m_cursor + m_halfLength;
			} else if (const char* error = WriteBuffered()) {
				return error;
			}
			memcpy(m_cursor, bytes, n);
			m_cursor += n;
			return nullptr;
		}

		// Longer than a buffer: what is buffered, then the rest straight out.
		if (const char* error = WriteBuffered())
			return error;
		if (const char* error = WriteOut(m_block, m_position, bytes, n))
			return Fail(error);
		m_position += n;
		return nullptr;
	}

private:
	uint8_t* Half() { return m_buffer + m_current * m_halfLength; }
	size_t Filled() { return size_t(m_cursor - Half()); }

	const char* WaitTransfer()
	{
		const char* error = m_transfer.Wait();
		return error ? Fail(error) : nullptr;
	}

	// Releases the file (and a codec block over it), then moves the
	// temporary file into place, or removes it after an error. Later writes
	// fail with "File Closed".
	const char* CloseFile(const char* error)
	{
		m_block.reset();
		error = m_saving->Finish(error);
		m_saving.reset();
		Fail(error ? error : FS::kFileClosed);
		return error;
	}

	// Waits for the background transfer, then writes out the current half.
	const char* WriteBuffered()
	{
		if (const char* error = WaitTransfer())
			return error;
		if (m_error)
			return m_error;
		size_t n = Filled();
		if (const char* error = WriteOut(m_block, m_position, Half(), n))
			return Fail(error);
		m_position += n;
		m_cursor = Half();
		return nullptr;
	}

	RCPtr<IBlock> m_block; // null once a file stream is closed
	std::unique_ptr<FS::SavingFile> m_saving;
	uint64_t m_position = 0; // where the next transfer goes: the bytes handed over
	size_t m_halfLength = 0; // the buffer, or one half of it when double-buffered
	uint8_t* m_buffer = nullptr;
	int m_current = 0; // the half being filled
	Transfer m_transfer;
	bool m_async;
};

class BlockPersistStreamRead final : public PersistReadStream {
public:
	BlockPersistStreamRead(RCPtr<IBlock> block, bool async)
		: m_block(std::move(block)), m_blockSize(m_block->GetSize()), m_async(async)
	{
	}

	~BlockPersistStreamRead() override
	{
		WaitAll();
		GetStdAllocator()->Free(m_buffer);
	}

	// Read ahead, the buffer is cut into slots that transfers on the IO queue
	// fill in stream order: the pages of a page-compressed block, each decoded
	// on its own so that several are decoded at once, else two halves. A
	// buffer read in turn never exceeds the block.
	const char* Init(size_t bufferSize)
	{
		size_t slots = 0;
		if (m_async)
			if (auto* paged = dynamic_cast<CPageCompressBlock*>(m_block.get()))
				if (const uint64_t page = paged->GetPageSize(); page && m_blockSize > page && bufferSize / page >= 2) {
					m_chunk = size_t(page);
					m_pages = true;
					slots = size_t(std::min<uint64_t>({bufferSize / page, (m_blockSize - 1) / page + 1, kMaxSlots}));
				}
		if (!slots) {
			const size_t length = std::max<size_t>(size_t(std::min<uint64_t>(bufferSize, m_blockSize)), 1);
			m_async = m_async && length < m_blockSize && length >= 2;
			slots = m_async ? 2 : 1;
			m_chunk = m_async ? length / 2 : length;
		}
		m_buffer = static_cast<uint8_t*>(GetStdAllocator()->Alloc(m_chunk * slots, 16));
		if (!m_buffer)
			return kAllocationError;
		if (m_async)
			for (size_t i = 0; i < slots; ++i) {
				m_slots.emplace_back(new (std::nothrow) Transfer(m_block, false));
				if (!m_slots.back())
					return kAllocationError;
			}
		m_cursor = m_end = m_buffer;
		return nullptr;
	}

	// Starts the transfers, for an opener that does not read at once; the
	// first read starts them otherwise.
	void ReadAhead()
	{
		if (m_async)
			Issue();
	}

	const char* Finish() override
	{
		if (const char* error = WaitAll())
			Fail(error);
		return m_error;
	}

	uint64_t GetStreamSize() override { return m_blockSize; }

	uint64_t Remaining() override { return m_blockSize - m_position + size_t(m_end - m_cursor) + m_ahead; }

protected:
	const char* ReadRaw(void* dst, size_t n) override
	{
		if (m_error)
			return m_error;
		// A read the stream cannot serve whole leaves its destination as it
		// was, whatever the buffering.
		if (n > Remaining())
			return Fail(kEndOfStream);
		auto* bytes = static_cast<uint8_t*>(dst);
		TakeBuffered(bytes, n);

		if (m_async) {
			while (n) {
				if (n >= m_ahead + m_chunk) {
					if (const char* error = ReadPast(bytes, n))
						return error;
					continue;
				}
				if (const char* error = TakeNext())
					return error;
				TakeBuffered(bytes, n);
			}
			return nullptr;
		}

		if (n >= m_chunk) {
			m_cursor = m_end = m_buffer;
			return ReadDirect(bytes, n);
		}
		size_t length = size_t(std::min<uint64_t>(m_chunk, m_blockSize - m_position));
		if (length < n)
			return Fail(kEndOfStream);
		if (const char* error = m_block->Read(m_position, m_buffer, length))
			return Fail(error);
		m_position += length;
		memcpy(bytes, m_buffer, n);
		m_cursor = m_buffer + n;
		m_end = m_buffer + length;
		return nullptr;
	}

private:
	// Copies what the buffer holds of the next n bytes and moves past it.
	void TakeBuffered(uint8_t*& bytes, size_t& n)
	{
		const size_t have = std::min(size_t(m_end - m_cursor), n);
		memcpy(bytes, m_cursor, have);
		m_cursor += have;
		bytes += have;
		n -= have;
	}

	const char* ReadDirect(uint8_t* dst, size_t n)
	{
		if (n > m_blockSize - m_position)
			return Fail(kEndOfStream);
		if (const char* error = m_block->Read(m_position, dst, n))
			return Fail(error);
		m_position += n;
		return nullptr;
	}

	// Hands the next length bytes of the block to the next free slot's
	// transfer, into dst or else the slot's part of the buffer.
	void Submit(uint8_t* dst, size_t length)
	{
		const size_t slot = (m_first + m_inFlight) % m_slots.size();
		m_slots[slot]->Submit(dst ? dst : m_buffer + slot * m_chunk, m_position, length);
		m_position += length;
		m_ahead += length;
		++m_inFlight;
	}

	// Fills every free slot, in stream order. Each transfer but the block's
	// last covers a whole slot, so that they start at pages' starts. Halves
	// keep one transfer in flight: two halves can lie in one page, and their
	// transfers would only queue behind each other for it.
	void Issue()
	{
		while ((m_pages || !m_inFlight) && m_inFlight + (m_reading ? 1 : 0) < m_slots.size() &&
			   m_position < m_blockSize)
			Submit(nullptr, size_t(std::min<uint64_t>(m_chunk, m_blockSize - m_position)));
	}

	// Waits for the oldest transfer, whose slot becomes the one being read.
	const char* WaitFirst()
	{
		Transfer& transfer = *m_slots[m_first];
		const char* error = transfer.Wait();
		m_first = (m_first + 1) % m_slots.size();
		--m_inFlight;
		m_ahead -= transfer.Length();
		m_cursor = transfer.Data();
		m_end = m_cursor + transfer.Length();
		m_reading = true;
		return error ? Fail(error) : nullptr;
	}

	// Moves on to the next slot: the one just read goes back to the queue
	// first, behind those in flight.
	const char* TakeNext()
	{
		m_reading = false;
		if (m_position == 0)
			return ReadFirst();
		Issue();
		if (!m_inFlight)
			return Fail(kEndOfStream);
		if (const char* error = WaitFirst())
			return error;
		Issue();
		return nullptr;
	}

	// The first slot is read on this thread, after the slots behind it went
	// to the queue: it is wanted at once (an opener reads the header), and
	// a wait for it would run the queue's older tasks meanwhile.
	const char* ReadFirst()
	{
		const size_t length = size_t(std::min<uint64_t>(m_chunk, m_blockSize));
		m_position = length;
		m_first = 1;
		m_reading = true;
		// A half behind it may lie in the same page: it waits for the page
		// that this read decodes.
		if (m_pages)
			Issue();
		m_cursor = m_end = m_buffer;
		if (const char* error = m_block->Read(0, m_buffer, length))
			return Fail(error);
		m_end = m_buffer + length;
		Issue();
		return nullptr;
	}

	// A read that reaches a whole slot past the bytes in flight takes those
	// bytes, then has the whole slots' worth after them decoded straight into
	// the destination, as many at once as there are slots; the rest comes
	// through the slots again.
	const char* ReadPast(uint8_t*& bytes, size_t& n)
	{
		while (m_inFlight) {
			if (const char* error = WaitFirst())
				return error;
			TakeBuffered(bytes, n);
		}
		m_reading = false;
		if (!m_pages) {
			// Halves: the block reads the rest whole, then the next half
			// goes ahead.
			m_cursor = m_end = m_buffer;
			const char* error = ReadDirect(bytes, n);
			bytes += n;
			n = 0;
			if (!error)
				Issue();
			return error;
		}
		const size_t whole = n - n % m_chunk;
		size_t issued = 0;
		const char* error = nullptr;
		while (m_inFlight || (!error && issued < whole)) {
			while (!error && issued < whole && m_inFlight < m_slots.size()) {
				Submit(bytes + issued, m_chunk);
				issued += m_chunk;
			}
			if (const char* failed = m_slots[m_first]->Wait(); failed && !error)
				error = failed;
			m_ahead -= m_slots[m_first]->Length();
			m_first = (m_first + 1) % m_slots.size();
			--m_inFlight;
		}
		m_cursor = m_end = m_buffer;
		if (error)
			return Fail(error);
		bytes += whole;
		n -= whole;
		return nullptr;
	}

	// Waits for every transfer in flight; the first error of them.
	const char* WaitAll()
	{
		const char* first = nullptr;
		for (size_t i = 0; i < m_inFlight; ++i)
			if (const char* error = m_slots[(m_first + i) % m_slots.size()]->Wait(); error && !first)
				first = error;
		return first;
	}

	// The most transfers a stream has in flight.
	static constexpr uint64_t kMaxSlots = 16;

	RCPtr<IBlock> m_block;
	uint64_t m_position = 0; // where the next transfer starts
	uint64_t m_blockSize;
	size_t m_chunk = 0; // one slot, or the whole buffer when not reading ahead
	uint8_t* m_buffer = nullptr;
	// The transfers of the slots, a ring: m_inFlight of them from m_first
	// are in flight with m_ahead bytes, in stream order.
	std::vector<std::unique_ptr<Transfer>> m_slots;
	size_t m_first = 0;
	size_t m_inFlight = 0;
	size_t m_ahead = 0;
	bool m_reading = false; // the slot before m_first is being read
	bool m_pages = false; // a slot per page, else two halves
	bool m_async;
};

} // namespace

namespace {

// A stream of kind S over block, stored in out.
template <class S, class Stream>
const char* MakeStream(RCPtr<Stream>& out, RCPtr<IBlock> block, uint32_t bufferSize, uint32_t options)
{
	RCPtr<S> stream = new (std::nothrow) S(std::move(block), (options & kPersistAsync) && CanRunAsync());
	if (!stream)
		return kAllocationError;
	if (const char* failed = stream->Init(bufferSize))
		return failed;
	out = stream.get();
	return nullptr;
}

} // namespace

void RegisterPersistentClass(uint32_t pid, PersistentFactory factory)
{
	PersistentClasses()[pid] = factory;
}

PersistentFactory FindPersistentClass(uint32_t pid)
{
	auto& classes = PersistentClasses();
	auto found = classes.find(pid);
	return found == classes.end() ? nullptr : found->second;
}

const char* NoSuchPersistentClassText(uint32_t pid)
{
	// Never destroyed: a text may still be reported while the process exits.
	// A read stops at its first unknown class, so a failed read adds at most
	// one text.
	struct Texts {
		std::mutex m_lock;
		std::unordered_map<uint32_t, std::string> m_byPid;
	};
	static Texts* const texts = new Texts;
	std::lock_guard guard(texts->m_lock);
	std::string& text = texts->m_byPid[pid];
	if (text.empty()) {
		char buffer[sizeof kNoSuchPersistentClass + 16];
		snprintf(buffer, sizeof buffer, kNoSuchPersistentClass, pid, pid);
		text = buffer;
	}
	return text.c_str();
}

const char* PersistStream<1>::WriteString(std::string_view text)
{
	if (const char* error = Write(uint32_t(text.size())))
		return error;
	return text.empty() ? nullptr : WriteBytes(text.data(), text.size());
}

const char* PersistStream<1>::WriteStrID(StrID id)
{
	if (id.IsEmpty())
		return Write(uint8_t(0));
	const char* text = id.Text();
	auto [index, added] = m_references.Emplace(text, m_nextIndex);
	if (!added) {
		// Tag and index in one transfer: most names of a large stream are
		// written again. Straight into the buffer where it has room: the
		// bytes of a local copy, stored apart and loaded back as one, wait
		// for both stores to land.
		if (uint8_t* at = TakeRoom(1 + sizeof(uint32_t))) {
			at[0] = 1;
			std::memcpy(at + 1, index, sizeof(uint32_t));
			return nullptr;
		}
		uint8_t bytes[1 + sizeof(uint32_t)] = {1};
		std::memcpy(bytes + 1, index, sizeof(uint32_t));
		return WriteBytes(bytes, sizeof bytes);
	}
	++m_nextIndex;
	if (const char* error = Write(uint8_t(2)))
		return error;
	return WriteString(text);
}

const char* PersistStream<1>::WriteStrIDVector(const std::vector<StrID>& ids)
{
	if (const char* error = Write(uint32_t(ids.size())))
		return error;
	for (StrID id : ids)
		if (const char* error = WriteStrID(id))
			return error;
	return nullptr;
}

const char* PersistStream<1>::WriteObject(IPersistent* object)
{
	if (!object)
		return Write(kPidNull);
	auto [index, added] = m_references.Emplace(object, m_nextIndex);
	if (!added) {
		if (const char* error = Write(kPidEscape))
			return error;
		return Write(*index);
	}
	uint32_t pid = object->GetPersistID();
	// Either code would read back as something else than this object.
	if (pid == kPidNull || pid == kPidEscape) {
		m_references.Erase(object);
		return Fail(kPersistError);
	}
	++m_nextIndex;
	if (const char* error = EnterNested())
		return error;
	const char* error = Write(pid);
	if (!error)
		error = object->Persist(*this);
	LeaveNested();
	return error;
}

const char* PersistStream<0>::ReadString(std::string& text)
{
	uint32_t length = 0;
	if (const char* error = Read(length))
		return error;
	if (length > kMaxStringLength)
		return Fail(kInvalidFormat);
	if (const char* error = CheckHolds(length))
		return error;
	// In the buffer: the text is copied once, up to its first zero byte.
	if (const uint8_t* at = TakeBytes(length)) {
		const char* chars = reinterpret_cast<const char*>(at);
		text.assign(chars, strnlen(chars, length));
		return nullptr;
	}
	text.resize(length);
	if (const char* error = ReadBytes(text.data(), length))
		return error;
	text.resize(strlen(text.c_str()));
	return nullptr;
}

const char* PersistStream<0>::ReadStrIDEntry(StrID& id)
{
	id = StrID();
	uint8_t tag = 0;
	if (const char* error = Read(tag))
		return error;
	switch (tag) {
	case 0:
		return nullptr;
	case 1: {
		uint32_t index = 0;
		if (const char* error = Read(index))
			return error;
		// A number past the table is damage, not the empty ID.
		if (index >= m_references.size())
			return Fail(kPersistError);
		if (!m_references[index].IsString())
			return Fail(kInvalidFormat); // an object is no string
		id = m_references[index].m_string;
		return nullptr;
	}
	case 2: {
		uint32_t length = 0;
		if (const char* error = Read(length))
			return error;
		if (const char* error = CheckHolds(length))
			return error;
		char stackText[kStackText];
		char* text = length < kStackText ? stackText : static_cast<char*>(GetStdAllocator()->Alloc(length + 1, 16));
		if (!text)
			return Fail(kAllocationError);
		const char* error = ReadBytes(text, length);
		if (!error) {
			text[length] = 0;
			id = StrID(text, length);
			m_references.push_back({nullptr, id});
		}
		if (text != stackText)
			GetStdAllocator()->Free(text);
		return error;
	}
	default:
		return Fail(kInvalidFormat);
	}
}

const char* PersistStream<0>::ReadStrIDVector(std::vector<StrID>& ids)
{
	uint32_t count = 0;
	if (const char* error = Read(count))
		return error;
	// Each id takes at least its tag byte.
	if (const char* error = CheckHolds(count))
		return error;
	ids.resize(count);
	for (StrID& id : ids)
		if (const char* error = ReadStrID(id))
			return error;
	return nullptr;
}

const char* PersistStream<0>::ReadObject(IPersistent*& object)
{
	object = nullptr;
	uint32_t code = 0;
	if (const char* error = Read(code))
		return error;
	if (code == kPidNull)
		return nullptr;
	if (code == kPidEscape) {
		uint32_t index = 0;
		if (const char* error = Read(index))
			return error;
		// A string entry is no object.
		if (index >= m_references.size() || !m_references[index].Object())
			return Fail(kPersistError);
		object = m_references[index].Object();
		return nullptr;
	}
	// Checked before the object exists, so that a refused body leaks nothing.
	if (m_depth >= kMaxPersistDepth)
		return Fail(kInvalidFormat);
	PersistentFactory factory = FindPersistentClass(code);
	IPersistent* created = factory ? factory() : nullptr;
	if (!created) {
		if (LogPersist.m_enabled)
			LogPersist.Print(kNoSuchPersistentClass, code, code);
		return Fail(factory ? kAllocationError : NoSuchPersistentClassText(code));
	}
	// In the table before its body, so that references back to it resolve.
	m_references.push_back({created, StrID()});
	object = created;
	EnterNested();
	const char* error = created->Persist(*this);
	LeaveNested();
	return error;
}

const char* OpenPersistWrite(RCPtr<PersistWriteStream>& out, RCPtr<IBlock> block, uint32_t tag, uint16_t version,
							 uint32_t bufferSize, uint32_t options)
{
	out.reset();
	if (!block)
		return kInvalidParameter;
	if (options < 256)
		options += kPersistDefaultPage;
	uint32_t pageSize = options & kPersistPageMask;
	RCPtr<IBlock> target;
	const char* error = nullptr;
	switch (options & kPersistCodecMask) {
	case 0:
		target = block;
		break;
	case 1:
		error = CreateLZ4Block(target, block, pageSize);
		break;
	case 2:
		error = CreateLZ4HCBlock(target, block, pageSize);
		break;
	case 3:
		error = CreateZstdBlock(target, block, pageSize, (options & kPersistTableAtEnd) ? 1 : 0, 3);
		break;
	default:
		return kInvalidParameter;
	}
	if (error)
		return error;

	if (const char* failed = MakeStream<BlockPersistStreamWrite>(out, std::move(target), bufferSize, options))
		return failed;

	if (tag == kRawStreamTag) {
		out->m_version = 1;
		return nullptr;
	}
	out->m_version = version;
	out->m_format = kStreamFormat;
	if (const char* failed = out->Write(tag))
		return failed;
	if (const char* failed = out->Write(version))
		return failed;
	return out->Write(kStreamFormat);
}

const char* OpenPersistRead(RCPtr<PersistReadStream>& out, RCPtr<IBlock> block, uint32_t tag, uint32_t bufferSize,
							uint32_t options)
{
	out.reset();
	if (!block)
		return kInvalidParameter;
	if (const char* failed = MakeStream<BlockPersistStreamRead>(out, std::move(block), bufferSize, options))
		return failed;

	if (tag == kRawStreamTag) {
		static_cast<BlockPersistStreamRead*>(out.get())->ReadAhead();
		out->m_version = 1;
		return nullptr;
	}
	uint32_t stored = 0;
	if (const char* failed = out->Read(stored))
		return failed;
	if (tag != 0 && stored != tag)
		return kStreamMagic;
	if (const char* failed = out->Read(out->m_version))
		return failed;
	return out->Read(out->m_format);
}

const char* OpenPersistWriteFile(RCPtr<PersistWriteStream>& out, const char* path, uint32_t tag, uint16_t version,
								 uint32_t bufferSize, uint32_t options)
{
	out.reset();
	if (!path)
		return kInvalidParameter;
	auto saving = std::make_unique<FS::SavingFile>();
	if (const char* error = saving->Open(path, FS::ofRead | FS::ofWrite | FS::ofCreate | FS::ofTruncate))
		return error;
	const char* error = OpenPersistWrite(out, saving->File(), tag, version, bufferSize, options);
	if (out)
		static_cast<BlockPersistStreamWrite*>(out.get())->SaveTo(std::move(saving));
	return error; // without a stream, the saving file removes its temporary file
}

const char* OpenPersistReadFile(RCPtr<PersistReadStream>& out, const char* path, uint32_t tag, uint32_t options)
{
	out.reset();
	if (!path)
		return kInvalidParameter;
	// The mounts hand a page-compressed file over decompressing.
	RCPtr<IBlock> file;
	if (const char* error = FS::OpenFile(file, path, FS::ofRead))
		return error;
	return OpenPersistRead(out, std::move(file), tag, kPersistDefaultPage, options);
}

const char* StreamPrintf(PersistWriteStream& stream, const char* format, ...)
{
	char buffer[65536];
	va_list args;
	va_start(args, format);
	const int n = vsnprintf(buffer, sizeof buffer, format, args);
	va_end(args);
	if (n < 0)
		return kInvalidParameter;
	return stream.WriteBytes(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
}

} // namespace MOR
