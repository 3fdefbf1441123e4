/*
 * Checks the type registry from start-up to shutdown: names lead to TypeInfo objects, base links
 * decide kind-of questions, and attributes are read by name and type. TypeInfo objects are shared
 * through TypeOf, so a change made in one test can be seen in another. Two tests use the same
 * Upscaler hierarchy, whose base links must be described before kind-of checks or reads of a
 * pointer attribute through a base. Shutdown empties attribute lists, so attributes are read
 * before its callback is fired.
 */
#include "MOR/streams/crTypeInfo.h"

#include "MOR/core/appRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace typeinfo_test {
// Sits in a named namespace so that its readable name is predictable; an anonymous namespace would
// become part of the name.
struct Plain {};
} // namespace typeinfo_test

namespace {

// Runs this module's callback of an engine list, as start-up and shutdown do.
void FireTypeInfoCallback(VEX::CallbackList<VEX::VoidCallback>& list)
{
	for (int32_t i = 0; i < list.m_count; ++i)
		if (strcmp(list.m_names[i], "crTypeInfo") == 0)
			return list.m_callbacks[i]();
	// FAIL returns from this helper only, so the calling test carries on after the failure is
	// recorded.
	FAIL() << "crTypeInfo is not registered";
}

TEST(TypeInfo, StartupRegistersTheBaseTypes)
{
	// Nothing is registered before pre-main: seen in a fresh process, as any
	// test of this process may have run the pre-main callbacks.
	EXPECT_EXIT(_exit(MOR::FindType("int32") == nullptr ? 0 : 1), testing::ExitedWithCode(0), "");
	FireTypeInfoCallback(VEX::PreMainCallbacks);

	struct Case {
		const char* name;
		uint64_t size, alignment;
	};
	const Case cases[] = {
		{"void", 0, 0}, {"bool", 1, 1}, {"wchar_t", sizeof(wchar_t), alignof(wchar_t)}, {"uint8", 1, 1},   {"uint16", 2, 2},
		{"uint32", 4, 4}, {"uint64", 8, 8}, {"int8", 1, 1},    {"int16", 2, 2},   {"int32", 4, 4},
		{"int64", 8, 8},  {"float", 4, 4},  {"double", 8, 8},  {"AnyType", 8, 8}, {"AnyValue", 16, 8},
	};
	for (const Case& c : cases) {
		const MOR::TypeInfo* type = MOR::FindType(c.name);
		// Stops the test on a missing name, since the checks below dereference the pointer.
		ASSERT_NE(type, nullptr) << c.name;
		EXPECT_EQ(type->m_size, c.size) << c.name;
		EXPECT_EQ(type->m_alignment, c.alignment) << c.name;
		EXPECT_TRUE(type->m_flags & MOR::TypeInfo::fRegistered) << c.name;
		EXPECT_STREQ(type->m_id.Text(), c.name);
	}
	EXPECT_EQ(MOR::FindType("int32"), MOR::TypeOf<int32_t>());
	// Lookup is case-sensitive.
	EXPECT_EQ(MOR::FindType("Int32"), nullptr);
	EXPECT_EQ(MOR::FindType("AnyType")->m_new, nullptr);

	// A new value is zero-filled; an AnyValue's is empty.
	auto* value = static_cast<MOR::AnyValue*>(MOR::FindType("AnyValue")->m_new());
	EXPECT_EQ(value->m_type, nullptr);
	EXPECT_EQ(value->m_word, 0u);
	MOR::GetStdAllocator()->Free(value);
}

TEST(TypeInfo, FirstRegistrationOfANameStays)
{
	struct First {};
	struct Second {};
	MOR::RegisterType(MOR::TypeOf<First>(), "Twice");
	MOR::RegisterType(MOR::TypeOf<Second>(), "Twice");
	EXPECT_EQ(MOR::FindType("Twice"), MOR::TypeOf<First>());
	// Unnamed, a type registers under its readable platform name.
	MOR::RegisterType(MOR::TypeOf<typeinfo_test::Plain>());
	EXPECT_EQ(MOR::FindType("typeinfo_test::Plain"), MOR::TypeOf<typeinfo_test::Plain>());
}

// Three levels in one line, plus Unrelated, which shares only the AnyType root and so gives a
// negative case with a common ancestor.
struct Upscaler : MOR::AnyType {};
struct TemporalUpscaler : Upscaler {};
struct SharpUpscaler : TemporalUpscaler {};
struct Unrelated : MOR::AnyType {};

// Once per process, as modules describe their types.
void DescribeUpscalers()
{
	// The static initialiser runs on the first call only, so either test can run alone or first
	// without the links being described twice.
	static const bool s_described = [] {
		MOR::TypeModifier(MOR::TypeOf<Upscaler>()).Base(MOR::TypeOf<MOR::AnyType>());
		MOR::TypeModifier(MOR::TypeOf<TemporalUpscaler>()).Base(MOR::TypeOf<Upscaler>());
		MOR::TypeModifier(MOR::TypeOf<SharpUpscaler>()).Base(MOR::TypeOf<TemporalUpscaler>());
		MOR::TypeModifier(MOR::TypeOf<Unrelated>()).Base(MOR::TypeOf<MOR::AnyType>());
		return true;
	}();
	(void)s_described;
}

TEST(TypeInfo, KindOfFollowsBasesAndPointedToTypes)
{
	DescribeUpscalers();
	using MOR::TypeOf;
	struct Case {
		MOR::TypeInfo *a, *b;
		bool kindOf;
	};
	// Pointer depth must match on both sides, and the innermost types then decide. SharpUpscaler**
	// is a kind of Upscaler**, although C++ has no such implicit conversion, while SharpUpscaler**
	// against Upscaler* is not.
	const Case cases[] = {
		{TypeOf<Upscaler>(), TypeOf<Upscaler>(), true},
		{TypeOf<SharpUpscaler>(), TypeOf<TemporalUpscaler>(), true},
		{TypeOf<SharpUpscaler>(), TypeOf<MOR::AnyType>(), true},
		{TypeOf<Upscaler>(), TypeOf<SharpUpscaler>(), false},
		{TypeOf<Unrelated>(), TypeOf<Upscaler>(), false},
		{TypeOf<SharpUpscaler*>(), TypeOf<Upscaler*>(), true},
		{TypeOf<SharpUpscaler**>(), TypeOf<Upscaler**>(), true},
		{TypeOf<Upscaler*>(), TypeOf<SharpUpscaler*>(), false},
		{TypeOf<SharpUpscaler*>(), TypeOf<SharpUpscaler>(), false},
		{TypeOf<SharpUpscaler>(), TypeOf<SharpUpscaler*>(), false},
		{TypeOf<SharpUpscaler**>(), TypeOf<Upscaler*>(), false},
	};
	for (size_t i = 0; i < std::size(cases); ++i)
		EXPECT_EQ(MOR::AnyType::IsKindOf(cases[i].a, cases[i].b), cases[i].kindOf) << "case " << i;
	// Only direct children are listed: SharpUpscaler hangs under TemporalUpscaler and is not
	// counted here.
	EXPECT_EQ(TypeOf<Upscaler>()->m_derived.size(), 1u);
	EXPECT_EQ(TypeOf<Upscaler>()->m_derived[0], TypeOf<TemporalUpscaler>());
	EXPECT_TRUE(TypeOf<Upscaler*>()->m_flags & MOR::TypeInfo::fPointer);
}

int g_destroyed = 0;
// The destructor counts temporaries and copies too, so the test zeroes the counter once the
// attributes are in place.
struct Counted {
	int m_value;
	Counted(int value) : m_value(value) {}
	Counted(const Counted& other) = default;
	~Counted() { ++g_destroyed; }
};

bool Supported() { return true; }

TEST(TypeInfo, AttributesAreReadByNameAndType)
{
	DescribeUpscalers();
	// The attribute stores this object's address, and static storage keeps it valid after the test
	// returns.
	static SharpUpscaler sharp;
	struct Holder {};
	MOR::TypeInfo* type = MOR::TypeOf<Holder>();
	MOR::TypeModifier(type)
		.Attribute("size", 7)
		.Attribute("name", 1.5f)
		.Attribute("size", 8)
		.Attribute("instance", &sharp)
		.Attribute("IsSupported", &Supported)
		.Attribute("counted", Counted(3));

	std::string order;
	for (const MOR::TypeAttribute& a : type->m_attributes)
		order += std::string(a.m_name.Text()) + " ";
	EXPECT_EQ(order, "IsSupported counted instance name size size ");

	const MOR::StrID size("size");
	ASSERT_NE(MOR::GetAttribute<int>(type, size), nullptr);
	EXPECT_EQ(*MOR::GetAttribute<int>(type, size), 7); // the first of equal names
	// The type must fit as well as the name; an int is not converted to float.
	EXPECT_EQ(MOR::GetAttribute<float>(type, size), nullptr);
	EXPECT_EQ(MOR::GetAttribute<int>(type, MOR::StrID("missing")), nullptr);
	EXPECT_EQ(*MOR::GetAttribute<float>(type, MOR::StrID("name")), 1.5f);
	// GetAttribute returns a pointer to the stored value, here itself a function pointer, hence
	// the dereference before the call.
	EXPECT_EQ((*MOR::GetAttribute<bool (*)()>(type, MOR::StrID("IsSupported")))(), true);

	// A pointer to a derived type reads as a pointer to any of its bases.
	const MOR::StrID instance("instance");
	ASSERT_NE(MOR::GetAttribute<Upscaler*>(type, instance), nullptr);
	EXPECT_EQ(*MOR::GetAttribute<Upscaler*>(type, instance), &sharp);
	EXPECT_EQ(MOR::GetAttribute<Unrelated*>(type, instance), nullptr);

	// After main every attribute value ends and the lists are emptied.
	g_destroyed = 0;
	MOR::RegisterType(type, "AttributeHolder");
	FireTypeInfoCallback(VEX::PostMainCallbacks);
	// Only the stored copy of Counted is left to end; the temporary passed to Attribute was
	// destroyed before the reset.
	EXPECT_EQ(g_destroyed, 1);
	EXPECT_TRUE(type->m_attributes.empty());
}

} // namespace
