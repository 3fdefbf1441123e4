// Reading a corpus of 1,000 generated entity files into definitions, against
// the same files opened through the mounts and run through the XML parser
// with handlers that do nothing. Items are files.
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/streams/crXmlParser.h"
#include "VEX/entities/geEntityPersist.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Measures how much building entity definitions adds to opening and parsing their files. Random
// but repeatable XML text is written once to a temporary folder, which is mounted so that both
// benchmarks open the files by the same paths. Both ask for that corpus before their timed loop,
// and the first to do so pays for making it. One iteration goes through the whole corpus, so the
// gap between the two rates is roughly the cost of turning elements into definitions.
constexpr int kFiles = 1000;

// A length in [-range/2, range/2) with three decimals.
std::string Number(std::mt19937& rng, int range)
{
	char text[32];
	// The draw becomes an int before the subtraction, which in unsigned arithmetic would wrap
	// instead of going negative. With range 200 a draw of 0 gives -100.000 and one of 199999 gives
	// 99.999.
	snprintf(text, sizeof text, "%.3f", (int(rng() % uint32_t(range * 1000)) - range * 500) / 1000.0);
	return text;
}

std::string Triple(std::mt19937& rng, int range)
{
	// The three draws may be evaluated in any order, so the fixed seed gives the same text within
	// one build but not necessarily across compilers.
	return Number(rng, range) + "," + Number(rng, range) + "," + Number(rng, range);
}

// An entity file of the editor's kind: a few states, two mesh descriptions
// with LODs, spots, colliders and surfaces, and an animation mask.
std::string EntityFile(std::mt19937& rng, int index)
{
	std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<entity path=\"Entities/Gen/E" + std::to_string(index) +
					".ent\" name=\"E" + std::to_string(index) + "\">\n";
	for (int s = 0; s < 4; ++s) {
		// The states take the two mesh descriptions in turn: 0 and 2 refer to mesh0, 1 and 3 to
		// mesh1. Those ids must match the ones written by the loop over m below.
		x += "\t<state id=\"state" + std::to_string(s) + "\">\n\t\t<mesh_ref ref=\"mesh" + std::to_string(s % 2) +
			 "\"/>\n\t\t<anim file=\"Anims/a" + std::to_string(s) + ".anim\" duration=\"" + std::to_string(rng() % 3000) +
			 "\" action_moment=\"100\" looping=\"1\"/>\n\t\t<bsphere value=\"" + Triple(rng, 200) + ",150.000\"/>\n\t\t<box min=\"" +
			 Triple(rng, 200) + "\" max=\"" + Triple(rng, 200) + "\"/>\n\t\t<moment id=\"hit\" time=\"300\"/>\n\t\t<step length=\"" +
			 Number(rng, 100) + "\" vector=\"" + Triple(rng, 100) + "\" axis=\"0.000,0.000,1.000\" angle=\"0.000000\"/>\n\t</state>\n";
	}
	for (int m = 0; m < 2; ++m) {
		x += "\t<mesh_description id=\"mesh" + std::to_string(m) + "\">\n";
		for (int l = 0; l < 3; ++l)
			x += "\t\t<lod idx=\"" + std::to_string(l) + "\" distance=\"" + std::to_string(l * 2000) +
				 "\">\n\t\t\t<mesh file=\"Meshes/m" + std::to_string(l) + ".mesh\"/>\n\t\t\t<material file=\"Materials/m.mtl\"/>\n"
				 "\t\t\t<bsphere value=\"" + Triple(rng, 200) + ",120.000\"/>\n\t\t</lod>\n";
		for (int a = 0; a < 5; ++a)
			x += "\t\t<attach name=\"Spot" + std::to_string(a) + "\" bone=\"bone" + std::to_string(a) + "\" spot_pos=\"" +
				 Triple(rng, 200) + "\" spot_rot=\"0.000000,0.000000,1.000000,90.0000\"/>\n";
		x += "\t\t<collider kind=\"aabb\" mask=\"PV\" center=\"" + Triple(rng, 100) + "\" extent=\"" + Triple(rng, 100) + "\"/>\n";
		x += "\t\t<collider kind=\"capsule\" center=\"" + Triple(rng, 100) + "\" extent=\"0.000,0.000,90.000\" radius=\"30.000\"/>\n";
		x += "\t\t<collider kind=\"mesh\" mask=\"P\" flags=\"\">\n";
		for (int t = 0; t < 8; ++t)
			x += "\t\t\t<collider_tri points=\"" + Triple(rng, 200) + ";" + Triple(rng, 200) + ";" + Triple(rng, 200) + "\"/>\n";
		x += "\t\t</collider>\n";
		for (int f = 0; f < 10; ++f)
			x += "\t\t<surf type=\"" + std::string(f % 2 ? "walk" : "collision") + "\" points=\"" + Triple(rng, 200) + ";" +
				 Triple(rng, 200) + ";" + Triple(rng, 200) + ";" + Triple(rng, 200) + "\"/>\n";
		x += "\t\t<surf_hash type=\"collision\" value=\"" + std::to_string(rng()) + "\"/>\n\t</mesh_description>\n";
	}
	x += "\t<anim_mask id=\"upper\">\n";
	for (int b = 0; b < 6; ++b)
		x += "\t\t<bone id=\"bone" + std::to_string(b) + "\" weight=\"" + std::to_string(b * 20) + "\"/>\n";
	return x + "\t</anim_mask>\n</entity>\n";
}

// The corpus in a temporary folder mounted as the data root, for the life of
// the process.
struct Corpus {
	std::string m_root;
	std::vector<std::string> m_paths;

	Corpus()
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "mirt-entities-XXXXXX").string();
		// mkdtemp writes the folder's final name over the six X characters, so it needs the
		// string's own writable buffer. The slash is added because file paths are appended to
		// m_root directly.
		m_root = mkdtemp(pattern.data()) ? pattern + "/" : "";
		std::filesystem::create_directories(m_root + "Entities");
		std::mt19937 rng(63);
		for (int i = 0; i < kFiles; ++i) {
			m_paths.push_back("Entities/E" + std::to_string(i) + ".ent");
			// The temporary stream is destroyed at the end of the statement, so each file is
			// flushed and closed before anything reads it.
			std::ofstream(m_root + m_paths.back(), std::ios::binary) << EntityFile(rng, i);
		}
		MOR::RCPtr<FS::IFileSystem> fs(new FS::CWinFS(m_root.c_str()));
		FS::Mount("", FS::mfSeeThrough, "entity-bench", fs.get());
	}
	~Corpus()
	{
		// The mount goes first, so that it does not outlive its folder. The error_code overload
		// reports failure without throwing, since an exception leaving a destructor would end the
		// process.
		FS::UnmountByLabel("entity-bench");
		std::error_code ignored;
		std::filesystem::remove_all(m_root, ignored);
	}

	static const std::vector<std::string>& Files()
	{
		// Built on the first call and destroyed at process exit, so the returned reference stays
		// valid for both benchmarks.
		static Corpus corpus;
		return corpus.m_paths;
	}
};

class NullReader final : public MOR::IXmlReader {
public:
	const char* OnElementStart(MOR::IXmlElement*) override { return nullptr; }
	const char* OnElementEnd(MOR::IXmlElement*) override { return nullptr; }
};

void BM_EntityFilesParsedWithEmptyHandlers(benchmark::State& state)
{
	const std::vector<std::string>& files = Corpus::Files();
	NullReader reader;
	for (auto _ : state)
		for (const std::string& path : files) {
			MOR::RCPtr<MOR::IBlock> block;
			FS::OpenFile(block, path.c_str(), FS::ofRead);
			MOR::RCPtr<MOR::IXmlParser> parser = MOR::CreateXmlParser();
			benchmark::DoNotOptimize(parser->Parse(std::move(block), &reader));
		}
	state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_EntityFilesParsedWithEmptyHandlers)->Unit(benchmark::kMillisecond);

void BM_EntityFilesRead(benchmark::State& state)
{
	const std::vector<std::string>& files = Corpus::Files();
	for (auto _ : state)
		for (const std::string& path : files) {
			// Made and destroyed inside the loop, so the time includes allocating and freeing the
			// definition's contents.
			VEX::EntityPersist definition;
			benchmark::DoNotOptimize(definition.LoadFile(path.c_str()));
		}
	state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_EntityFilesRead)->Unit(benchmark::kMillisecond);

} // namespace
