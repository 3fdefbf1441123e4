// libFuzzer target of binary material files (built by tools/fuzz): one
// material object of an 'MTLS' stream, read and written back. Its texture and
// sub-material paths name no file here, so they read as empty references.
#include <cstdint>
#include <memory>

#include "BT/resources/reMeshResource.h"
#include "BT/shaders/reMaterial.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"

namespace {

// A reference to an entry that names path and holds nothing.
template <class T>
MOR::TResourceReference<T> UnloadedReference(const char* path)
{
	return MOR::TResourceReference<T>::FromEntry(MOR::GetResourceManager().GetEntry(MOR::StrID(path).m_id, true));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	BT::Material material;
	material.m_name = MOR::StrID("Materials/Rock.mtl");
	material.m_shader = MOR::StrID("Rock.fx");
	material.m_shaderFlags[0] = 0x1234;
	material.m_textures[BT::mapBaseColor] = UnloadedReference<BT::TTexture>("Textures/Rock_bc.dds");
	material.m_textures[BT::mapNormal] = UnloadedReference<BT::TTexture>("Textures/Rock_nm.dds");
	material.m_subMaterials.push_back(UnloadedReference<BT::Material>("Materials/Rock.mtl.sub_0.mtl"));
	material.m_subMaterials.push_back(UnloadedReference<BT::Material>("Materials/Rock.mtl.sub_0.mtl"));
	material.m_subMaterialCount = 2;
	fuzz::WriteSeeds({{"material", fuzz::PersistedBytes(BT::kMaterialStreamTag, 1, 256, [&](MOR::PersistWriteStream& out) {
						   return out.WriteObject(&material);
					   })}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (MOR::OpenPersistRead(in, fuzz::BlockOf(data, size), BT::kMaterialStreamTag, 256, 0))
		return 0;
	BT::Material* material = nullptr;
	const char* error = in->ReadObject(material);
	// The stream owns nothing: whatever the read made goes, material or not.
	std::unique_ptr<MOR::IPersistent> made(in->ReferenceCount() ? in->FindObject(0) : nullptr);
	if (error || !material)
		return 0;
	// What loaded writes out again.
	fuzz::PersistedBytes(BT::kMaterialStreamTag, 1, 256, [&](MOR::PersistWriteStream& out) {
		return out.WriteObject(material);
	});
	return 0;
}
