// Materials as resources on the null GPU: the 'BMTL' stream, building from
// descriptions with sub-materials, the seven texture bindings with their
// fallback textures, streaming requests, dependencies and the manager.
#include "BT/shaders/reMaterial.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "BT/resources/crResourceRequest.h"
#include "BT/resources/reMeshResource.h"
#include "BT/resources/reTexture.h"
#include "BT/shaders/reMaterialDesc.h"
#include "MOR/core/appConfig.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageDDS.h"
#include "tests/BT/resources/resourceTestSupport.h"
#include "tests/BT/shaders/materialTestSupport.h"
#include "tests/MOR/fs/fsTestSupport.h"

namespace {

using test::MaterialResourceTest;

// Serializes one material through a persist stream into memory and returns the raw bytes. With the
// default raw tag the bytes start directly at the object, which ReadMaterialObject relies on
// because it opens its input with the same tag. Pass another tag for bytes that a loader will read
// as a file.
std::string WriteMaterialObject(BT::Material& material, uint32_t tag = MOR::kRawStreamTag)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	{
		// The inner scope releases the stream before the block's content is copied out, and Finish
		// has already run by then.
		MOR::RCPtr<MOR::PersistWriteStream> out;
		EXPECT_EQ(MOR::OpenPersistWrite(out, block, tag, 1, 4096, 0), nullptr);
		EXPECT_EQ(out->WriteObject(&material), nullptr);
		EXPECT_EQ(out->Finish(), nullptr);
	}
	return test::Content(block.get());
}

// The material read from bytes, null when the read failed (error then set).
std::unique_ptr<BT::Material> ReadMaterialObject(const std::string& bytes, const char** error = nullptr)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	block->SetSize(bytes.size());
	block->Write(0, bytes.data(), bytes.size());
	MOR::RCPtr<MOR::PersistReadStream> in;
	// The tag is fixed here, so bytes written with kMaterialStreamTag don't belong in this helper.
	EXPECT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 4096, 0), nullptr);
	BT::Material* material = nullptr;
	const char* failed = in->ReadObject(material);
	// The raw pointer gets an owner before the error is looked at. If the read fails after
	// creating an object, that object is freed on return and the caller still gets null.
	std::unique_ptr<BT::Material> read(material);
	// Written on success too, as null, so a caller can reuse one variable across several reads.
	if (error)
		*error = failed;
	return failed ? nullptr : std::move(read);
}

// --- The stream ------------------------------------------------------------------------------

TEST_F(MaterialResourceTest, StreamsHoldThePayloadAndReadBackWithANewSerial)
{
	BT::Material fresh;
	const std::string bytes = WriteMaterialObject(fresh);
	// Four bytes of object tag, then a payload of 121 bytes for a material with no name, textures
	// or sub-materials.
	ASSERT_EQ(bytes.size(), 4u + 121u);
	// The tag 'BMTL' is stored as a little-endian 32-bit number, so its characters appear in
	// reverse.
	EXPECT_EQ(bytes.substr(0, 4), "LTMB");
	// Expected start of the payload: 25 zero bytes, then the little-endian 32-bit values 1, 100, 0
	// and 1. The explicit length 16 is needed because the literal contains zero bytes; without it
	// the string would end after its first character.
	const std::string head = std::string(2 + 16 + 7, '\0') +
		std::string("\x01\0\0\0\x64\0\0\0\0\0\0\0\x01\0\0\0", 16);
	EXPECT_EQ(bytes.substr(4, head.size()), head);
	// Starts at -1 so that the expected zero can come from nothing but the last four payload
	// bytes. memcpy is used because the offset, 121, is not aligned for an int32_t.
	int32_t alphaTest = -1;
	memcpy(&alphaTest, bytes.data() + bytes.size() - 4, 4);
	EXPECT_EQ(alphaTest, 0);

	PutTexture("Tex/Rock_bc.dds");
	PutTexture("Tex/Rock_nm.dds");
	// An opacity of 30 marks this sub-material, so the check after reading can tell it was
	// resolved through its path to this very file.
	m_root.Put("Materials/Moss.mtl", "<Materials><Material><Property Opacity=\"30\"/></Material></Materials>");
	BT::Material material;
	material.m_name = MOR::StrID("Materials/Rock.mtl");
	material.m_shader = MOR::StrID("Rock.fx");
	material.m_shaderFlags = {0x1122334455667788ull, 0};
	material.m_textures[BT::mapBaseColor] = MOR::TResourceReference<BT::TTexture>::FromId(m_manager->GetResourceID("Tex/Rock_bc.dds"));
	material.m_textures[BT::mapSpecial] = MOR::TResourceReference<BT::TTexture>::FromId(m_manager->GetResourceID("Tex/Rock_nm.dds"));
	material.m_renderFlags = 0x8019;
	material.m_opacity = 40;
	material.m_blendType = 3;
	material.m_vertexColorUsage = {1, 2, 3, 4};
	material.m_decalGroup = 4;
	material.m_uvOffset = {0.25f, 0.5f};
	material.m_stretchFactors = {2.0f, 0.5f};
	material.m_animationFrames = {4, 2};
	material.m_animationTime = 7;
	material.m_alphaTestValue = 128;
	material.m_subMaterials.push_back(MOR::TResourceReference<BT::Material>::FromId(m_manager->GetResourceID("Materials/Moss.mtl")));
	// An empty reference between or after real ones must keep its position, so the list is written
	// with two entries and the second is expected back empty.
	material.m_subMaterials.emplace_back();
	// The count is a field of its own beside the vector. Code that fills m_subMaterials by hand
	// has to set it as well.
	material.m_subMaterialCount = 2;
	// A value that must not survive the round trip: the reader takes a new serial instead of
	// restoring this one.
	material.m_serial = 5;

	// Asking for a serial uses one up, so the material read next must get exactly one more. The
	// check breaks if anything else that takes a serial is put between this line and the read.
	const int32_t before = BT::NextMaterialSerial();
	std::unique_ptr<BT::Material> read = ReadMaterialObject(WriteMaterialObject(material));
	ASSERT_NE(read, nullptr);
	EXPECT_EQ(read->m_serial, before + 1);
	EXPECT_EQ(read->m_name, material.m_name);
	EXPECT_EQ(read->m_shader, material.m_shader);
	EXPECT_EQ(read->m_shaderFlags, material.m_shaderFlags);
	// Compares resource entries rather than loaded textures. Slots that were never set must match
	// as well, with null on both sides.
	for (size_t slot = 0; slot < BT::mapCount; ++slot)
		EXPECT_EQ(read->m_textures[slot].GetEntry(), material.m_textures[slot].GetEntry()) << slot;
	EXPECT_EQ(read->m_renderFlags, material.m_renderFlags);
	EXPECT_EQ(read->m_opacity, 40);
	EXPECT_EQ(read->m_blendType, 3);
	EXPECT_EQ(read->m_vertexNoise, material.m_vertexNoise);
	EXPECT_EQ(read->m_vertexColorUsage, material.m_vertexColorUsage);
	EXPECT_EQ(read->m_decalGroup, 4);
	EXPECT_EQ(read->m_uvOffset, material.m_uvOffset);
	EXPECT_EQ(read->m_uvSize, material.m_uvSize);
	EXPECT_EQ(read->m_stretchFactors, material.m_stretchFactors);
	EXPECT_EQ(read->m_animationFrames, material.m_animationFrames);
	EXPECT_EQ(read->m_animationTime, 7);
	EXPECT_EQ(read->m_alphaTestValue, 128);
	ASSERT_EQ(read->m_subMaterialCount, 2);
	// Index 1 means m_subMaterials[0], since GetSubMaterial(0) is the material itself. That is why
	// the empty second reference is checked through the vector below.
	ASSERT_NE(read->GetSubMaterial(1), nullptr);
	EXPECT_EQ(read->GetSubMaterial(1)->m_opacity, 30);
	EXPECT_FALSE(read->m_subMaterials[1]);
}

TEST_F(MaterialResourceTest, DamagedCountsAndForeignPathsReadSafely)
{
	BT::Material material;
	const std::string good = WriteMaterialObject(material);
	// Byte offset of the sub-material count: the 4 tag bytes plus 89 payload bytes that come
	// before it, 93 in total. It holds for a default material alone, because names and references
	// would lengthen the fields in front. A change to the stream's field order or sizes has to be
	// repeated here.
	const size_t countAt = 4 + 2 + 16 + 7 + 20 + 16 + 12 + 16;
	// Negative counts, and one far larger than the 32 bytes left in the stream from that offset.
	// The reader has to refuse them with an error rather than size a list from them.
	for (int32_t count : {-1, 1000000, INT32_MIN}) {
		// Each damaged count goes into a fresh copy, so one case can't influence the next.
		std::string bytes = good;
		memcpy(bytes.data() + countAt, &count, 4);
		const char* error = nullptr;
		EXPECT_EQ(ReadMaterialObject(bytes, &error), nullptr) << count;
		EXPECT_STREQ(error, "Invalid Format") << count;
	}

	// A texture path that names a material, and a sub-material path that
	// names a texture, read as empty references.
	PutTexture("Tex/Rock_bc.dds");
	m_root.Put("Materials/Moss.mtl", "<Materials><Material/></Materials>");
	// FromEntry accepts an entry of the wrong kind here, and the write reports no error either. It
	// is the read that compares the kinds and drops the reference.
	material.m_textures[BT::mapRM] = MOR::TResourceReference<BT::TTexture>::FromEntry(Entry("Materials/Moss.mtl"));
	material.m_subMaterials.push_back(MOR::TResourceReference<BT::Material>::FromEntry(Entry("Tex/Rock_bc.dds")));
	material.m_subMaterialCount = 1;
	std::unique_ptr<BT::Material> read = ReadMaterialObject(WriteMaterialObject(material));
	ASSERT_NE(read, nullptr);
	EXPECT_FALSE(read->m_textures[BT::mapRM]);
	// The mismatched sub-material still takes up its place: the count stays 1 and the reference at
	// index 0 is empty.
	ASSERT_EQ(read->m_subMaterialCount, 1);
	EXPECT_FALSE(read->m_subMaterials[0]);

	// A material file that names itself as its sub-material: the chain of
	// loads within loads ends instead of overflowing the stack.
	m_root.Put("Materials/Loop.mtl", "<Materials><Material/></Materials>");
	// The entry is resolved while the text file still exists; the binary that refers back to this
	// same entry is written afterwards.
	MOR::ResourceEntry* loop = Entry("Materials/Loop.mtl");
	BT::Material looping;
	looping.m_subMaterials.push_back(MOR::TResourceReference<BT::Material>::FromEntry(loop));
	looping.m_subMaterialCount = 1;
	// Uses the material stream tag because the resource loader reads this file, not
	// ReadMaterialObject.
	m_root.Put(m_manager->MakeResourcePath("Materials/Loop.mtl", MOR::rfMtlbin),
			   WriteMaterialObject(looping, BT::kMaterialStreamTag));
	// With the text form gone, the self-referencing binary is the one form of this material left
	// under the root.
	std::filesystem::remove(m_root / "Materials/Loop.mtl");
	// The reload itself has to succeed although loading the material asks for the same material
	// again.
	ASSERT_TRUE(m_manager->ReloadResource(loop->m_id, MOR::rfMtlbin));
	// A further material that refers to the looping one must also read without an error.
	EXPECT_NE(ReadMaterialObject(WriteMaterialObject(looping)), nullptr);
}

TEST_F(MaterialResourceTest, ReadsOnADeferringThreadQueueTheirTexturesAndSubMaterials)
{
	PutTexture("Tex/Rock_bc.dds");
	m_root.Put("Materials/Moss.mtl", "<Materials><Material/></Materials>");
	BT::Material material;
	material.m_textures[BT::mapBaseColor] = MOR::TResourceReference<BT::TTexture>::FromEntry(Entry("Tex/Rock_bc.dds"));
	material.m_subMaterials.push_back(MOR::TResourceReference<BT::Material>::FromEntry(Entry("Materials/Moss.mtl")));
	material.m_subMaterialCount = 1;
	const std::string bytes = WriteMaterialObject(material);

	// Returns the former setting, which is put back right after the read. The ASSERT below can
	// leave the function early, so restoring any later could leave deferral switched on for
	// following tests.
	const bool previous = MOR::SetDeferResourceLoads(true);
	std::unique_ptr<BT::Material> read = ReadMaterialObject(bytes);
	MOR::SetDeferResourceLoads(previous);
	ASSERT_NE(read, nullptr);
	// The references exist but nothing is loaded: each entry carries a request that is still
	// queued. The test never starts the request thread, so the state can't move on before it is
	// checked.
	for (MOR::ResourceEntry* entry : {read->m_textures[BT::mapBaseColor].GetEntry(), read->m_subMaterials[0].GetEntry()}) {
		ASSERT_NE(entry, nullptr);
		EXPECT_EQ(entry->GetResource(), nullptr);
		ASSERT_NE(entry->m_pendingRequest, nullptr);
		EXPECT_EQ(entry->m_pendingRequest->GetState(), MOR::rsQueued);
	}
}

// --- Building ---------------------------------------------------------------------------------

TEST_F(MaterialResourceTest, BuildingRegistersSubMaterialsAndSetsPresenceBitsOfLoadedMaps)
{
	PutTexture("Tex/Rock_bc.dds");
	PutTexture("Tex/Rock_ao.dds");
	m_root.Put("Materials/Other.mtl", "<Materials><Material/></Materials>");
	BT::MaterialDesc desc;
	desc.m_maps[BT::MaterialDesc::BaseColorMap].m_path = "Tex/Rock_bc.dds";
	// The second value picks the AO map's alternative channel, which is why bit 7 is expected in
	// the presence flags below.
	desc.m_maps[BT::MaterialDesc::AOMap] = {"Tex/Rock_ao.dds", 1};
	desc.m_maps[BT::MaterialDesc::NormalMap].m_path = "Tex/Missing_nm.dds";
	desc.m_maps[BT::MaterialDesc::RMMap].m_path = "Materials/Other.mtl"; // not a texture
	desc.m_shader = "Rock.fx";
	// The first sub-material keeps its defaults, while the second gets an opacity and a map, so
	// the checks can tell whether the two were swapped.
	desc.m_subMaterials.resize(2);
	desc.m_subMaterials[1].m_opacity = 20;
	desc.m_subMaterials[1].m_maps[BT::MaterialDesc::SIMap].m_path = "Tex/Rock_ao.dds";

	BT::Material material;
	material.BuildFromDesc(desc, "Materials/Rock.mtl");
	EXPECT_EQ(material.m_name, MOR::StrID("Materials/Rock.mtl"));
	EXPECT_EQ(material.m_shader, MOR::StrID("Rock.fx"));
	// The low eleven bits of the first flag word. Masking keeps the comparison independent of
	// other flags that the build may set.
	constexpr uint64_t kPresence = 0x7FF;
	// Bit 0 for the base color and bit 7 for AO, 0x81 together. The missing normal map and the
	// path that names a material leave no bit behind, although both were given in the description.
	EXPECT_EQ(material.m_shaderFlags[0] & kPresence, (1u << 0) | (1u << 7));
	EXPECT_NE(material.m_textures[BT::mapBaseColor].Get(), nullptr);
	EXPECT_NE(material.m_textures[BT::mapAO].Get(), nullptr);
	// A map that failed to load leaves an empty reference, not one that points to an entry without
	// a resource.
	EXPECT_FALSE(material.m_textures[BT::mapNormal]);
	EXPECT_FALSE(material.m_textures[BT::mapRM]);

	ASSERT_EQ(material.m_subMaterialCount, 2);
	// A sub-material's path is the parent's path with ".sub_N.mtl" added. N counts from 0 while
	// GetSubMaterial counts from 1, hence the i + 1 in the loop.
	const char* subPaths[] = {"Materials/Rock.mtl.sub_0.mtl", "Materials/Rock.mtl.sub_1.mtl"};
	for (int32_t i = 0; i < 2; ++i) {
		MOR::ResourceEntry* entry = m_manager->FindEntry(m_manager->ResourceIDFromPath(subPaths[i]).first);
		ASSERT_NE(entry, nullptr) << subPaths[i];
		// The registered resource must be the same object the parent hands out, not an equal copy.
		// The cast turns the material pointer into the base pointer that the entry stores.
		EXPECT_EQ(entry->GetResource(), static_cast<MOR::IResource*>(material.GetSubMaterial(i + 1)));
		EXPECT_EQ(material.GetSubMaterial(i + 1)->m_name, MOR::StrID(subPaths[i]));
	}
	EXPECT_EQ(material.GetSubMaterial(0), &material);
	EXPECT_EQ(material.GetSubMaterial(2)->m_opacity, 20);
	EXPECT_EQ(material.GetSubMaterial(2)->m_shaderFlags[0] & kPresence, 1u << 5);
	// Two entries make 0, 1 and 2 valid. An index beyond them, or a negative one, gives null.
	EXPECT_EQ(material.GetSubMaterial(3), nullptr);
	EXPECT_EQ(material.GetSubMaterial(-1), nullptr);

	// Every build takes a serial of its own.
	const int32_t serials[] = {material.m_serial, material.GetSubMaterial(1)->m_serial, material.GetSubMaterial(2)->m_serial};
	EXPECT_NE(serials[0], serials[1]);
	EXPECT_NE(serials[0], serials[2]);
	EXPECT_NE(serials[1], serials[2]);
}

// --- Bindings ---------------------------------------------------------------------------------

TEST_F(MaterialResourceTest, SlotsBindTheirTexturesOrTheSlotsFallbacks)
{
	// The fallback files have to exist before LoadSystemTextures runs, since that call is what
	// loads them.
	for (const char* path : BT::kErrorTexturePaths)
		PutTexture(path);
	PutTexture(BT::kWhiteTexturePath);
	PutTexture("Tex/Rock_bc.dds");
	Materials().LoadSystemTextures();
	// Compares GPU objects by address, so a view has to refer to the very texture loaded for that
	// path.
	auto gpu = [&](const char* path) { return Texture(path)->GetGPUTexture().get(); };

	BT::Material material;
	material.m_textures[BT::mapBaseColor] = MOR::TResourceReference<BT::TTexture>::FromId(m_manager->GetResourceID("Tex/Rock_bc.dds"));
	BT::TTextureViewDesc views[BT::mapCount];
	material.GetTextureResources(views);
	EXPECT_EQ(views[BT::mapBaseColor].m_resource.get(), gpu("Tex/Rock_bc.dds"));
	// Starts behind the base color slot, the one slot that has a texture of its own. The others
	// are empty and must get the fallback at their own index in kErrorTexturePaths.
	for (size_t slot = 1; slot < BT::mapCount; ++slot) {
		EXPECT_EQ(views[slot].m_resource.get(), gpu(BT::kErrorTexturePaths[slot])) << slot;
		// The comparison above would also pass with null on both sides, so a fallback that failed
		// to load is caught here.
		EXPECT_NE(views[slot].m_resource, nullptr);
		EXPECT_EQ(views[slot].m_format, 0u);
		EXPECT_EQ(views[slot].m_firstMip, 0);
		EXPECT_EQ(views[slot].m_mipCount, 0xFFFF);
		EXPECT_EQ(views[slot].m_firstSlice, 0);
		EXPECT_EQ(views[slot].m_sliceCount, 0xFFFF);
	}
	EXPECT_EQ(views[BT::mapRM].m_resource.get(), gpu("CommonAssets/System/error_rm.dds"));
	EXPECT_EQ(views[BT::mapNormal].m_resource.get(), gpu("CommonAssets/System/error_nm.dds"));

	// The material's own base color texture is still set and loaded, yet this variant binds the
	// white one in its place.
	material.GetTextureResourcesWhiteBase(views);
	EXPECT_EQ(views[BT::mapBaseColor].m_resource.get(), gpu(BT::kWhiteTexturePath));

	// A texture that is not loaded binds the error texture until it loads.
	PutTexture("Tex/Later_bc.dds");
	MOR::ResourceEntry* later = Entry("Tex/Later_bc.dds");
	material.m_textures[BT::mapBaseColor] = MOR::TResourceReference<BT::TTexture>::FromEntry(later);
	material.GetTextureResources(views);
	EXPECT_EQ(views[BT::mapBaseColor].m_resource.get(), gpu("CommonAssets/System/error_bc.dds"));
	// Nothing changes in the material between the two calls. The binding is decided anew on every
	// call from whether the entry has a resource, so the loaded texture shows up the next time.
	ASSERT_EQ(m_manager->LoadNow(*later, false), nullptr);
	material.GetTextureResources(views);
	EXPECT_EQ(views[BT::mapBaseColor].m_resource.get(), gpu("Tex/Later_bc.dds"));

	// Without fallbacks, a slot without a texture binds nothing.
	m_materials.reset();
	material.GetTextureResources(views);
	EXPECT_EQ(views[BT::mapNormal].m_resource, nullptr);
}

// --- Streaming --------------------------------------------------------------------------------

TEST_F(MaterialResourceTest, StreamingRequestsRaiseLevelsAndPrioritiesOfLoadedTextures)
{
	PutTexture("Tex/A_bc.dds");
	PutTexture("Tex/A_ao.dds");
	PutTexture("Tex/B_bc.dds");
	auto reference = [&](const char* path) {
		return MOR::TResourceReference<BT::TTexture>::FromId(m_manager->GetResourceID(path));
	};
	// Requests can raise these two values but not lower them, so a texture has to be reset before
	// each measurement.
	auto reset = [&](BT::TTexture* texture) {
		texture->m_neededLevels = 0;
		texture->m_priority = 0.0f;
	};
	BT::Material material;
	material.m_animationFrames = {4, 2};
	material.m_textures[BT::mapBaseColor] = reference("Tex/A_bc.dds");
	material.m_textures[BT::mapAO] = reference("Tex/A_ao.dds");
	material.m_shaderFlags[0] = (1u << 0) | (1u << 7); // AO on its second channel
	material.m_stretchFactors = {1.0f, 0.5f};
	BT::TTexture* base = material.m_textures[BT::mapBaseColor].Get();
	BT::TTexture* ao = material.m_textures[BT::mapAO].Get();
	reset(base);
	reset(ao);

	// Base color uses the first stretch factor: 100 * 4 frames * 1.0 gives about 400 texels, and
	// numbers from 256 to 511 need 9 levels. AO is on the second channel with factor 0.5, so about
	// 200 texels and 8 levels.
	material.RequestTextureResolution(100.0f);
	EXPECT_EQ(base->m_neededLevels.load(), 9u); // 401 texels
	EXPECT_FLOAT_EQ(base->m_priority.load(), 1.0f);
	EXPECT_EQ(ao->m_neededLevels.load(), 8u); // 201 texels
	EXPECT_FLOAT_EQ(ao->m_priority.load(), 0.7f);
	// A tenth of the size would need just 6 levels, so the 9 already asked for has to stay.
	material.RequestTextureResolution(10.0f);
	EXPECT_EQ(base->m_neededLevels.load(), 9u) << "requests only raise";

	// A zero priority asks nothing of its slot.
	reset(base);
	// The priority is a setting shared by the whole process. It is restored directly after the one
	// call that needs the zero, before any check.
	const int64_t saved = BT::kStreamingPriorities[BT::mapBaseColor]->m_value;
	BT::kStreamingPriorities[BT::mapBaseColor]->m_value = 0;
	material.RequestTextureResolution(100.0f);
	BT::kStreamingPriorities[BT::mapBaseColor]->m_value = saved;
	EXPECT_EQ(base->m_neededLevels.load(), 0u);
	EXPECT_EQ(base->m_priority.load(), 0.0f);

	// A blending material asks the same of its loaded blend materials.
	m_root.Put("Materials/B.mtl", "<Materials><Material/></Materials>");
	BT::Material* blend = nullptr;
	material.m_blendMaterials[0].m_material =
		MOR::TResourceReference<BT::Material>::FromId(m_manager->GetResourceID("Materials/B.mtl"));
	blend = material.m_blendMaterials[0].m_material.Get();
	ASSERT_NE(blend, nullptr);
	blend->m_textures[BT::mapBaseColor] = reference("Tex/B_bc.dds");
	BT::TTexture* blendBase = blend->m_textures[BT::mapBaseColor].Get();
	reset(blendBase);
	// The blend material is loaded and set, but the flag bit that turns blending on is missing, so
	// its texture must stay at 0.
	material.RequestTextureResolution(100.0f);
	EXPECT_EQ(blendBase->m_neededLevels.load(), 0u);
	// The operand is widened first because shifting a 32-bit 1 by 34 places is undefined.
	material.m_shaderFlags[0] |= uint64_t(1) << 34;
	material.RequestTextureResolution(100.0f);
	EXPECT_EQ(blendBase->m_neededLevels.load(), 7u); // 100 texels, the blend's own frames

	// Concurrent requests keep the largest.
	reset(base);
	// Shares A_bc.dds with the material above, so both threads raise the same counter. With a
	// plain load followed by a store, a late write of 5 could replace the 9.
	BT::Material small;
	small.m_textures[BT::mapBaseColor] = reference("Tex/A_bc.dds");
	small.m_shaderFlags[0] = 1;
	std::thread a([&] { for (int i = 0; i < 200; ++i) small.RequestTextureResolution(16.0f); }); // 5 levels
	std::thread b([&] { for (int i = 0; i < 200; ++i) small.RequestTextureResolution(256.0f); }); // 9 levels
	a.join();
	b.join();
	EXPECT_EQ(base->m_neededLevels.load(), 9u);
}

// --- Dependencies -----------------------------------------------------------------------------

TEST_F(MaterialResourceTest, DependenciesAreLoadedTexturesThenBlendsThenSubMaterials)
{
	PutTexture("Tex/A_bc.dds");
	PutTexture("Tex/A_nm.dds");
	m_root.Put("Materials/Blend.mtl", "<Materials><Material/></Materials>");
	BT::MaterialDesc desc;
	// The description names the normal map before the base color, but the visit below follows the
	// slot order.
	desc.m_maps[BT::MaterialDesc::NormalMap].m_path = "Tex/A_nm.dds";
	desc.m_maps[BT::MaterialDesc::BaseColorMap].m_path = "Tex/A_bc.dds";
	desc.m_subMaterials.resize(1);
	BT::Material material;
	material.BuildFromDesc(desc, "Materials/Deps.mtl");
	// Blend slot 0 stays empty and has to be skipped without a call.
	material.m_blendMaterials[1].m_material =
		MOR::TResourceReference<BT::Material>::FromId(m_manager->GetResourceID("Materials/Blend.mtl"));
	PutTexture("Tex/Unloaded.dds");
	// Set but not loaded, so it must be missing from the visited list.
	material.m_textures[BT::mapAO] = MOR::TResourceReference<BT::TTexture>::FromEntry(Entry("Tex/Unloaded.dds"));

	std::vector<std::string> visited;
	auto record = [&](const MOR::TResourceReference<>& dependency, bool flag) {
		EXPECT_TRUE(flag);
		// The text comes from the resource ID. For the materials it has no "Materials/" directory,
		// while texture IDs keep their "Tex/", which explains the mixed names expected below.
		visited.emplace_back(MOR::StrID(dependency.GetEntry()->m_id).Text());
		return true;
	};
	EXPECT_TRUE(material.ForEachDependency(record));
	EXPECT_EQ(visited, (std::vector<std::string>{"Tex/A_bc.dds", "Tex/A_nm.dds", "Blend.mtl",
												 "Deps.mtl.sub_0.mtl"}));
	int calls = 0;
	// The callback answers true, true and then false. The false ends the walk at the third of four
	// dependencies and becomes the return value.
	EXPECT_FALSE(material.ForEachDependency([&](const MOR::TResourceReference<>&, bool) { return ++calls < 3; }));
	EXPECT_EQ(calls, 3);
}

// --- The manager ------------------------------------------------------------------------------

TEST_F(MaterialResourceTest, TheManagerRequestsMaterialsNowOrThroughTheRequestThread)
{
	m_root.Put("Materials/Now.mtl", "<Materials><Material><Property Opacity=\"10\"/></Material></Materials>");
	m_root.Put("Materials/Later.mtl", "<Materials><Material/></Materials>");
	MOR::TResourceReference<BT::Material> out;
	Materials().RequestMaterial(out, "Materials/Now.mtl", false);
	ASSERT_NE(out.Get(), nullptr);
	EXPECT_EQ(out.Get()->m_opacity, 10);
	// The reference still holds Now.mtl from the request before, so an empty or null path must
	// actively clear it.
	Materials().RequestMaterial(out, "", false);
	EXPECT_FALSE(out);
	Materials().RequestMaterial(out, nullptr, true);
	EXPECT_FALSE(out);
	Materials().RequestMaterial(out, "Materials/None.mtl", false);
	EXPECT_EQ(out.Get(), nullptr);

	// With the last argument true the call returns at once: the reference is set and a request is
	// pending, but no material is there yet.
	Materials().RequestMaterial(out, "Materials/Later.mtl", true);
	ASSERT_TRUE(out);
	ASSERT_NE(out.GetEntry()->m_pendingRequest, nullptr);
	// The request thread hands loads to the I/O workers, which this fixture
	// does not otherwise run.
	const int32_t workers = MOR::IOTasks.ThreadCount();
	MOR::IOTasks.SetThreadCount(1, 0x80000);
	std::promise<bool> loaded;
	MOR::TResourceReference<BT::Material> waiter;
	// A second request for the same entry, used to learn when the load has finished. The promise
	// and the waiter are locals, so the load has to end within this test.
	MOR::RequestResource<BT::Material, 0>(out.GetEntry()->m_id, waiter,
		[&loaded](const MOR::TResourceReference<BT::Material>& ref) { loaded.set_value(ref.Get() != nullptr); });
	m_manager->StartRequestThread();
	std::future<bool> done = loaded.get_future();
	// EXPECT and not ASSERT, because a timeout must still reach the lines that stop the request
	// thread and restore the worker count.
	EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
	m_manager->StopRequestThread();
	MOR::IOTasks.SetThreadCount(workers, 0x80000);
	EXPECT_TRUE(done.valid() && done.get());
	// The first reference sees the material too, since both point to the same entry.
	EXPECT_NE(out.Get(), nullptr);
}

TEST_F(MaterialResourceTest, SaveAllWritesLoadedMaterialsAsStreamsAndLeavesTheRootAlone)
{
	m_root.Put("keep.txt", "kept");
	// The second Material element becomes the sub-material "Materials/Rock.mtl.sub_0.mtl", which
	// has to be saved as a file of its own.
	m_root.Put("Materials/Rock.mtl", "<Materials><Material><Property Opacity=\"50\"/></Material>"
									 "<Material/></Materials>");
	MOR::TResourceReference<BT::Material> rock;
	Materials().RequestMaterial(rock, "Materials/Rock.mtl", false);
	ASSERT_NE(rock.Get(), nullptr);
	// A path that begins with '#' names a resource made in memory. The reference keeps it
	// registered during SaveAll, which must pass over it.
	const MOR::TResourceReference<> generated =
		m_manager->AddResource(MOR::StrID("#Generated.mtl").m_id, std::make_unique<BT::Material>());

	const std::string binaryPath = m_manager->MakeResourcePath("Rock.mtl", MOR::rfMtlbin);
	// Creates the folder part of the binary path, everything before the last slash, before
	// anything is saved there.
	std::filesystem::create_directories(m_root / binaryPath.substr(0, binaryPath.rfind('/')));
	EXPECT_EQ(Materials().SaveAll(0), nullptr);
	EXPECT_EQ(m_root.Get("keep.txt"), "kept");
	for (const char* name : {"Materials/Rock.mtl", "Materials/Rock.mtl.sub_0.mtl"}) {
		const std::string path = m_manager->MakeResourcePath(name, MOR::rfMtlbin);
		EXPECT_TRUE(m_root.Has(path)) << path;
	}
	EXPECT_FALSE(m_root.Has(m_manager->MakeResourcePath("#Generated.mtl", MOR::rfMtlbin)));

	// The stream reads back as the material.
	std::unique_ptr<MOR::IResource> loaded;
	MOR::ResourceEntry& entry = *rock.GetEntry();
	auto* loader = BT::g_MaterialResourceLoader.load();
	std::unique_ptr<MOR::IResourceMetadata> binary;
	// The entry was loaded from text. Giving it metadata of the binary format makes the loader
	// read the saved stream instead of the XML.
	loader->CreateEmptyMetadata(binary, nullptr, MOR::rfMtlbin);
	m_manager->ReplaceMetadata(entry, std::move(binary));
	// Calls the loader directly and receives a separate object, so the values checked below can't
	// come from the material already in memory.
	ASSERT_EQ(loader->Load(loaded, entry), nullptr);
	auto* reread = dynamic_cast<BT::Material*>(loaded.get());
	ASSERT_NE(reread, nullptr);
	EXPECT_EQ(reread->m_opacity, 50);
	EXPECT_EQ(reread->m_subMaterialCount, 1);
}

// A loader of the material kind whose saves fail as the test says.
struct FailingMaterialSaves final : test::FakeLoaderBase {
	// Reports the material type, so SaveAll counts entries resolved to this loader among the
	// materials.
	MOR::StrID GetTypeId() const override { return MOR::StrID(BT::Material::kResourceTypeName); }
	const char* Load(std::unique_ptr<MOR::IResource>&, MOR::ResourceEntry&) override { return nullptr; }
	const char* Save(MOR::ResourceEntry& entry, int32_t format) override
	{
		// The call is recorded before the result is returned, so failing saves appear in the lists
		// as well.
		m_saved.emplace_back(MOR::StrID(entry.m_id).Text());
		m_formats.push_back(format);
		return m_error;
	}
	// Null means that saves succeed, as with the real loader's return value.
	const char* m_error = nullptr;
	std::vector<std::string> m_saved;
	std::vector<int32_t> m_formats;
};

TEST(MaterialManagerSaves, SaveAllReturnsTheFirstLoaderError)
{
	MOR::ResourceManager manager{MOR::ResourceTypeRegistry{}};
	// The local manager replaces the global one for the length of the test. The former one has to
	// be put back before the local is destroyed.
	MOR::ResourceManager* previous = MOR::g_ResourceManager.exchange(&manager);
	FailingMaterialSaves loader;
	std::vector<MOR::TResourceReference<>> held;
	for (const char* path : {"A.mtl", "#B.mtl"}) {
		MOR::ResourceEntry* entry = test::ResolveTo(MOR::StrID(path).m_id, loader);
		held.push_back(MOR::TResourceReference<>::FromEntry(entry));
		// The resource pointer is set under the entry's lock.
		entry->Lock();
		entry->m_resource = new BT::Material();
		entry->Unlock();
	}
	BT::MaterialManager materials;
	// Of the two materials just A.mtl reaches the loader, because "#B.mtl" has no file behind it.
	// The loader is handed format 8 for the argument 3, so the argument is not the loader's format
	// value itself.
	EXPECT_EQ(materials.SaveAll(3), nullptr);
	EXPECT_EQ(loader.m_saved, std::vector<std::string>{"A.mtl"});
	EXPECT_EQ(loader.m_formats, std::vector<int32_t>{8});
	loader.m_error = "Path Not Found";
	EXPECT_STREQ(materials.SaveAll(0), "Path Not Found");
	// The references are released while the manager they were made under is still the current one.
	held.clear();
	MOR::g_ResourceManager.store(previous);
}

} // namespace
