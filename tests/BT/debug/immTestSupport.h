// An immediate geometry buffer over the null GPU, and readers of the draws
// it recorded, for the tests of the buffer, the debug shapes and the debug
// geometry pass.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BT/debug/btDelayedRenderer.h"
#include "BT/debug/btImmBuffer.h"
#include "BT/device/reCommandRecorder-d3d12.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"

namespace test {

// One recorded draw with the vertex buffer bound for it.
struct ImmDraw {
	uint32_t m_vertices = 0;
	uint32_t m_stride = 0;
	uint32_t m_offset = 0;
	BT::GFXResource* m_buffer = nullptr;
};

inline std::vector<ImmDraw> ImmDrawsOf(const BT::TRenderPass* pass)
{
	std::vector<ImmDraw> draws;
	const auto* graphics = dynamic_cast<const BT::D3D12GraphicsPass*>(pass);
	if (!graphics)
		return draws;
	ImmDraw bound;
	for (const BT::TCommand& command : graphics->m_commands.m_commands) {
		if (command.m_kind == BT::CommandSetVertexBuffer) {
			bound.m_stride = command.m_vertexBuffer.m_stride;
			bound.m_offset = command.m_vertexBuffer.m_offset;
			bound.m_buffer = command.m_vertexBuffer.m_resource;
		} else if (command.m_kind == BT::CommandDraw) {
			bound.m_vertices = command.m_values[0];
			draws.push_back(bound);
		}
	}
	return draws;
}

inline std::vector<ImmDraw> ImmDraws(const BT::ImmBuffer& imm) { return ImmDrawsOf(imm.m_pass.get()); }

// The colour word of each of count vertices of the stride.
inline std::vector<uint32_t> ImmColours(const void* vertices, size_t count, size_t stride)
{
	std::vector<uint32_t> colours(count);
	for (size_t i = 0; i < count; ++i)
		std::memcpy(&colours[i], static_cast<const uint8_t*>(vertices) + i * stride + 12, 4);
	return colours;
}

// An upscaler that is present and does nothing, for the variant bit.
class FakeImmUpscaler final : public BT::TemporalUpscaler {
public:
	FakeImmUpscaler() : m_saved(BT::g_TemporalUpscaler) { BT::g_TemporalUpscaler = this; }
	~FakeImmUpscaler() override { BT::g_TemporalUpscaler = m_saved; }
	void Dispatch(BT::TSubmissionRecorder*, const uint8_t*, const BT::TemporalDispatchParams&) override {}

private:
	BT::TemporalUpscaler* m_saved;
};

// The buffer and an empty delayed renderer on the fixture's engine.
class ImmTest : public FrameDeviceTest {
protected:
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		ClearDelayedEntries();
	}
	void TearDown() override
	{
		ClearDelayedEntries();
		ReleaseImm(m_imm);
		FrameDeviceTest::TearDown();
	}

	static void ClearDelayedEntries()
	{
		std::lock_guard lock(BT::DelayedRenderer::Lock());
		BT::DelayedRenderer::Instance().m_entries.clear();
	}
	// Lets go of every GPU object the buffer holds, before the device goes.
	static void ReleaseImm(BT::ImmBuffer& imm)
	{
		imm.m_pass.reset();
		imm.m_texture.reset();
		imm.m_retired.clear();
		imm.m_vertexChunk = {};
		imm.m_constChunk = {};
	}
	std::vector<ImmDraw> Draws() const { return ImmDraws(m_imm); }

	BT::ImmBuffer m_imm;
};

} // namespace test
