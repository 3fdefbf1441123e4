// Mesh blending through the engine on the processor driver: a script blends
// two entities' squares into a third's mesh, lets a frame draw it and reads
// pixels at the blended silhouette's edge back
// (tests/app/scripts/meshBlend.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/images/crImageDDS.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "app/appGame.h"
#include "lua.hpp"
#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"
#include "tools/meshFileWriter.h"

namespace {

// A square of half side `half` metres facing up, 0.5 m above its origin,
// with the normal frame and texture coordinates the blend needs.
std::string BlendSquareMesh(float half)
{
	BT::MeshFile file;
	for (int i = 0; i < 3; ++i) {
		file.boxMin[i] = i == 2 ? 0.0f : -3.0f;
		file.boxMax[i] = i == 2 ? 1.0f : 3.0f;
	}
	BT::MeshFileSubMesh& sub = file.subMeshes.emplace_back();
	sub.layout = BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3},
								   {"normal", MOR::fmt_float32_c3},
								   {"tangent", MOR::fmt_float32_c3},
								   {"binormal", MOR::fmt_float32_c3},
								   {"tc1", MOR::fmt_float32_c2}});
	const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
	for (const auto& c : corners) {
		const float vertex[14] = {c[0] * half, c[1] * half, 0.5f, 0, 0, 1, 1, 0, 0, 0, 1, 0,
								  (c[0] + 1) / 2, (c[1] + 1) / 2};
		BT::PutMeshValue(sub.vertices, vertex);
	}
	sub.indices = {0, 1, 2, 0, 2, 3};
	for (int i = 0; i < 3; ++i) {
		sub.box[i] = file.boxMin[i];
		sub.box[i + 3] = file.boxMax[i];
	}
	return BT::WriteMeshFile(file);
}

std::string BlendEntityFile(const char* mesh)
{
	return std::string("<entity><state id=\"idle\"><mesh_ref ref=\"m\"/></state><mesh_description id=\"m\">"
					   "<lod idx=\"0\" distance=\"0\"><mesh file=\"") +
		   mesh + "\"/><material file=\"Plain.mtl\"/></lod></mesh_description></entity>";
}

// The flat map's natives, NativeHandOver() and NativePlace(class, x, y, z):
// a visible object of the class.
void RegisterMeshBlendRunNatives(lua_State* L)
{
	test::RegisterFlatMapNatives(L);
	lua_register(L, "NativeHandOver", [](lua_State*) {
		VEX::HandOverRealm(VEX::g_Realm);
		return 0;
	});
	lua_register(L, "NativePlace", ([](lua_State* L) {
		const uint16_t cls = uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID(luaL_checkstring(L, 1))));
		const MOR::Point pos{int32_t(luaL_checkinteger(L, 2)), int32_t(luaL_checkinteger(L, 3)),
							 int32_t(luaL_checkinteger(L, 4))};
		VEX::GameObject* object = VEX::GameObject::Create(cls, pos);
		if (object)
			object->SetEnumFlags(VEX::efVisible);
		VEX::PushObjectTable(L, object);
		return 1;
	}));
}

TEST(VulkanMeshBlendRun, TheBlendedSilhouetteIsDrawnWhereTheWeightsPutIt)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/meshBlend.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	home.Root().Put("src/Meshes/A.qdm", BlendSquareMesh(1));
	home.Root().Put("src/Meshes/Dst.qdm", BlendSquareMesh(1));
	home.Root().Put("src/Meshes/B.qdm", BlendSquareMesh(3));
	// Meshes with tangents draw only with a normal map: a flat one.
	home.Root().Put("src/Meshes/Plain.mtl",
					"<Materials><Material><NormalMap Name=\"Meshes/Flat_nm.dds\"/></Material></Materials>");
	ASSERT_EQ(FS::Mount("", FS::mfWrite, "meshblendtextures", new FS::CWinFS((home / "src/").c_str())), nullptr);
	uint8_t flat[4 * 4 * 4];
	for (int k = 0; k < 16; ++k)
		flat[4 * k] = flat[4 * k + 1] = 128, flat[4 * k + 2] = flat[4 * k + 3] = 255;
	MOR::TImageHeader header;
	header.m_width = header.m_height = 4;
	header.m_format = MOR::fmt_unorm8_c4;
	header.m_levels = 1;
	const MOR::TImageLevel level{flat, 16};
	const char* saved = MOR::SaveImageDDS("Meshes/Flat_nm.dds", header, &level);
	FS::UnmountByLabel("meshblendtextures");
	ASSERT_EQ(saved, nullptr) << saved;
	for (const char* name : {"A", "B", "Dst"})
		home.Root().Put(std::string("src/Meshes/") + name + ".ent", BlendEntityFile((std::string(name) + ".qdm").c_str()));
	test::LinkContentShaders(home);
	test::PutEngineTree(home, "__cobjectToCObject = {}\nMapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunOffscreenEngineInThisProcess(home, "zz mesh blend run natives", RegisterMeshBlendRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("mesh blend run done\n"),
								 ::testing::Not(::testing::HasSubstr("mesh blend check failed"))));
}

} // namespace
