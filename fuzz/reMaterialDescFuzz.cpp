// libFuzzer target of the materials XML reader and writer (built by
// tools/fuzz). A file is read into a description (also what a broken file
// read before its error), written in the current form, and read back; the
// current form must always read, and writing it again must give the same
// bytes from the second write on (floats rounded to six decimals by the
// first write settle then). The description then turns into material data.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BT/shaders/reMaterial.h"
#include "BT/shaders/reMaterialDesc.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"

namespace {

std::string Written(const BT::MaterialDesc& desc)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	if (const char* error = BT::WriteMaterialsXMLBlock(desc, block)) {
		fprintf(stderr, "writing failed: %s\n", error);
		abort();
	}
	return fuzz::BytesOf(*block);
}

std::string Rewritten(const std::string& written)
{
	BT::MaterialDesc desc;
	if (const char* error = BT::ReadMaterialsXMLBlock(desc, fuzz::BlockOf(written.data(), written.size()))) {
		fprintf(stderr, "the written form does not read back: %s\n%s\n", error, written.c_str());
		abort();
	}
	return Written(desc);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::WriteSeeds({
		{"rock", R"(<?xml version="1.0" encoding="UTF-8"?>
<Materials>
	<Material>
		<Shader Name="Mesh.fx"/>
		<BaseColorMap Name="Rock_bc.dds" mc="0"/>
		<ColorizationMap Name="Textures/Rock_c.dds" mc="1"/>
		<Property Opacity="50"/>
		<Property UOffset="0,5" VSize="2.000000" DepthSoftness="nan" BlendType="Additive" ShadowBias="Huge"/>
		<Property VertexColorUsage="WarpWeights" AlphaTest="1" WindType="Tree" Colors="99999999999"/>
		<Property DecalGroup="BakedTerrain" SpecialType="SkinnedDecal" TerrainDistortedMesh="2"/>
	</Material>
	<Material><AOMap Name="ao.dds" mc="7"/><Property AOFromVertexColor="1" WarpType="Static"/></Material>
	<Material/>
	<Property Hair="1"/><SIMap/>
</Materials>
)"},
		{"nested", "<Materials><Material><Materials><Material><Material><Property Opacity=\"3\"/>"
				   "</Material></Material></Materials></Material></Materials>"},
	});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	BT::MaterialDesc desc;
	const char* error = BT::ReadMaterialsXMLBlock(desc, fuzz::BlockOf(data, size));
	if (error && strncmp(error, "XML ", 4) != 0 && strcmp(error, BT::kMaterialsInvalidFormat) != 0) {
		fprintf(stderr, "unexpected error: %s\n", error);
		abort();
	}
	const std::string second = Rewritten(Written(desc));
	if (Rewritten(second) != second) {
		fprintf(stderr, "the written form changes again:\n%s\n", second.c_str());
		abort();
	}

	BT::MaterialData material;
	material.FromDesc(desc);
	for (BT::MaterialDesc& sub : desc.m_subMaterials) {
		sub.ResolveMapPaths(nullptr);
		material.FromDesc(sub);
	}
	return 0;
}
