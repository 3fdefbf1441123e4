// The render device's script functions and constants.
#include <gtest/gtest.h>

#include <string>

#include "BT/device/reRenderDevice-d3d12.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/core/appRegistry.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "testSupport.h"
#include "tests/MOR/fs/fsTestSupport.h"

namespace {

// Runs Lua snippets against the render device's script functions. The modules are registered in
// SetUp while no device exists, so a test chooses when, or whether, to make one. File systems are
// unmounted before and after, so that a mount of one test is not seen by the next.
class RenderDeviceScript : public test::DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		FS::UnmountAll();
		VEX::RegisterLuaModules(L);
	}
	void TearDown() override
	{
		FS::UnmountAll();
		DeviceTest::TearDown();
	}
	// Gives an empty string when the snippet ran through, so the tests compare with "" and a
	// failed check shows its text.
	std::string Run(const std::string& code) { return test::RunIn(L, code.c_str()); }

	lua_State* L = test::MainLuaState();
	test::LogCapture m_log;
};

TEST_F(RenderDeviceScript, TheConstantsComeWithTheModuleNotWithTheDevice)
{
	// Makes sure that the constants below cannot have come from a device.
	ASSERT_EQ(BT::g_RenderDevice.load(), nullptr);
	// The count of 27 guards the list itself against a lost name. Dividing with // 1 and comparing
	// checks that each constant is a whole number.
	EXPECT_EQ(Run("local names = { 'ShaderModelGLSL410', 'ShaderModelGLSL450', 'ShaderModelHLSL5_0',\n"
				  "  'ShaderModelHLSL5_1', 'ShaderModelHLSL6_0', 'ShaderModelPSSL', 'GFXResourceFlagNone',\n"
				  "  'GFXResourceFlagPersistent', 'GFXResourceFlagGenerateMips', 'GFXResourceFlagUsageRTV',\n"
				  "  'GFXResourceFlagUsageDSV', 'GFXResourceFlagUsageSRV', 'GFXResourceFlagUsageUAV',\n"
				  "  'GFXResourceFlagUsageCBV', 'GFXResourceFlagUsageVBV', 'GFXResourceFlagUsageIBV',\n"
				  "  'GFXResourceFlagUsagePresent', 'GFXResourceFlagUsageCPURead', 'GFXResourceFlagUsageCPUWrite',\n"
				  "  'ptTriangleList', 'ptTriangleStrip', 'ptLineList', 'ptLineStrip', 'ptPointList',\n"
				  "  'cullModeNone', 'cullModeBack', 'cullModeFront' }\n"
				  "check(#names == 27)\n"
				  "for _, name in ipairs(names) do check(type(const[name]) == 'number' and const[name] // 1 == const[name], name) end\n"
				  "check(const.ptPointList == 4 and const.cullModeFront == 2 and const.cullModeBack == 1)\n"
				  "check(const.ShaderModelHLSL6_0 == 4 and const.ShaderModelPSSL == 5)\n"
				  "check(const.GFXResourceFlagUsagePresent == 512 and const.GFXResourceFlagUsageCPUWrite == 2048)\n"),
			  "");
}

TEST_F(RenderDeviceScript, TheGettersReadTheCurrentDeviceAndAnswerNilWithoutOne)
{
	const char* const getters[] = {"GetGpuDescription",       "GetGpuDriverVersion",
								   "GetGpuDriverPackageVersion", "GetSupportedShaderModel",
								   "GetSupportedShaderFloat16", "GetMainRenderTargetFormat",
								   "GetMainDepthBufferFormat", "GetBackBufferFormat"};
	// A function that returns nothing also reads as nil, so select('#') counts the results as
	// well: n must be 1 and v nil. Each getter is therefore called twice.
	for (const char* getter : getters)
		EXPECT_EQ(Run(std::string("local n, v = select('#', ") + getter + "()), " + getter +
					  "()\ncheck(n == 1 and v == nil)"),
				  "")
			<< getter;

	ASSERT_NE(MakeDevice(), nullptr);
	// Shader model 4 is const.ShaderModelHLSL6_0, as checked in the test above. The null adapter
	// has no driver versions, which reads as 'N/A' and not as nil.
	EXPECT_EQ(Run("check(GetMainRenderTargetFormat() == 61 and GetMainDepthBufferFormat() == 58)\n"
				  "check(GetBackBufferFormat() == 56 and GetSupportedShaderModel() == 4)\n"
				  "check(GetSupportedShaderFloat16() == true)\n"
				  "check(GetGpuDriverVersion() == 'N/A' and GetGpuDriverPackageVersion() == 'N/A')"),
			  "");
	// Passed as a global instead of being pasted into the code, so that quotes or backslashes in
	// the description need no escaping. The snippet sets it back to nil.
	lua_pushstring(L, m_device->m_gpuDescription.c_str());
	lua_setglobal(L, "expectedDescription");
	EXPECT_EQ(Run("check(GetGpuDescription() == expectedDescription) expectedDescription = nil"), "");

	platform::nullgpu::FakeAdapter noOptions;
	// When the options query fails, the getter must answer false and not nil, since a device does
	// exist.
	noOptions.m_optionsQueryFails = true;
	UseAdapter(noOptions);
	ASSERT_NE(MakeDevice(), nullptr);
	EXPECT_EQ(Run("check(GetSupportedShaderFloat16() == false)"), "");
}

TEST_F(RenderDeviceScript, SuballocatorDumpsGoByTheirExactNames)
{
	test::TempFolder folder;
	ASSERT_EQ(FS::Mount("dump:/", FS::mfWrite, "dump", new FS::CWinFS(folder.Path().c_str())), nullptr);
	ASSERT_NE(MakeDevice(), nullptr);
	// A slice in each, so that the dumps list a block.
	BT::GFXResourceDesc vertices;
	// This is a vertex buffer, so the slice lies in the vertex suballocator and the index dump is
	// expected to have an empty event list.
	vertices.Init(BT::kResourceBuffer);
	vertices.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageVBV;
	vertices.m_extent[0] = 4096;
	vertices.m_extent[1] = 16;
	// Has to stay referenced until the dumps are written; releasing it would free the slice they
	// list.
	MOR::RCPtr<BT::GFXResource> slice = m_device->CreateResource(vertices);
	ASSERT_NE(slice, nullptr);

	// The doubled backslash reaches Lua as the escape \0, giving a name of seven bytes. A
	// comparison that stopped at the zero byte would take it for 'vertex' and write nul.json.
	// Unknown names raise no error; they just write no file.
	EXPECT_EQ(Run("DumpD3D12SuballocatorToJson('vertex', 'dump:/vertex.json')\n"
				  "DumpD3D12SuballocatorToJson('index', 'dump:/index.json')\n"
				  "DumpD3D12SuballocatorToJson('Vertex', 'dump:/Vertex.json')\n"
				  "DumpD3D12SuballocatorToJson('vertex\\0', 'dump:/nul.json')\n"
				  "check(select('#', DumpD3D12SuballocatorToJson('vertex', 'dump:/again.json')) == 0)"),
			  "");
	// Nothing is allocated between the scripted dump and this one, so the two files must be
	// identical.
	m_device->m_vertexSuballocator->DumpToJson("dump:/direct.json");
	EXPECT_EQ(folder.Get("vertex.json"), folder.Get("direct.json"));
	EXPECT_NE(folder.Get("vertex.json").find("\"cat\":\"alloc\""), std::string::npos);
	EXPECT_EQ(folder.Get("index.json"), "{ \n \"traceEvents\":[] }");
	EXPECT_FALSE(folder.Has("Vertex.json"));
	EXPECT_FALSE(folder.Has("nul.json")) << "names are compared with their length";

	// Drops earlier log lines, so that the searches below find messages of the faulty calls alone.
	m_log.Take();
	// Bad arguments are logged and do not raise a Lua error, so the snippet still ends normally.
	EXPECT_EQ(Run("DumpD3D12SuballocatorToJson('vertex')"), "");
	EXPECT_NE(m_log.TakeLines().find("BT::l_DumpSuballocatorToJson: Invalid Number of Arguments"), std::string::npos);
	EXPECT_EQ(Run("DumpD3D12SuballocatorToJson('vertex', {})"), "");
	EXPECT_NE(m_log.TakeLines().find("BT::l_DumpSuballocatorToJson: Expected string"), std::string::npos);
}

} // namespace
