// libFuzzer target of the entity XML reader and writer and of the entity
// builder (built by tools/fuzz). A file is read into a definition (also what
// a broken file read before its error), written in normal form, and read
// back; the normal form must always read, and normalising it again must give
// the same bytes from the second write on (numbers rounded by the first
// write settle then). The definition is then built into an entity twice, the
// second replacing the first, and linked.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MOR/core/crDebug.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityPersist.h"
#include "fuzz/fuzzBlocks.h"
#include "fuzz/fuzzSeeds.h"
#include "fuzz/geEntityFileExercise.h"

namespace {

std::string Normal(VEX::EntityPersist& definition)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	if (const char* error = definition.WriteTo(block)) {
		fprintf(stderr, "writing failed: %s\n", error);
		abort();
	}
	return fuzz::BytesOf(*block);
}

std::string Renormal(const std::string& normal)
{
	VEX::EntityPersist definition;
	if (const char* error = definition.LoadBlock(fuzz::BlockOf(normal.data(), normal.size()), "Entities/fuzz.ent")) {
		fprintf(stderr, "the normal form does not read back: %s\n%s\n", error, normal.c_str());
		abort();
	}
	return Normal(definition);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::WriteSeeds({
		{"crate", R"(<?xml version="1.0" encoding="UTF-8"?>
<entity path="Entities\Props\Crate.ent" name="Crate">
	<anim file="root.anim" duration="10"/>
	<inherit entity="CommonBox" mesh_ref="box"/>
	<state id="idle">
		<src file="crate.max"/>
		<mesh_ref ref="box"/>
		<anim file="idle.anim" duration="1200" action_moment="300" looping="1" compensate="VDA"/>
		<step length="12,5" vector="1,2,3" axis="0,1,0" angle="90"/>
		<bsphere value="1,2,3,40"/>
		<box min="-1,-2,-3" max="4,5,6"/>
		<moment id="hit" time="300"/><moment id="Hit" time="-3"/>
	</state>
	<mesh_description id="box">
		<lod idx="1" distance="2000"><mesh file="a.mesh"/><box min="0,0,0" max="1,1,1"/><bsphere value="0,0,0,1"/></lod>
		<mesh file="crate.mesh"/><material file="crate.mtl"/><src file="s"/>
		<attach name="SPOT_A" bone="root" spot_note="top" spot_pos="1,2,3" spot_rot="0,0,1,90" spot_scale="1.5"/>
		<collider kind="obb" mask="PV" center="1,2,3" extent="4,5,6" rot="0,0,0.5,1"/>
		<collider kind="aabb" center="7,8" extent="3,4,5"/>
		<collider kind="sphere" mask="P" center="16,0,0" radius="0,5"/>
		<collider kind="capsule" center="1,1,1" extent="0,0,2" radius="1"/>
		<collider kind="mesh" mask="T" flags="x"><collider_tri points="0,0,0;1,0,0;0,1,0;5,5,5"/></collider>
		<surf type="Walk" name="floor" points="0,0,0;100,0,0;0,100,0;3,3"/>
		<surf type="collision" points="0,0;1,0;0,1"/>
		<surf_hash type="walk" value="4294967295"/><surf_hash type="road" value="1"/>
	</mesh_description>
	<anim_mask id="upper"><bone id="spine" weight="50"/></anim_mask>
</entity>
)"},
		{"nesting", "<entity><lod><box min=\"1,2,3\"/></lod><state id=\"s\"><mesh_description id=\"m\">"
					"<surf type=\"walk\" points=\"1,2,3;4,5,6;7,8,9\"/></state><bsphere value=\"nan,inf,-0,1e39\"/>"
					"</mesh_description><moment id=\"m\" time=\"1\"/></entity>"},
	});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	VEX::EntityPersist definition;
	const char* error = definition.LoadBlock(fuzz::BlockOf(data, size), "Entities/fuzz.ent");
	if (error && strncmp(error, "XML ", 4) != 0) {
		fprintf(stderr, "unexpected error: %s\n", error);
		abort();
	}
	definition.AddOriginSpots();
	const std::string first = Normal(definition);
	const std::string second = Renormal(first);
	if (Renormal(second) != second) {
		fprintf(stderr, "the normal form changes again:\n%s\n", second.c_str());
		abort();
	}

	MOR::CreateObjectPool();
	MOR::LogEntity.m_enabled = 0;
	definition.m_path = "Entities/fuzz.ent";
	VEX::AddEntitiesFromDefinitions({&definition});
	VEX::AddEntitiesFromDefinitions({&definition});
	VEX::FinalizeEntities();
	fuzz::ResetEntities();
	return 0;
}
