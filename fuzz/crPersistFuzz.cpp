// libFuzzer target of persist streams (built by tools/fuzz): objects with
// every kind of field, back-references, strings, arrays and page-compressed
// streams. The input is a stream file; it is read twice, through a buffer
// smaller than most fields and through a large one, each ending with null or
// one of the stream's own texts. Of a file that is not compressed both reads
// must see the same values and end alike; a compressed one may fail earlier
// through the large buffer, which reads the damaged page sooner.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "BT/particles/btParticleSystemDef.h"
#include "MOR/core/crDebug.h"
#include "MOR/math/crPoint.h"
#include "MOR/streams/crPageCompress.h"
#include "MOR/streams/crPersist.h"
#include "MOR/tasks/crTask.h"
#include "fuzz/fuzzSeeds.h"

namespace {

// Every object a read handed over (of any registered class: a stream may
// name them all), to be deleted after the run.
std::set<MOR::IPersistent*> g_read;

const char* Keep(const char* error, MOR::IPersistent* object)
{
	if (object)
		g_read.insert(object);
	return error;
}

struct Node : MOR::IPersistent {
	static constexpr uint32_t PersistID = MOR::FourCC("fzno");
	int32_t m_value = 0;
	MOR::StrID m_name;
	std::string m_text;
	std::vector<MOR::Point> m_points;
	MOR::IPersistent* m_child = nullptr;
	MOR::IPersistent* m_other = nullptr;

	const char* Persist(MOR::PersistWriteStream& s) override
	{
		const char* error = s.Write(m_value);
		if (!error)
			error = s.WriteStrID(m_name);
		if (!error)
			error = s.WriteString(m_text);
		if (!error)
			error = s.WriteArray32(m_points);
		if (!error)
			error = s.WriteObject(m_child);
		return error ? error : s.WriteObject(m_other);
	}
	const char* Persist(MOR::PersistReadStream& s) override
	{
		const char* error = s.Read(m_value);
		if (!error)
			error = s.ReadStrID(m_name);
		if (!error)
			error = s.ReadString(m_text);
		if (!error)
			error = s.ReadArray32(m_points);
		if (!error)
			error = Keep(s.ReadObject(m_child), m_child);
		return error ? error : Keep(s.ReadObject(m_other), m_other);
	}
	uint32_t GetPersistID() const override { return PersistID; }
};
MOR::PersistentClassRegistration<Node> s_node;

constexpr uint32_t kTag = MOR::FourCC("fuzz");

// The stream's own texts, and those of the registered classes' readers that
// end a read without the stream's (a particle system naming a behaviour the
// build lacks).
bool IsStreamError(const char* error)
{
	static const char* const kTexts[] = {"Invalid Format", "End of stream", "Persist Error",
										 "Allocation Error", "Block Error", BT::kUnknownParticleBehaviorClass};
	for (const char* text : kTexts)
		if (strcmp(error, text) == 0)
			return true;
	// An unregistered class is named with its PID.
	return strncmp(error, "No such persistent class with PID ", 34) == 0;
}

// What one read saw, as text, and how it ended.
std::string Read(MOR::IBlock* file, uint32_t bufferSize, uint32_t options, bool* compressed)
{
	MOR::RCPtr<MOR::IBlock> block = file;
	uint32_t signature = 0;
	*compressed = false;
	if (MOR::BlockOpener open = MOR::BlockCodecTable.Recognise(file, &signature)) {
		MOR::RCPtr<MOR::IBlock> decoded;
		if (!open(decoded, file, signature)) {
			block = decoded;
			*compressed = true;
		}
	}
	std::string seen;
	MOR::RCPtr<MOR::PersistReadStream> in;
	const char* error = MOR::OpenPersistRead(in, block, 0, bufferSize, options);
	for (int i = 0; !error && i < 4; ++i) {
		MOR::IPersistent* object = nullptr;
		MOR::StrID name;
		std::string text;
		error = Keep(in->ReadObject(object), object);
		Node* node = dynamic_cast<Node*>(object);
		if (!error)
			error = in->ReadStrID(name);
		if (!error)
			error = in->ReadString(text);
		char line[64];
		snprintf(line, sizeof line, "%d %u\n", node ? node->m_value : -1, unsigned(node ? node->m_points.size() : 0));
		seen += line + std::string(name.Text()) + '\n' + text + '\n';
	}
	if (!error && in)
		error = in->Finish();
	if (error && !IsStreamError(error)) {
		fprintf(stderr, "unexpected stream error: %s\n", error);
		abort();
	}
	for (MOR::IPersistent* object : g_read)
		delete object;
	g_read.clear();
	return seen + (error ? error : "ok");
}

std::string Bytes(MOR::IBlock* block)
{
	std::string bytes(block->GetSize(), '\0');
	block->Read(0, bytes.data(), bytes.size());
	return bytes;
}

// A graph with a cycle, a shared node and shared names, written with the
// option word.
std::string Seed(uint32_t options)
{
	Node a, b, c;
	a.m_value = 1;
	a.m_name = MOR::StrID("alpha");
	a.m_text = "text of a";
	a.m_points = {{1, 2, 3}, {-4, 5, 6}};
	a.m_child = &b;
	a.m_other = &c;
	b.m_value = 2;
	b.m_name = MOR::StrID("alpha");
	b.m_child = &a;
	c.m_value = 3;
	c.m_text = std::string(300, 'c');
	MOR::RCPtr<MOR::CMemBlock> file = new MOR::CMemBlock();
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		MOR::OpenPersistWrite(out, file, kTag, 7, 256, options);
		out->WriteObject(&a);
		out->WriteStrID(MOR::StrID("alpha"));
		out->WriteString("after");
		out->WriteObject(&c);
		out->WriteStrID(MOR::StrID("beta"));
		out->WriteString("");
		out->Finish();
	}
	return Bytes(file);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	MOR::LogPersist.m_enabled = false; // unknown classes are the common case here
	MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
	MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
	MOR::IOTasks.SetThreadCount(2, 0x80000); // reads ahead run on it
	fuzz::WriteSeeds({{"raw", Seed(0)}, {"lz4", Seed(0x101)}, {"zstd-table-at-end", Seed(0x123)}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	MOR::RCPtr<MOR::CMemBlock> file = new MOR::CMemBlock();
	file->SetSize(size);
	file->Write(0, data, size);
	// Plain bytes read alike whatever the buffer and whether it reads ahead;
	// a codec's damaged page can fail a read earlier with a longer buffer.
	bool compressed;
	const std::string small = Read(file, 7, 0, &compressed);
	for (uint32_t bufferSize : {7u, 0x20000u})
		for (uint32_t options : {0u, uint32_t(MOR::kPersistAsync)}) {
			if (bufferSize == 7 && options == 0)
				continue;
			const std::string other = Read(file, bufferSize, options, &compressed);
			if (other != small && !compressed) {
				fprintf(stderr, "reads with buffer %u, options %u differ:\n%s\n----\n%s\n", bufferSize, options,
						small.c_str(), other.c_str());
				abort();
			}
		}
	return 0;
}
