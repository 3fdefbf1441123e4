// Resolving 10k known resource paths to their ids (textures asked for under
// another image extension, materials and meshes by their folder paths)
// against a std::unordered_map<std::string, uint32_t> look-up of the same
// strings. No mount is present: a resolution that needed the file system
// would fail, and the set-up checks that none does.
#include "BT/resources/crResource.h"
#include "tests/BT/resources/resourceTestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kPaths = 10000;

struct Kind : test::FakeLoaderBase {
	Kind(const char* type, std::vector<int32_t> formats, int32_t primary) : FakeLoaderBase(std::move(formats), primary), m_type(type) {}
	MOR::StrID GetTypeId() const override { return MOR::StrID(m_type); }
	const char* Load(std::unique_ptr<MOR::IResource>&, MOR::ResourceEntry&) override { return "unused"; }
	const char* m_type;
};

struct Known {
	MOR::ResourceManager* manager;
	std::vector<std::string> paths;
	std::vector<uint32_t> ids;
};

// The manager with the four kinds, every path's entry resolved from a file
// of another format than the one asked for.
const Known& GetKnown()
{
	static const Known known = [] {
		using namespace MOR;
		ResourceTypeRegistry registry;
		AddResourceTypeModule(registry, "reTexture", [](TypeLoaderList& loaders) {
			loaders.emplace_back(new Kind("TextureResource", {rfDds, rfTga, rfJpg, rfHdr, rfPng, rfCube}, rfDds));
		});
		AddResourceTypeModule(registry, "reMaterialResource", [](TypeLoaderList& loaders) {
			loaders.emplace_back(new Kind("MaterialResource", {rfMtlbin, rfMtl}, rfMtl));
		});
		AddResourceTypeModule(registry, "reMeshResource", [](TypeLoaderList& loaders) {
			loaders.emplace_back(new Kind("MeshResource", {rfQdm}, rfQdm));
		});
		AddResourceTypeModule(registry, "reAnimResource", [](TypeLoaderList& loaders) {
			loaders.emplace_back(new Kind("ACLAnimResource", {rfQdacl}, rfQdacl));
		});
		Known k{new ResourceManager(registry), {}, {}};
		// Each asked for by a path of another format than its file's.
		const struct {
			const char* pattern;
			int32_t fileFormat;
		} kinds[] = {
			{"Textures/Props/Barrel%05d.tga", rfPng},
			{"Materials/Props/Barrel%05d.mtl", rfMtlbin},
			{"Meshes/Props/Barrel%05d.qdm", rfQdm},
		};
		char path[128];
		for (int i = 0; i < kPaths; ++i) {
			const auto& kind = kinds[i % 3];
			snprintf(path, sizeof path, kind.pattern, i);
			const HResourceID id = k.manager->ResourceIDFromPath(path).first;
			k.manager->GetEntry(id, true)->m_metadata =
				new test::FakeMetadata(k.manager->GetFormatData(kind.fileFormat)->m_loader, kind.fileFormat);
			k.paths.push_back(path);
			k.ids.push_back(id);
		}
		for (int i = 0; i < kPaths; ++i)
			if (k.manager->GetResourceID(k.paths[i].c_str(), true) != k.ids[i])
				abort();
		return k;
	}();
	return known;
}

void BM_ResourceIDLookupBaseline(benchmark::State& state)
{
	const Known& known = GetKnown();
	std::unordered_map<std::string, uint32_t> map;
	for (int i = 0; i < kPaths; ++i)
		map.emplace(known.paths[i], known.ids[i]);
	for (auto _ : state)
		for (const std::string& path : known.paths)
			benchmark::DoNotOptimize(map.find(path)->second);
	state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(BM_ResourceIDLookupBaseline);

void BM_GetResourceIDKnown(benchmark::State& state)
{
	const Known& known = GetKnown();
	for (auto _ : state)
		for (const std::string& path : known.paths)
			benchmark::DoNotOptimize(known.manager->GetResourceID(path.c_str(), true));
	state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(BM_GetResourceIDKnown);

} // namespace
