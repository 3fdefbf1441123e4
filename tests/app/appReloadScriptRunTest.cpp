// An engine run whose scripts reload an entity definition, which rebuilds
// its render data at once, and record changed resource paths
// (tests/app/scripts/reloadFunctions.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "BT/resources/crResourceLua.h"
#include "BT/shaders/reMaterial.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/objects/geClass.h"
#include "MOR/images/crDataFormat.h"
#include "lua.hpp"
#include "tools/meshFileWriter.h"
#include "tests/app/appTestSupport.h"

namespace {

// Loads materials at once: the run has no render device, hence no material
// manager of the engine's.
struct ReloadRunMaterials final : BT::IMaterialManager {
	void LoadSystemTextures() override {}
	void RequestMaterial(MOR::TResourceReference<BT::Material>& out, const char* path, bool) override
	{
		// The reference is made from the path's id within the call, so out is filled when it
		// returns. The flag in the last parameter is ignored.
		MOR::TResourceReference<BT::Material>::FromId(MOR::GetResourceManager().GetResourceID(path), out);
	}
	const char* SaveAll(int32_t) override { return nullptr; }
};

void RegisterReloadRunNatives(lua_State* L)
{
	// Registration happens inside the run, so the manager is set in the death test's child process
	// and not in the test process. It is not deleted here and stays for the rest of the run.
	BT::g_MaterialManager.store(new ReloadRunMaterials);
	// The level-0 mesh of the entity's own state 0 as its render data holds
	// it ("error" for the error data); nil without entity or data.
	lua_register(L, "NativeLevel0Mesh", [](lua_State* L) {
		const VEX::Entity* entity = VEX::FindEntity(MOR::StrID(luaL_checkstring(L, 1)));
		const VEX::Entity::State* state = entity ? entity->GetState(0, true) : nullptr;
		const auto* data = state ? static_cast<const BT::StateRenderData*>(state->m_renderData.Get()) : nullptr;
		// These checks come before the error test, so error data without a level-0 mesh answers
		// nil and not "error". They also guard the mesh entry that the last branch reads.
		if (!data || data->m_lods.empty() || !data->m_lods[0].m_mesh.GetEntry())
			lua_pushnil(L);
		else if (data->m_isError)
			lua_pushliteral(L, "error");
		else
			lua_pushstring(L, MOR::StrID(data->m_lods[0].m_mesh.GetEntry()->m_id).Text());
		return 1;
	});
	// Gives the name of the entity the class holds now, or nil if the class is unknown or has
	// none.
	lua_register(L, "NativeClassEntity", [](lua_State* L) {
		const VEX::CStaticClass* cls = VEX::CStaticClass::Get(MOR::StrID(luaL_checkstring(L, 1)));
		if (cls && cls->m_entity)
			lua_pushstring(L, cls->m_entity->m_name.Text());
		else
			lua_pushnil(L);
		return 1;
	});
	lua_register(L, "NativeChangedPathCount", [](lua_State* L) {
		const std::vector<std::string> paths = BT::TakeChangedAssetPaths();
		// Counts exact matches in the list taken by this call, so a path listed twice gives 2 and
		// an absent one 0.
		lua_pushinteger(L, lua_Integer(std::count(paths.begin(), paths.end(), luaL_checkstring(L, 1))));
		return 1;
	});
}

// One triangle with positions only, the same bytes for every mesh file of the test.
std::string ReloadRunMesh()
{
	BT::MeshFile file;
	BT::MeshFileSubMesh& sub = file.subMeshes.emplace_back();
	sub.layout = BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3}});
	for (int v = 0; v < 3; ++v) {
		// The y values run 0, 1, 0, giving the corners (0, 0), (1, 1) and (2, 0); they are not on
		// one line, so the triangle has an area.
		const float p[3] = {float(v), float(v & 1), 0};
		BT::PutMeshValue(sub.vertices, p);
	}
	sub.indices = {0, 1, 2};
	return BT::WriteMeshFile(file);
}

// Definitions made here differ only in the mesh file they name, so the level-0 mesh tells which
// one an entity was built from. The name goes into the XML attribute unescaped.
std::string ReloadRunEntity(const char* mesh)
{
	return std::string("<entity><state id=\"idle\"><mesh_ref ref=\"m\"/></state><mesh_description id=\"m\">"
					   "<lod idx=\"0\" distance=\"0\"><mesh file=\"") +
		   mesh + "\"/><material file=\"Plain.mtl\"/></lod></mesh_description></entity>";
}

TEST(ReloadScriptRun, ScriptsReloadAnEntityAndRecordChangedResources)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string code = test::ReadCheckedScript("tests/app/scripts/reloadFunctions.lua");
	ASSERT_FALSE(code.empty());
	for (const char* mesh : {"src/x/y/A.qdm", "src/x/y/B.qdm"})
		home.Root().Put(mesh, ReloadRunMesh());
	home.Root().Put("src/x/y/Plain.mtl", "<Materials><Material/></Materials>");
	// The two definitions name different meshes: A for Barrel.ent and B for Barrel.old.ent.
	home.Root().Put("src/x/y/Barrel.ent", ReloadRunEntity("A.qdm"));
	home.Root().Put("src/x/y/Barrel.old.ent", ReloadRunEntity("B.qdm"));
	test::PutEngineTree(home, code);
	auto run = [&home] {
		// The variables are cleared inside the lambda, which runs in the child process, so other
		// tests keep their environment.
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz reload run natives",
									 RegisterReloadRunNatives);
	};
	// The two error texts come from calls with wrong arguments. The ok line is required as well,
	// so the script has to carry on past them, and one failed check fails the test even if the ok
	// line is printed.
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("reload functions ok\n"),
								 ::testing::Not(::testing::HasSubstr("reload check failed")),
								 ::testing::HasSubstr("BT::l_ReloadEntity: Invalid Number of Arguments"),
								 ::testing::HasSubstr("BT::l_ReloadEntityResource: Expected string")));
}

} // namespace
