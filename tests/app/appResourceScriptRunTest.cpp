// An engine run whose scripts resolve, request, hold and release resources
// and write and read a precache file (tests/app/scripts/resourceFunctions.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "BT/resources/crResourceLua.h"
#include "BT/resources/crResourceRequest.h"
#include "tests/BT/resources/resourceTestSupport.h"
#include "tests/app/appTestSupport.h"

namespace {

struct RunResource : MOR::IResource {};

// A kind of the format table whose files all give metadata and load.
struct RunKind : test::FakeLoaderBase {
	RunKind(const char* type, std::vector<int32_t> formats, int32_t primary)
		: FakeLoaderBase(std::move(formats), primary), m_type(type)
	{
	}
	MOR::StrID GetTypeId() const override { return MOR::StrID(m_type); }
	const char* Load(std::unique_ptr<MOR::IResource>& out, MOR::ResourceEntry&) override
	{
		out = std::make_unique<RunResource>();
		return nullptr;
	}
	const char* m_type;
};

void RegisterResourceRunNatives(lua_State* L)
{
	using namespace MOR;
	ResourceTypeRegistry registry;
	AddResourceTypeModule(registry, "reTexture", [](TypeLoaderList& loaders) {
		loaders.emplace_back(new RunKind("TextureResource", {rfDds, rfTga, rfJpg, rfHdr, rfPng, rfCube}, rfDds));
	});
	AddResourceTypeModule(registry, "reMeshResource", [](TypeLoaderList& loaders) {
		loaders.emplace_back(new RunKind("MeshResource", {rfQdm}, rfQdm));
	});
	AddResourceTypeModule(registry, "reMaterialResource", [](TypeLoaderList& loaders) {
		loaders.emplace_back(new RunKind("MaterialResource", {rfMtlbin, rfMtl}, rfMtl));
	});
	AddResourceTypeModule(registry, "reAnimResource", [](TypeLoaderList& loaders) {
		loaders.emplace_back(new RunKind("ACLAnimResource", {rfQdacl}, rfQdacl));
	});
	// The run's manager lives to the end of the process, as the engine's does.
	g_ResourceManager.store(new ResourceManager(registry));
	GetResourceManager().StartRequestThread();
	BT::AddResourceReportCallback("zz run", [](std::vector<uint32_t>& ids) {
		ids.push_back(7);
		ids.push_back(8);
	});
	lua_register(L, "NativeChangedPaths", [](lua_State* L) {
		static size_t count = 0;
		count += BT::TakeChangedAssetPaths().size();
		lua_pushinteger(L, lua_Integer(count));
		return 1;
	});
}

TEST(ResourceScriptRun, ScriptsResolveRequestHoldAndReleaseResources)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string code = test::ReadSourceFile("tests/app/scripts/resourceFunctions.lua");
	ASSERT_FALSE(code.empty());
	for (const char* asset : {"Textures/Foo.png", "Textures/Bar.dds", "Meshes/Crate.qdm", "UI/SplashScreen.dds"})
		home.Root().Put(std::string("src/") + asset, "");
	test::PutEngineTree(home, code);
	auto run = [&home] {
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz resource run natives",
									 RegisterResourceRunNatives, [] { MOR::GetResourceManager().StopRequestThread(); });
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("resource functions ok\n"),
								 ::testing::Not(::testing::HasSubstr("resource check failed")),
								 ::testing::Not(::testing::HasSubstr("VEX::l_GetResourceID")),
								 ::testing::HasSubstr("[LUA ERROR] VEX::l_GetResourcePossiblePaths: Expected number"),
								 ::testing::HasSubstr("[LUA ERROR] VEX::l_GetID: handle->Reference")));
}

} // namespace

namespace {

// Texture files whose header reads but whose pixels do not: a PNG cut after
// its header chunk and a TGA header that claims 30000 x 30000 texels and
// holds none. A synchronous request gives no handle and logs why.
TEST(ResourceScriptRun, ATextureThatFailsToLoadIsLogged)
{
	test::ScratchHome home{VEX::kAppName};
	std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0DIHDR\0\0\0\x04\0\0\0\x04\x08\x06\0\0\0\0\0\0\0", 33);
	std::string tga(18, '\0');
	tga[2] = 2; // uncompressed true colour
	tga[12] = tga[14] = char(30000 & 0xFF);
	tga[13] = tga[15] = char(30000 >> 8);
	tga[16] = 32;
	tga[17] = 0x28;
	home.Root().Put("src/Textures/Cut.png", png);
	home.Root().Put("src/Textures/Huge.tga", tga);
	test::PutEngineTree(home, "for _, path in ipairs{'Textures/Cut.png', 'Textures/Huge.tga'} do\n"
							  "  local id = ResourceManager.GetResourceID(path)\n"
							  "  DebugPrint('texture ' .. path .. ': ' .. tostring(id ~= 0) .. ' '\n"
							  "    .. tostring(async.AsyncGetResource(nil, id)) .. '\\n')\n"
							  "end\n"
							  "quit()\n");
	auto run = [&home] {
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz texture run natives", [](lua_State*) {});
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("texture Textures/Cut.png: true nil\n"),
								 ::testing::HasSubstr("loading resource at path: Textures/Cut.png"),
								 ::testing::HasSubstr("texture Textures/Huge.tga: true nil\n"),
								 ::testing::HasSubstr("loading resource at path: Textures/Huge.tga")));
}

} // namespace
