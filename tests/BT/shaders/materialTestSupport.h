// Fixture of the material tests: a manager of every resource kind over a
// scratch folder mounted writable, as the process's manager, on a null
// device, with helpers that write textures and hold them loaded.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BT/resources/reMeshResource.h"
#include "BT/resources/reTexture.h"
#include "BT/shaders/reMaterial.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageDDS.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "tests/MOR/fs/fsTestSupport.h"

namespace test {

// Textures are 4 x 4 files of one colour.
class MaterialResourceTest : public test::DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		ASSERT_NE(MakeDevice(), nullptr);
		FS::UnmountAll();
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "materials", new FS::CWinFS(m_root.Path().c_str())), nullptr);
		// These are read before the manager is made, so TearDown puts back the values from before
		// this test even if making the manager changes them.
		m_previousTextures = BT::g_TextureResourceLoader.load();
		m_previousMaterials = BT::g_MaterialResourceLoader.load();
		m_previousMeshes = BT::g_MeshResourceLoader.load();
		m_manager = std::make_unique<MOR::ResourceManager>();
		m_previous = MOR::g_ResourceManager.exchange(m_manager.get());
	}
	void TearDown() override
	{
		// The holders of textures and materials go first, while the manager they depend on is
		// alive and still installed as the process's manager.
		m_materials.reset();
		m_held.clear();
		if (BT::TTextureResourceLoader* loader = BT::g_TextureResourceLoader.load())
			loader->OnFrame();
		// Switched back before the manager is destroyed, so the global does not point at a dead
		// object.
		MOR::g_ResourceManager.store(m_previous);
		m_manager.reset();
		BT::g_TextureResourceLoader.store(m_previousTextures);
		BT::g_MaterialResourceLoader.store(m_previousMaterials);
		BT::g_MeshResourceLoader.store(m_previousMeshes);
		FS::UnmountAll();
		DeviceTest::TearDown();
	}

	void PutTexture(const std::string& path)
	{
		// 16 texels of 4 zero bytes; a row is 4 * 4 = 16 bytes, the figure given with the level
		// below.
		uint8_t texels[4 * 4 * 4] = {};
		MOR::TImageHeader header;
		header.m_width = header.m_height = 4;
		header.m_format = MOR::fmt_unorm8_c4;
		header.m_levels = 1;
		const MOR::TImageLevel level{texels, 16};
		// The path needs a folder part: without a slash rfind gives npos, substr returns the whole
		// name, and a folder would take the file's place.
		std::filesystem::create_directories(m_root / path.substr(0, path.rfind('/')));
		ASSERT_EQ(MOR::SaveImageDDS(path.c_str(), header, &level), nullptr) << path;
	}
	// A texture loaded now; it stays loaded while the fixture lives.
	BT::TTexture* Texture(const char* path)
	{
		m_held.push_back(MOR::TResourceReference<>::FromId(m_manager->GetResourceID(path)));
		// The cast is unchecked, so path must name a texture.
		return static_cast<BT::TTexture*>(m_held.back().Get());
	}
	MOR::ResourceEntry* Entry(const char* path)
	{
		const MOR::HResourceID id = m_manager->GetResourceID(path);
		return id ? m_manager->GetEntry(id, false) : nullptr;
	}
	BT::MaterialManager& Materials()
	{
		// Made on first use, hence after SetUp has installed the device and the manager; TearDown
		// destroys it before either goes.
		if (!m_materials)
			m_materials = std::make_unique<BT::MaterialManager>();
		return *m_materials;
	}

	// Members are destroyed in reverse order, so this folder outlives the managers and references
	// declared below it.
	test::TempFolder m_root;
	std::unique_ptr<MOR::ResourceManager> m_manager;
	MOR::ResourceManager* m_previous = nullptr;
	BT::TTextureResourceLoader* m_previousTextures = nullptr;
	BT::MaterialResourceLoader* m_previousMaterials = nullptr;
	BT::MeshResourceLoader* m_previousMeshes = nullptr;
	std::vector<MOR::TResourceReference<>> m_held;
	std::unique_ptr<BT::MaterialManager> m_materials;
};

} // namespace test
