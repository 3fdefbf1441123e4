/*
 * Draws the frame's debug geometry over the main view's colour and depth targets. Static
 * initialisation installs RecordDebugGeometry as a frame hook; each call lends a new graphics pass
 * to one shared immediate buffer, lets the delayed renderer and the debug renderables draw into
 * it, then queues the uploads and the pass. The used chunks go to the submission graph for later
 * deletion.
 */
#include "BT/debug/btDebugGeometry.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "BT/debug/btDebugRenderables.h"
#include "BT/debug/btDelayedRenderer.h"
#include "BT/debug/btImmBuffer.h"
#include "BT/device/reDeferredObject.h"
#include "BT/device/reRenderDevice.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"

namespace BT {

namespace {

// A frame's chunk buffers and their upload passes, freed by the graph once
// no frame in flight reads them.
class RetiredImmChunks final : public DeferredObject {
public:
	std::vector<ImmBuffer::Retired> m_chunks;
};

// The lambda runs for its side effect; the bool only gives it a place in static initialisation.
const bool s_debugGeometryHooked = [] {
	g_FrameFeatures.m_recordDebugGeometry = RecordDebugGeometry;
	return true;
}();

} // namespace

ImmBuffer& DebugGeometryBuffer()
{
	static ImmBuffer imm;
	return imm;
}

void RecordDebugGeometry(TSubmissionQueue& queue)
{
	RenderEngine* engine = g_RenderEngine.load();
	TSubmissionGraph* graph = queue.m_graph;
	if (!graph)
		if (RenderDevice* device = g_RenderDevice.load())
			graph = device->m_graph.get();
	if (!engine || !engine->m_mainView || !engine->m_screen || !engine->m_depth || !graph)
		return;

	MOR::RCPtr<TRenderPass> made(graph->CreateGraphicsPass());
	auto* pass = static_cast<TGraphicsPass*>(made.get());
	if (!pass)
		return;
	pass->BeginMarker("Debug geometry");
	pass->SetRootSignature(SlotsLayoutMiscGraphics);
	TDepthStencilViewDesc depth;
	depth.m_resource = engine->m_depth;
	TRenderTargetBinding colour;
	colour.m_resource = engine->m_screen;
	pass->SetTargets(pass->AddDepthStencil(depth), pass->AddRenderTargets(&colour, 1));
	const int32_t* rect = engine->m_mainView->viewRect;
	pass->SetViewport({rect[0], rect[1], rect[2], rect[3], rect[4], rect[5]}, 0.0f, 1.0f);

	ImmBuffer& imm = DebugGeometryBuffer();
	// The static buffer shares ownership of the pass while drawing, so the reset below is needed
	// to let go of it.
	imm.m_pass = made;
	{
		std::lock_guard lock(DelayedRenderer::Lock());
		DelayedRenderer::Instance().Draw(imm);
	}
	DrawDebugRenderables(imm);
	imm.m_pass.reset();
	pass->EndMarker();

	auto retired = std::make_unique<RetiredImmChunks>();
	// Flushed before the pass is queued, so the uploads precede the draws that read them.
	retired->m_chunks = imm.FlushUploads(queue);
	if (retired->m_chunks.empty())
		return; // nothing was drawn
	queue.AddPass(std::move(made));
	// Stamped before the hand-over, since release() gives the graph ownership.
	retired->m_lastUsedFrame = graph->CollectingFrameNumber();
	graph->DeferDelete(retired.release());
}

} // namespace BT
