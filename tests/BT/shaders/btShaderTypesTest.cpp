/*
 * Builds small type tables by hand and checks what is derived from them: sizes, constant
 * locations, merged duplicates and equality. A new ProgramDescription already holds the built-in
 * types, so added types are numbered from kBuiltInTypeCount upwards in the order they are added.
 * Types refer to one another, and bindings to their layouts, by these numbers, so an element or
 * member type is added before the type that uses it.
 */
#include "BT/shaders/btShaderTypes.h"

#include <gtest/gtest.h>

namespace {

using namespace BT;

// With size left at 0 the size follows from the members: Packed ends with a 4-byte float at offset
// 12, which makes 16.
uint16_t AddStruct(ShaderTypeTable& types, const char* name, std::vector<ShaderTypeMember> members, uint32_t size = 0)
{
	return AddType(types, ShaderType{MOR::StrID(name), kTypeStruct, 0, 0, 0, size, std::move(members)});
}

TEST(ShaderTypes, SizesOfBuiltInsArraysAndStructures)
{
	ProgramDescription desc;
	ShaderTypeTable& types = desc.types;
	ASSERT_EQ(types.size(), kBuiltInTypeCount);
	EXPECT_EQ(types[kTypeUint].name, MOR::StrID("int"));
	EXPECT_EQ(types[kTypeUint3].element, kTypeUint);
	EXPECT_EQ(types[kTypeInt4].element, kTypeInt);

	// The last element takes its own size, not a full stride: 2 * 16 + 4 = 36.
	const uint16_t floats = AddType(types, ShaderType{MOR::StrID(), kTypeArray, kTypeFloat, 3, 16, 0, {}});
	const uint16_t packed = AddStruct(types, "Packed", {{kTypeFloat3, 0, "a"}, {kTypeFloat, 12, "b"}});
	// A stride of 0 is filled in, here as 16, so three 8-byte elements take 2 * 16 + 8 = 40.
	const uint16_t unstrided = AddType(types, ShaderType{MOR::StrID(), kTypeArray, kTypeFloat2, 3, 0, 0, {}});
	const struct {
		uint16_t index;
		uint32_t size;
	} cases[] = {{kTypeInvalid, 0}, {kTypeFloat, 4},	 {kTypeFloat2, 8},	 {kTypeMatrix, 64},
				 {floats, 36},		{packed, 16},		 {unstrided, 40},	 {uint16_t(types.size()), 0}};
	for (const auto& c : cases)
		EXPECT_EQ(GetTypeSize(types, c.index), c.size) << c.index;
	EXPECT_EQ(types[unstrided].stride, 16u);
}

TEST(ShaderTypes, FindConstantSearchesTheConstantBuffersInOrder)
{
	ProgramDescription desc;
	ShaderTypeTable& types = desc.types;
	const uint16_t light = AddStruct(types, "Light", {{kTypeFloat3, 0, "direction"}, {kTypeFloat, 12, "power"}});
	const uint16_t colours = FindOrAddArray(types, kTypeFloat4, 4, 0);
	const uint16_t first = AddStruct(types, "First", {{kTypeUint3, 0, "cell"}, {kTypeFloat, 12, "shared"}});
	const uint16_t second = AddStruct(
		types, "Second",
		{{kTypeFloat, 0, "shared"}, {kTypeMatrix, 16, "world"}, {light, 80, "light"}, {colours, 96, "colours"}});
	// The texture comes first with Second as its layout. Were it searched, "shared" would be found
	// at offset 0; the expected 12 shows that it is passed over and that First wins over Second.
	desc.bindings = {{MOR::StrID("tex"), kBindTexture, 0, 1, 1, second},
					 {MOR::StrID("First"), kBindConstantBuffer, 0, 1, 1, first},
					 {MOR::StrID("Second"), kBindConstantBuffer, 1, 1, 1, second}};
	const struct {
		const char* name;
		// The kind is the scalar a type is built from, so uint3 gives uint, while the size covers
		// the whole constant.
		uint32_t offset, kind, size;
	} cases[] = {
		{"cell", 0, kTypeUint, 12},		  {"shared", 12, kTypeFloat, 4}, {"world", 16, kTypeFloat, 64},
		{"light", 80, kTypeStruct, 16},	  {"colours", 96, kTypeFloat, 64}, {"missing", 0xFFFFFFFF, 0, 0},
	};
	for (const auto& c : cases) {
		const ConstantLocation found = FindConstant(types, desc.bindings, c.name);
		EXPECT_EQ(found.offset, c.offset) << c.name;
		EXPECT_EQ(found.kind, c.kind) << c.name;
		EXPECT_EQ(found.size, c.size) << c.name;
	}
}

TEST(ShaderTypes, CompactMergesEqualTypesAndRedirectsReferences)
{
	ProgramDescription desc;
	ShaderTypeTable& types = desc.types;
	const std::vector<ShaderTypeMember> members = {{kTypeFloat3, 0, "direction"}, {kTypeFloat, 12, "power"}};
	const uint16_t a = AddStruct(types, "Light", members);
	const uint16_t arraysA = FindOrAddArray(types, kTypeFloat4, 4, 0);
	const uint16_t b = AddStruct(types, "Light", members);
	const uint16_t lights = FindOrAddArray(types, b, 2, 0);
	const uint16_t arraysB = FindOrAddArray(types, kTypeFloat4, 4, 16); // a stride hint makes a second one
	ASSERT_NE(arraysA, arraysB);
	const uint16_t other = AddStruct(types, "Light", {{kTypeFloat3, 0, "direction"}});
	desc.bindings = {{MOR::StrID("A"), kBindConstantBuffer, 0, 1, 1, b},
					 {MOR::StrID("B"), kBindConstantBuffer, 1, 1, 1, arraysB},
					 {MOR::StrID("C"), kBindTexture, 0, 1, 1, arraysB}};
	const ShaderTypeTable before = types;

	CompactTypes(desc);
	// Six types were added; b folds into a and arraysB into arraysA, so four remain. The survivors
	// close up in their old order: lights moves from place 3 after the built-ins to 2, and other
	// from 5 to 3.
	ASSERT_EQ(types.size(), kBuiltInTypeCount + 4u);
	EXPECT_EQ(types[a], before[a]);
	EXPECT_EQ(types[arraysA], before[arraysA]);
	EXPECT_EQ(types[kBuiltInTypeCount + 2].element, a);	 // the array of lights now names the first structure
	EXPECT_EQ(types[kBuiltInTypeCount + 2].count, before[lights].count);
	EXPECT_EQ(types[kBuiltInTypeCount + 3], before[other]);
	EXPECT_EQ(desc.bindings[0].layout, a);
	EXPECT_EQ(desc.bindings[1].layout, arraysA);
	EXPECT_EQ(desc.bindings[2].layout, arraysB); // only constant buffers are redirected
	for (uint16_t i = 0; i < kBuiltInTypeCount; ++i)
		EXPECT_EQ(types[i], before[i]);
}

TEST(ShaderTypes, EqualityComparesStructureNotKindsAboveScalars)
{
	ProgramDescription desc;
	ShaderTypeTable& types = desc.types;
	const uint16_t x = AddStruct(types, "X", {{kTypeFloat, 0, "v"}});
	const uint16_t y = AddStruct(types, "Y", {{kTypeFloat, 0, "v"}});
	const uint16_t z = AddStruct(types, "X", {{kTypeFloat, 4, "v"}});
	// The last argument says whether names count. X and Y differ only in name; z shares the name
	// of x but has its member at offset 4, which is enough to differ.
	EXPECT_FALSE(TypesEqual(types, x, y, true));
	EXPECT_TRUE(TypesEqual(types, x, y, false));
	EXPECT_FALSE(TypesEqual(types, x, z, false));
	EXPECT_FALSE(TypesEqual(types, kTypeFloat, kTypeUint, false));
	EXPECT_EQ(GetScalarKind(types, FindOrAddArray(types, kTypeInt3, 2, 0)), kTypeInt);
	EXPECT_EQ(GetScalarKind(types, x), kTypeStruct);
}

} // namespace
