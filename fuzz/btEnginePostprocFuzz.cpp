// libFuzzer target of the post-process graph's definitions (built by
// tools/fuzz). Scripts hand the graph texts and numbers; the input holds one
// definition a line: "r name|size_mul|clear_color|register_flags|size|size_div",
// "s predicates|name|pass|custom|flags|inputs|outputs" (register lists split
// at ',') or "p name|shader|dispatchX|dispatchY". The graph is built from
// them: whatever they hold, building ends without reading out of bounds.
#include <cstdlib>
#include <string>
#include <vector>

#include "BT/lighting/btEnginePostproc.h"
#include "fuzz/fuzzSeeds.h"

namespace {

// Turns lines of fuzz input into register, stage and pass definitions, then builds and releases
// the post-process graph from them. Each line is split at '|' and its fields are read by position,
// so the splitter keeps empty pieces: "a||b" gives three parts, and an empty text gives one empty
// part. Register and stage lines are appended to the graph's lists while pass lines are defined at
// once, but building waits for the last line.
std::vector<std::string> SplitPostprocFuzz(const std::string& text, char separator)
{
	std::vector<std::string> parts;
	size_t start = 0;
	for (;;) {
		const size_t end = text.find(separator, start);
		parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
		if (end == std::string::npos)
			return parts;
		start = end + 1;
	}
}

// A missing field or one without leading digits reads as 0. Where long has 64 bits, the cast keeps
// the low 32, so 4294967297 becomes 1.
int32_t FieldPostprocFuzz(const std::vector<std::string>& fields, size_t i)
{
	return i < fields.size() ? int32_t(strtol(fields[i].c_str(), nullptr, 10)) : 0;
}

std::string TextPostprocFuzz(const std::vector<std::string>& fields, size_t i)
{
	return i < fields.size() ? fields[i] : std::string();
}

// The empty check matters because splitting an empty text would yield one reference with an empty
// name. A lone "," still yields two.
std::vector<BT::PostProcess::RegisterRef> RefsPostprocFuzz(const std::string& text)
{
	std::vector<BT::PostProcess::RegisterRef> refs;
	if (!text.empty())
		for (const std::string& name : SplitPostprocFuzz(text, ','))
			refs.push_back({name, 0});
	return refs;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// The clear colours -16777216 and 4278190080 are the same 32 bits, written signed and
	// unsigned.
	fuzz::WriteSeeds({
		{"blur", "p Blur|PostProcess.fx|0|0\nr R|0.5|(1,0.5,0,1)|16|0|0\nr T||-16777216|0|0|0\n"
				 "s slow,,fast|blur|Blur||1|#screen,R|R,#BackBuffer\n"},
		{"export", "r A||4278190080|1|64|0\ns |e||Export Register|0|A|a.raw,b.raw\ns x|m||Memory Copy|0|#none|A\n"},
	});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	namespace PP = BT::PostProcess;
	PP::Graph& graph = PP::GetGraph();
	for (const std::string& line : SplitPostprocFuzz(std::string(reinterpret_cast<const char*>(data), size), '\n')) {
		// substr(2) throws on a line shorter than two characters. A line of exactly two passes and
		// gives one empty field.
		if (line.size() < 2)
			continue;
		const std::vector<std::string> f = SplitPostprocFuzz(line.substr(2), '|');
		if (line[0] == 'r') {
			PP::RegisterDef def;
			def.m_name = TextPostprocFuzz(f, 0);
			def.m_sizeMultiplier = TextPostprocFuzz(f, 1);
			def.m_clearColor = TextPostprocFuzz(f, 2);
			def.m_registerFlags = FieldPostprocFuzz(f, 3);
			def.m_size = FieldPostprocFuzz(f, 4);
			def.m_sizeDivisor = FieldPostprocFuzz(f, 5);
			graph.m_registerDefs.push_back(std::move(def));
		} else if (line[0] == 's') {
			PP::StageDef def;
			def.m_predicates = TextPostprocFuzz(f, 0);
			def.m_name = TextPostprocFuzz(f, 1);
			def.m_pass = TextPostprocFuzz(f, 2);
			def.m_custom = TextPostprocFuzz(f, 3);
			def.m_flags = FieldPostprocFuzz(f, 4);
			def.m_inputs = RefsPostprocFuzz(TextPostprocFuzz(f, 5));
			def.m_outputs = RefsPostprocFuzz(TextPostprocFuzz(f, 6));
			graph.m_stageDefs.push_back(std::move(def));
		} else if (line[0] == 'p') {
			PP::DefinePass(TextPostprocFuzz(f, 0), MOR::StrID(TextPostprocFuzz(f, 1).c_str()), FieldPostprocFuzz(f, 2),
						   FieldPostprocFuzz(f, 3));
		}
	}
	PP::BuildGraph();
	// libFuzzer runs many inputs in one process, so definitions or predicates left behind here
	// would carry over into the next input.
	PP::ReleaseAll();
	PP::ResetPredicates();
	return 0;
}
