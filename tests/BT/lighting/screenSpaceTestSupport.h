// A null-GPU render engine for the screen-space effect tests: a shader cache
// that makes handles without programs, a "#screen" of a chosen size with the
// view rectangle over it, and the programs recorded passes set.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "BT/device/reRenderPass.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "MOR/core/appConfig.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"

namespace test {

inline VEX::LuaInt& IntVar(const char* name)
{
	return *static_cast<VEX::LuaInt*>(VEX::FindLuaVar(name));
}
inline VEX::LuaFloat& FloatVar(const char* name)
{
	return *static_cast<VEX::LuaFloat*>(VEX::FindLuaVar(name));
}

// Resolves every program and keeps the handles in the order passes set them.
struct ProgramLog final : BT::IProgramResolver {
	const BT::TPipelineFields* ResolveProgram(BT::ProgramHandle* handle, uint64_t) override
	{
		m_handles.push_back(handle);
		return &m_fields;
	}
	BT::TPipelineFields m_fields;
	std::vector<BT::ProgramHandle*> m_handles;
};

class ScreenSpaceTest : public FrameDeviceTest {
protected:
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		if (HasFatalFailure())
			return;
		m_cache = std::make_unique<BT::ShaderCache>([]() -> BT::ShaderProgram* { return nullptr; });
		m_device->SetShaderCache(m_cache.get());
		m_graph->m_programResolver = &m_programs;
	}
	void TearDown() override
	{
		m_queue.m_items.clear();
		if (m_device)
			m_device->SetShaderCache(nullptr);
		m_cache.reset();
		FrameDeviceTest::TearDown();
	}
	// "#screen" of the size in the format, with the view over all of it.
	void UseScreen(uint32_t width, uint32_t height, MOR::EDataFormat format = MOR::fmt_float16_c4)
	{
		m_engine->m_screen = Texture(format, BT::GFXResourceFlagUsageRTV, width, height);
		SetViewRect(0, 0, int32_t(width), int32_t(height));
	}
	// The variant words of the shader's programs set since the log was last
	// cleared, in recording order (null programs are not logged).
	std::vector<uint64_t> LoggedVariants(const char* shader, int word = 0) const
	{
		std::vector<uint64_t> variants;
		for (BT::ProgramHandle* handle : m_programs.m_handles)
			if (handle->key.name == MOR::StrID(shader))
				variants.push_back(handle->key.flags[word]);
		return variants;
	}

	std::unique_ptr<BT::ShaderCache> m_cache;
	ProgramLog m_programs;
};

} // namespace test
