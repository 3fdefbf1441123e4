// The building's generated meshes against the entity and material files
// written for them by hand: each entity draws the mesh the tool writes, with
// a material that exists, and its box is the mesh's.
#include <gtest/gtest.h>

#include <string>

#include "MOR/streams/crBlock.h"
#include "VEX/entities/geEntityPersist.h"
#include "tests/app/appTestSupport.h"
#include "tools/content/buildingAssets.h"

namespace {

// Takes each piece of the list the content tool writes its meshes from, loads the entity file of
// the same base name, and compares it with the mesh built afresh in memory. The ASSERTs end the
// loop at the first failing piece, as later lines index element 0; the EXPECTs go on.
TEST(BuildingAssets, EveryPieceHasAnEntityDrawingItsMeshWithItsBoxAndAMaterial)
{
	for (const BT::ContentPiece& piece : BT::BuildingPieces()) {
		const std::string path = piece.path;
		// "Meshes/WallSlab.qdm" has its slash at 6 and its dot at 15, so 8 characters from 7 give
		// "WallSlab".
		const std::string name = path.substr(path.rfind('/') + 1, path.rfind('.') - path.rfind('/') - 1);
		std::string text;
		for (const char* folder : {"Building", "Props"})
			if (text.empty())
				text = test::ReadSourceFile(std::string("content/Entities/") + folder + "/" + name + ".ent");
		ASSERT_FALSE(text.empty()) << "no entity file for " << name;
		MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
		block->SetSize(text.size());
		block->Write(0, text.data(), text.size());
		VEX::EntityPersist entity;
		ASSERT_EQ(entity.LoadBlock(block, ("Entities/" + name + ".ent").c_str()), nullptr) << name;
		ASSERT_EQ(entity.m_meshes.size(), 1u) << name;
		ASSERT_EQ(entity.m_states.size(), 1u) << name;
		const VEX::EntityPersist::LodDef& lod = entity.m_meshes[0].DefaultLod();
		EXPECT_EQ(lod.m_mesh, path) << name;
		const std::string material = test::ReadSourceFile("content/" + lod.m_material);
		EXPECT_NE(material.find("<BaseColorMap Name=\"Textures/"), std::string::npos) << name << ": " << lod.m_material;

		// 1.2 is the image size WriteBuildingContent passes too; it scales only the UVs, not the
		// box.
		const BT::MeshFile mesh = BT::BoxesMesh(piece.boxes, 1.2f);
		EXPECT_NE(BT::OpenMeshBytes(BT::WriteMeshFile(mesh)), nullptr) << name;
		for (int c = 0; c < 3; ++c) {
			// Entity boxes are in centimetres, meshes in metres: WallSlab's top of 0.7 must read
			// 70, within half a centimetre.
			EXPECT_NEAR(entity.m_states[0].m_boxMin[c], mesh.boxMin[c] * 100, 0.5f) << name << " axis " << c;
			EXPECT_NEAR(entity.m_states[0].m_boxMax[c], mesh.boxMax[c] * 100, 0.5f) << name << " axis " << c;
		}
	}
}

} // namespace
