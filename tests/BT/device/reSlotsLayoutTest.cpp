/*
 * Follows slot lists from the builders that fill them to the two things made of them, D3D12 root
 * signatures and '.slots' files. Builders registered by name append records to twelve lists, one
 * per layout. CreateRootSignature turns a list into parameters, static samplers and flags, which
 * the null GPU hands back for comparison. The Lua function SaveSlotsLayouts writes the lists of
 * each device kind into a mounted folder, where the tests check names, bytes, rewriting and
 * errors.
 */
#include "BT/device/reSlotsLayout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>

#include "BT/device/reRenderDevice.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "testSupport.h"
#include "tests/MOR/fs/fsTestSupport.h"

using BT::TSlotList;
using BT::TSlotRecord;
using platform::d3d12::RootSignatureLayout;

namespace {

// --- The registry ------------------------------------------------------------------

std::string g_order;

// Callbacks are plain functions without state of their own, so the mark is a template argument and
// each instantiation is a separate function. It logs the call order in g_order and leaves the
// device kind and the mark in a record the test can read back.
template <char Mark>
void Builder(uint32_t kind, BT::TSlotList* lists)
{
	g_order += Mark;
	lists[BT::SlotsLayoutPostProcess].push_back({uint8_t(kind), 0, 0, uint8_t(Mark)});
}

// Registries made by a test free their arrays when it ends.
struct LocalRegistry : BT::SlotsLayoutRegistry {
	// The empty braces initialise the base's members, which default construction could leave
	// indeterminate; the destructor hands two of them to free.
	LocalRegistry() : BT::SlotsLayoutRegistry{} {}
	~LocalRegistry()
	{
		free(static_cast<void*>(m_callbacks));
		free(static_cast<void*>(m_names));
	}
};

TEST(SlotsLayouts, BuildersRunInTheByteOrderOfTheirNamesOnTwelveEmptyLists)
{
	LocalRegistry registry;
	// Added in the reverse of the expected order: 'D' (0x44) sorts before 'P' (0x50), so the
	// result is "dp" however they were added.
	registry.Add("PostProcess", Builder<'p'>);
	registry.Add("DeferredShading", Builder<'d'>);
	g_order.clear();
	const BT::TSlotLists lists = BT::GatherSlotsLayouts(3, registry);
	EXPECT_EQ(g_order, "dp");
	ASSERT_EQ(lists[BT::SlotsLayoutPostProcess].size(), 2u);
	EXPECT_EQ(lists[BT::SlotsLayoutPostProcess][0].m_visibility, 3) << "the device kind reaches the builders";
	for (uint32_t layout = 0; layout < BT::kSlotsLayoutCount; ++layout)
		if (layout != BT::SlotsLayoutPostProcess) {
			EXPECT_TRUE(lists[layout].empty()) << layout;
		}
}

TEST(SlotsLayouts, TheShaderEnvironmentRegistersItsBuilderWithTheProgram)
{
	const BT::SlotsLayoutRegistry& registry = BT::g_SlotsLayouts;
	bool found = false;
	// This test makes no registering call, so the builder must already have put itself in the
	// global registry.
	for (int32_t i = 0; i < registry.m_count; ++i)
		found |= std::string(registry.m_names[i]) == "ShaderEnv";
	EXPECT_TRUE(found);
	EXPECT_EQ(BT::SlotsLayoutName(0), std::string("MiscGraphics"));
	EXPECT_EQ(BT::SlotsLayoutName(11), std::string("PostProcessCompute"));
	EXPECT_EQ(BT::SlotsLayoutName(12), nullptr);
}

// --- Root signatures ---------------------------------------------------------------

class RootSignatures : public test::DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		// A fatal failure in SetUp skips the test body, so the tests below use m_device without
		// checking it.
		ASSERT_NE(MakeDevice(), nullptr);
	}
	// What the device made of the list; false when it made nothing.
	bool Build(const TSlotList& slots, RootSignatureLayout& out)
	{
		ID3D12RootSignature* signature =
			BT::CreateRootSignature(m_device->m_device, m_device->m_serializeVersionedRootSignature, slots);
		if (!signature)
			return false;
		// Copied before Release, because the layout is looked up through the signature.
		out = *platform::nullgpu::RootSignatureLayoutOf(signature);
		signature->Release();
		return true;
	}
};

// For a root buffer just type, visibility and register are compared; range and count are
// placeholders there.
struct ParameterWant {
	D3D12_ROOT_PARAMETER_TYPE type;
	D3D12_SHADER_VISIBILITY visibility;
	D3D12_DESCRIPTOR_RANGE_TYPE range; // tables
	UINT count;
	UINT shaderRegister;
};

TEST_F(RootSignatures, RecordsBecomeParametersInListOrder)
{
	constexpr auto Table = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
	constexpr auto Pixel = D3D12_SHADER_VISIBILITY_PIXEL;
	const struct Case {
		const char* name;
		TSlotList slots;
		// 1 allows the input-assembler layout, 0 leaves it out. The first record alone decides:
		// {5, 5, 0, 1} in front gives 0, while the same stage in second place, after a vertex
		// record, still gives 1.
		D3D12_ROOT_SIGNATURE_FLAGS flags;
		std::vector<ParameterWant> parameters;
	} cases[] = {
		{"an SRV table of 16 from t0", {{4, 2, 0, 16}}, 1, {{Table, Pixel, D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 16, 0}}},
		{"every table kind and a root buffer",
		 {{0, 1, 4, 1}, {1, 3, 2, 5}, {2, 4, 1, 2}, {3, 5, 7, 9}},
		 1,
		 {{Table, D3D12_SHADER_VISIBILITY_VERTEX, D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 1, 4},
		  {Table, D3D12_SHADER_VISIBILITY_HULL, D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 5, 2},
		  {Table, D3D12_SHADER_VISIBILITY_DOMAIN, D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 2, 1},
		  {D3D12_ROOT_PARAMETER_TYPE_CBV, D3D12_SHADER_VISIBILITY_GEOMETRY, {}, 0, 7}}},
		{"kinds past 5, unknown stages and empty records make nothing",
		 {{0, 5, 0, 1}, {4, 6, 0, 1}, {4, 2, 3, 0}, {6, 2, 0, 1}, {4, 4, 1, 2}},
		 1,
		 {{D3D12_ROOT_PARAMETER_TYPE_CBV, D3D12_SHADER_VISIBILITY_VERTEX, {}, 0, 0},
		  {Table, Pixel, D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 2, 1}}},
		{"a compute layout starts with an all-stages record",
		 {{5, 5, 0, 1}, {4, 2, 0, 1}},
		 0,
		 {{D3D12_ROOT_PARAMETER_TYPE_CBV, D3D12_SHADER_VISIBILITY_ALL, {}, 0, 0},
		  {Table, Pixel, D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0}}},
		{"a vertex record first keeps the input layout", {{0, 5, 0, 1}, {5, 2, 0, 1}}, 1,
		 {{D3D12_ROOT_PARAMETER_TYPE_CBV, D3D12_SHADER_VISIBILITY_VERTEX, {}, 0, 0},
		  {Table, D3D12_SHADER_VISIBILITY_ALL, D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0}}},
		{"an empty list", {}, 1, {}},
	};
	for (const Case& c : cases) {
		RootSignatureLayout layout;
		ASSERT_TRUE(Build(c.slots, layout)) << c.name;
		EXPECT_EQ(layout.m_flags, c.flags) << c.name;
		EXPECT_TRUE(layout.m_samplers.empty()) << c.name;
		// Fatal, since the loop below indexes both lists by the expected size.
		ASSERT_EQ(layout.m_parameters.size(), c.parameters.size()) << c.name;
		for (size_t i = 0; i < c.parameters.size(); ++i) {
			const platform::d3d12::RootParameter& got = layout.m_parameters[i];
			const ParameterWant& want = c.parameters[i];
			EXPECT_EQ(got.m_type, want.type) << c.name << " " << i;
			EXPECT_EQ(got.m_visibility, want.visibility) << c.name << " " << i;
			// A root buffer is not a table, so there is no range to look at.
			if (want.type != Table) {
				EXPECT_EQ(got.m_register, want.shaderRegister) << c.name << " " << i;
				continue;
			}
			ASSERT_EQ(got.m_ranges.size(), 1u) << c.name << " " << i;
			const D3D12_DESCRIPTOR_RANGE& range = got.m_ranges[0];
			EXPECT_EQ(range.RangeType, want.range) << c.name << " " << i;
			EXPECT_EQ(range.NumDescriptors, want.count) << c.name << " " << i;
			EXPECT_EQ(range.BaseShaderRegister, want.shaderRegister) << c.name << " " << i;
			EXPECT_EQ(range.RegisterSpace, 0u);
			EXPECT_EQ(range.OffsetInDescriptorsFromTableStart, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND);
		}
	}
}

TEST_F(RootSignatures, StaticSamplersComeFromTheStandardTable)
{
	RootSignatureLayout layout;
	ASSERT_TRUE(Build({{4, 0, 2, 3}, {0, 0, 0, 9}}, layout));
	EXPECT_TRUE(layout.m_parameters.empty());
	// s2-s4 from entries 0-2, then the vertex record's nine stop at the table's six.
	ASSERT_EQ(layout.m_samplers.size(), 3u + 6u);
	const struct {
		D3D12_FILTER filter;
		D3D12_TEXTURE_ADDRESS_MODE address;
	} entries[] = {
		{D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP},
		{D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_WRAP},
		{D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP},
		{D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_WRAP},
		{D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_CLAMP},
		{D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_WRAP},
	};
	for (size_t i = 0; i < layout.m_samplers.size(); ++i) {
		const D3D12_STATIC_SAMPLER_DESC& s = layout.m_samplers[i];
		// The first three samplers belong to the pixel record, the rest to the vertex record,
		// which starts again at table entry 0. Sampler 7 is thus entry 4 at s4, while sampler 1 is
		// entry 1 at s3.
		const size_t entry = i < 3 ? i : i - 3;
		EXPECT_EQ(s.ShaderRegister, i < 3 ? 2 + i : entry) << i;
		EXPECT_EQ(s.ShaderVisibility, i < 3 ? D3D12_SHADER_VISIBILITY_PIXEL : D3D12_SHADER_VISIBILITY_VERTEX) << i;
		EXPECT_EQ(s.Filter, entries[entry].filter) << i;
		EXPECT_EQ(s.AddressU, entries[entry].address) << i;
		EXPECT_EQ(s.AddressV, entries[entry].address) << i;
		EXPECT_EQ(s.AddressW, entries[entry].address) << i;
		EXPECT_EQ(s.ComparisonFunc, D3D12_COMPARISON_FUNC_NEVER) << i;
		EXPECT_EQ(s.MaxAnisotropy, 1u) << i;
		EXPECT_EQ(s.MipLODBias, 0.0f) << i;
		EXPECT_EQ(s.MinLOD, 0.0f) << i;
		EXPECT_EQ(s.MaxLOD, 15.0f) << i;
		EXPECT_EQ(s.BorderColor, D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK) << i;
		EXPECT_EQ(s.RegisterSpace, 0u) << i;
	}
}

TEST_F(RootSignatures, AFailureToBuildGivesNullAndLeavesNothingBehind)
{
	// The fixture's device keeps objects alive, so the baseline is its count and not zero.
	const int64_t before = platform::nullgpu::LiveObjects();
	for (const char* operation : {"SerializeVersionedRootSignature", "CreateRootSignature"}) {
		platform::nullgpu::FailNext(operation);
		EXPECT_EQ(BT::CreateRootSignature(m_device->m_device, m_device->m_serializeVersionedRootSignature,
										  {{4, 2, 0, 1}}),
				  nullptr)
			<< operation;
		EXPECT_EQ(platform::nullgpu::LiveObjects(), before) << operation << ": blobs released";
	}
}

TEST_F(RootSignatures, TheDeviceMakesOneForEachLayout)
{
	const BT::TSlotLists layouts = BT::GatherSlotsLayouts(BT::DeviceKindD3D12);
	for (uint32_t i = 0; i < BT::kSlotsLayoutCount; ++i) {
		const RootSignatureLayout* made = platform::nullgpu::RootSignatureLayoutOf(m_device->m_rootSignatures[i]);
		ASSERT_NE(made, nullptr) << i;
		RootSignatureLayout expected;
		ASSERT_TRUE(Build(layouts[i], expected));
		EXPECT_EQ(made->m_parameters.size(), expected.m_parameters.size()) << i;
		EXPECT_EQ(made->m_samplers.size(), expected.m_samplers.size()) << i;
		EXPECT_EQ(made->m_flags, expected.m_flags) << i;
	}
	// Layout 1 is MiscCompute. Its five D3D12 records are one root buffer, three tables and one
	// sampler record with a count of 4, hence 4 parameters and 4 samplers; starting with an
	// all-stages record gives flags 0.
	const RootSignatureLayout* compute = platform::nullgpu::RootSignatureLayoutOf(m_device->m_rootSignatures[1]);
	EXPECT_EQ(compute->m_flags, 0u);
	EXPECT_EQ(compute->m_parameters.size(), 4u);
	EXPECT_EQ(compute->m_samplers.size(), 4u);
}

// --- '.slots' files ----------------------------------------------------------------

class SlotsFiles : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "slots", new FS::CWinFS(m_folder.Path().c_str())), nullptr);
		// Made in advance so that Written can iterate the folder even when a save writes nothing;
		// directory_iterator throws on a missing path.
		std::filesystem::create_directories(m_folder / "out");
		VEX::RegisterLuaModules(L);
	}

	std::set<std::string> Written() const
	{
		std::set<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(m_folder / "out"))
			names.insert(entry.path().filename().string());
		return names;
	}
	// Tells a file left alone from one replaced, as the tests expect a rewritten file to have a
	// new inode. A missing file gives 0.
	ino_t Inode(const std::string& name) const
	{
		struct stat st;
		return stat((m_folder / name).c_str(), &st) == 0 ? st.st_ino : 0;
	}

	test::TempFolder m_folder;
	lua_State* L = test::MainLuaState();
	test::LogCapture m_log;
};

// Takes a list instead of a string literal because the contents include zero bytes, which would
// end a C string.
std::string Bytes(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(SlotsFiles, EveryLayoutOfEveryDeviceKindGetsAFile)
{
	EXPECT_EQ(test::RunIn(L, "local ok, err = SaveSlotsLayouts('out/') check(ok == true and err == nil)"), "");
	std::set<std::string> expected;
	for (uint32_t kind = 0; kind < BT::kDeviceKindCount; ++kind)
		for (uint32_t layout = 0; layout < BT::kSlotsLayoutCount; ++layout)
			expected.insert(std::string(BT::DeviceKindName(kind)) + BT::SlotsLayoutName(layout) + ".slots");
	// 5 device kinds times 12 layouts.
	EXPECT_EQ(Written().size(), 60u);
	EXPECT_EQ(Written(), expected);
	EXPECT_TRUE(expected.count("NVNPostProcessCompute.slots"));

	const std::string header = Bytes({'T', 'O', 'L', 'S', 0, 0, 1, 0});
	// After the 8 header bytes come the record count, lowest byte first, and four bytes per
	// record: 5 records here, so 8 + 4 + 20 = 32 bytes. The billboard file below shows that
	// records with count 0 are saved too, although they add nothing to a root signature.
	EXPECT_EQ(m_folder.Get("out/d3d12MiscCompute.slots"),
			  header + Bytes({5, 0, 0, 0, 5, 5, 0, 1, 5, 2, 0, 8, 5, 3, 0, 16, 5, 4, 1, 3, 5, 0, 0, 4}));
	// Differs from the D3D12 file only in the UAV record, 8 descriptors instead of 16, so the kind
	// reaches the builders during a save.
	EXPECT_EQ(m_folder.Get("out/d3d11MiscCompute.slots"),
			  header + Bytes({5, 0, 0, 0, 5, 5, 0, 1, 5, 2, 0, 8, 5, 3, 0, 8, 5, 4, 1, 3, 5, 0, 0, 4}));
	EXPECT_EQ(m_folder.Get("out/agcBillboardObject.slots"),
			  header + Bytes({12, 0, 0, 0, 0, 5, 0, 1, 4, 5, 0, 1, 4, 2, 0, 0, 4, 1, 0, 0, 4, 1, 6, 0, 0, 2, 0, 1,
							  4, 2, 0, 6, 4, 2, 0, 0, 0, 0, 0, 0, 4, 0, 0, 6, 0, 4, 1, 2, 4, 4, 1, 2}))
		<< "the billboards' layout, the same for every device kind";
}

TEST_F(SlotsFiles, OnlyChangedFilesAreWrittenAgain)
{
	ASSERT_EQ(test::RunIn(L, "check(SaveSlotsLayouts('out/'))"), "");
	const ino_t same = Inode("out/gnmForwardObject.slots");
	const std::string kept = m_folder.Get("out/d3d12DeferredObject.slots");
	m_folder.Put("out/d3d12DeferredObject.slots", "damaged");
	// Read after the damage, so the later comparison is against the damaged file and not the one
	// first saved.
	const ino_t damaged = Inode("out/d3d12DeferredObject.slots");
	ASSERT_EQ(test::RunIn(L, "check(SaveSlotsLayouts('out/'))"), "");
	EXPECT_EQ(Inode("out/gnmForwardObject.slots"), same) << "an unchanged file is left alone";
	EXPECT_NE(Inode("out/d3d12DeferredObject.slots"), damaged);
	EXPECT_EQ(m_folder.Get("out/d3d12DeferredObject.slots"), kept);
}

TEST_F(SlotsFiles, TheFirstFileThatFailsEndsTheSave)
{
	// The second file's name is taken by a folder.
	std::filesystem::create_directories(m_folder / "out/d3d12MiscCompute.slots");
	EXPECT_EQ(test::RunIn(L, "local ok, err = SaveSlotsLayouts('out/')\n"
							 "check(ok == nil and type(err) == 'string' and err ~= '', tostring(err))"),
			  "");
	// Written lists the blocking folder by name as well. Only the first layout's file was saved
	// before it, and nothing after it was tried.
	EXPECT_EQ(Written(), (std::set<std::string>{"d3d12MiscGraphics.slots", "d3d12MiscCompute.slots"}));
}

TEST_F(SlotsFiles, ABadPrefixIsReportedAndAnswersNil)
{
	// Drops what setup may have logged, so the search below sees only this test's messages.
	m_log.Take();
	// select('#', ...) counts the results, which tells one explicit nil from no result at all. The
	// function runs twice here, once for the count and once for the value.
	EXPECT_EQ(test::RunIn(L, "local n, r = select('#', SaveSlotsLayouts()), SaveSlotsLayouts()\n"
							 "check(n == 1 and r == nil)"),
			  "");
	EXPECT_NE(m_log.TakeLines().find("BT::l_SaveSlotsLayouts: Invalid Number of Arguments"), std::string::npos);
	EXPECT_EQ(test::RunIn(L, "check(SaveSlotsLayouts({}) == nil)"), "");
	EXPECT_NE(m_log.TakeLines().find("BT::l_SaveSlotsLayouts: Expected string"), std::string::npos);
	// Neither bad call may get as far as creating a file.
	EXPECT_TRUE(Written().empty());
}

} // namespace
