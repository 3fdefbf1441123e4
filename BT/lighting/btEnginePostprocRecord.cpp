// The frame's recording of the built graph: which stages run, which texture of
// a double-buffered register each reads and writes, and the passes of the
// shader stages.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/resources/reTexture.h"
#include "BT/shaders/btShaderProgram.h"

namespace BT {

namespace {

// Record turns the active stages into custom, compute or graphics passes, in stage order. It
// settles the predicate mask, counts the flipping writes ahead of time to choose the starting
// texture of double-buffered registers, then walks the stages again to resolve registers and add
// passes, and finally restores the registers. Write counters and register flags are shared by
// these walks, so both must see the same active stages. Shader constants go through one staging
// buffer, refilled for each shader stage. The result tells whether a stage that writes the back
// buffer was recorded.
inline constexpr uint32_t kPostStagingBytes = 65536;

// The size in bytes of the program's first constant buffer; 0 without one.
uint32_t PostprocConstantBufferSize(const ShaderProgram* program)
{
	// The cast is unchecked, so the program must be a D3D12ShaderProgram.
	const auto* d3d = static_cast<const D3D12ShaderProgram*>(program);
	for (const ProgramBinding& binding : d3d->bindings)
		if (binding.kind == kBindConstantBuffer)
			return GetTypeSize(d3d->types, binding.layout);
	return 0;
}

} // namespace

// The handle owns the new data through its listener, replacing an earlier listener; the returned
// pointer is borrowed. If the program is already loaded, its constant layout is read at once.
// Record calls this with the shader cache's lock held.
PostShaderData* AttachPostShaderData(ProgramHandle* handle)
{
	auto* data = new PostShaderData();
	handle->listener.reset(data);
	if (!handle->pending.load(std::memory_order_acquire) && handle->program.load())
		data->ReadConstantLayout(handle);
	return data;
}

namespace PostProcess {

bool Record(TSubmissionQueue& queue)
{
	Graph& graph = GetGraph();
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine || !engine->m_postProcessEnabled || graph.m_stages.empty() || graph.m_registers.empty() ||
		!queue.m_graph)
		return false;
	const int32_t renderWidth = std::max(engine->m_renderWidth, 1);
	const int32_t renderHeight = std::max(engine->m_renderHeight, 1);
	TBox view;
	if (engine->m_mainView) {
		const int32_t* rect = engine->m_mainView->viewRect;
		view = {rect[0], rect[1], rect[2], rect[3], rect[4], rect[5]};
	}
	// The share of the render size that the view covers, used below to scale stage outputs. A 960
	// wide view at a render width of 1920 gives 0.5. The render size is at least 1, which rules
	// out a division by zero.
	const float fx = float(std::max(0, view.m_right - view.m_left)) / float(renderWidth);
	const float fy = float(std::max(0, view.m_bottom - view.m_top)) / float(renderHeight);

	const int32_t presented = engine->m_presentedFrames.load();
	// The mask is evaluated once per presented frame, so further calls within the same frame run
	// the same set of stages.
	if (presented != graph.m_lastPresentedFrame) {
		graph.m_lastPresentedFrame = presented;
		graph.m_activeMask = FilterPredicates(ActivePredicateWord(), engine->m_presentedGameTime);
	}
	const uint32_t active = graph.m_activeMask;
	// A stage without a predicate mask is active in any case; otherwise one shared bit is enough.
	auto isActive = [active](const Stage& stage) { return !stage.m_predicateMask || (stage.m_predicateMask & active); };

	// A dry run that only counts flips. Bit k + 1 of the stage flags marks output k as flipping,
	// so output 0 uses mask 2 and output 2 uses mask 8.
	for (const Stage& stage : graph.m_stages) {
		if (!isActive(stage))
			continue;
		for (int32_t k = 0; k < kMaxStageOutputs; ++k)
			if (stage.m_outputs[k] >= 0 && (stage.m_flags >> (k + 1) & 1))
				++graph.m_registers[size_t(stage.m_outputs[k])].m_writeCounter;
	}
	for (Register& reg : graph.m_registers) {
		if (!(reg.m_registerFlags & rfFlipworty))
			continue;
		// With an odd number of flips the last write would land on the other texture of the pair.
		// Exchanging the two beforehand makes it end where an even number would. This applies to
		// registers flagged rfExternalFinal but not rfExternal, and rfSwapped records that the
		// exchange must be undone.
		if ((reg.m_registerFlags & (rfExternal | rfExternalFinal)) == rfExternalFinal && (reg.m_writeCounter & 1)) {
			std::swap(reg.m_resource, reg.m_flipResource);
			reg.m_registerFlags |= rfSwapped;
		}
		// The recording walk counts again from zero, in step with the textures it picks.
		reg.m_writeCounter = 0;
	}

	const int32_t backBuffer = graph.FindRegister(MOR::StrID("#BackBuffer"));
	bool wroteBackBuffer = false;
	ShaderCache* cache = engine->m_device ? engine->m_device->m_shaderCache : nullptr;
	if (!cache)
		if (RenderDevice* device = g_RenderDevice.load())
			cache = device->m_shaderCache;
	graph.m_staging.resize(kPostStagingBytes);
	ProgramHandle* previous = nullptr;
	PostShaderData* data = nullptr;

	for (const Stage& stage : graph.m_stages) {
		if (!isActive(stage))
			continue;
		const bool compute = stage.m_dispatchX > 0 && stage.m_dispatchY > 0;
		TTextureViewDesc inputs[kMaxStageInputs];
		TRenderTargetBinding targets[kMaxStageOutputs];
		TUAVViewDesc uavs[kMaxStageOutputs];
		uint32_t inputCount = 0, outputCount = 0;
		bool writesBackBuffer = false;
		// Inputs are resolved before the outputs advance their counters, so a stage that reads and
		// writes one register picks its input from the state before its own write.
		for (int32_t k = 0; k < kMaxStageInputs; ++k) {
			if (stage.m_inputs[k] < 0)
				continue;
			Register& reg = graph.m_registers[size_t(stage.m_inputs[k])];
			MOR::RCPtr<GFXResource> resource;
			if (reg.m_registerFlags & rfTexture) {
				if (const auto* texture = dynamic_cast<const TTexture*>(reg.m_texture.Get()))
					resource = texture->GetGPUTexture();
			} else {
				resource = MOR::RCPtr<GFXResource>(reg.Current());
			}
			// Mips are made on the first read after a write: the flag set here stops later readers
			// from repeating the work, and the output loop clears it.
			if (resource && (reg.m_resourceFlags & GFXResourceFlagGenerateMips) && !(reg.m_registerFlags & rfMipsGenerated)) {
				reg.m_registerFlags |= rfMipsGenerated;
				MOR::RCPtr<TRenderPass> mips = queue.CreateMipGenPass(resource.get());
				if (mips)
					queue.AddPass(std::move(mips));
			}
			inputs[k] = TTextureViewDesc(resource, EDataFormat(stage.m_inputFormats[k]));
			// The count is the highest used index plus one, not the number of inputs. With inputs
			// 0 and 2 it is 3, and index 1 keeps a default view so that shader registers do not
			// shift.
			inputCount = uint32_t(k) + 1;
		}
		for (int32_t k = 0; k < kMaxStageOutputs; ++k) {
			if (stage.m_outputs[k] < 0)
				continue;
			Register& reg = graph.m_registers[size_t(stage.m_outputs[k])];
			// The counter must move before Current() is asked, so that the write goes to the
			// flipped texture. It also moves for stages skipped further down, which keeps it in
			// line with the dry run.
			if (stage.m_flags >> (k + 1) & 1)
				++reg.m_writeCounter;
			MOR::RCPtr<GFXResource> resource(reg.Current());
			if (compute) {
				uavs[k] = TUAVViewDesc(resource, EDataFormat(stage.m_outputFormats[k]), 0);
			} else {
				targets[k].m_resource = resource;
				targets[k].m_format = stage.m_outputFormats[k];
			}
			reg.m_registerFlags &= ~uint32_t(rfMipsGenerated);
			outputCount = uint32_t(k) + 1;
			writesBackBuffer |= stage.m_outputs[k] == backBuffer;
		}
		// A custom stage ends here whatever the result, and never falls through to the shader
		// path.
		if (!stage.m_custom.IsEmpty()) {
			CustomPassViews views;
			views.stage = &stage;
			for (uint32_t k = 0; k < inputCount; ++k)
				views.inputs[k] = inputs[k].m_resource;
			for (uint32_t k = 0; k < outputCount; ++k)
				views.outputs[k] = compute ? uavs[k].m_resource : targets[k].m_resource;
			views.inputCount = inputCount;
			views.outputCount = outputCount;
			// A built-in pass writing the back buffer counts as a stage that drew it.
			if (RecordCustomPass(queue, views, engine->m_mainView ? engine->m_mainView->scene.get() : nullptr))
				wroteBackBuffer |= writesBackBuffer;
			continue;
		}
		if (!stage.m_program || !cache)
			continue;

		ProgramHandle* handle = stage.m_program;
		// Consecutive stages with the same program reuse the data pointer, and the lock is taken
		// only when the handle changes.
		if (handle != previous) {
			previous = handle;
			std::unique_lock lock(cache->lock);
			data = dynamic_cast<PostShaderData*>(handle->listener.get());
			if (!data)
				data = AttachPostShaderData(handle);
		}
		const ShaderProgram* program = cache->ResolveProgram(handle);
		if (!program)
			continue;
		uint32_t size = PostprocConstantBufferSize(program);

		// Output 0 sets the stage's size. Without it, width and height stay 0.
		uint32_t width = 0, height = 0;
		if (const GFXResource* reference = compute ? uavs[0].m_resource.get() : targets[0].m_resource.get())
			DescSize(reference->m_desc, width, height);
		const float w = float(width), h = float(height);
		int32_t wr = int32_t(w), hr = int32_t(h);
		// Scales the output size by the view's share and rounds to nearest: 961 * 0.5 + 0.5 gives
		// 481. Stages flagged sfFullResolution keep the whole output.
		if (!(stage.m_flags & sfFullResolution)) {
			wr = int32_t(w * fx + 0.5f);
			hr = int32_t(h * fy + 0.5f);
		}
		TBox box = view;
		box.m_right = wr;
		box.m_bottom = hr;

		ConstantInputs in;
		in.stage = &stage;
		in.data = data;
		in.w = w, in.h = h, in.fx = fx, in.fy = fy;
		in.box = box;
		in.input0 = inputs[0].m_resource.get();
		in.output0 = stage.m_outputs[0] >= 0 ? &graph.m_registers[size_t(stage.m_outputs[0])] : nullptr;
		in.sceneTime = engine->m_presentedGameTime;
		size = std::min(size, kPostStagingBytes);
		// Clears what the previous stage left, so constants that are not composed read as zero.
		std::fill_n(graph.m_staging.begin(), size, uint8_t(0));
		if (size > 0)
			ComposeConstants(in, graph.m_staging.data(), size);
		size = std::min(size, kPostStagingBytes);

		if (compute) {
			MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateComputePass(kQueueGraphics));
			auto* pass = static_cast<TComputePass*>(made.get());
			if (!pass)
				continue;
			pass->BeginMarker(stage.m_name.Text());
			pass->SetRootSignature(SlotsLayoutPostProcessCompute);
			pass->SetProgram(handle);
			if (size > 0)
				pass->SetRootConstantBuffer(
					0, TSubresourceBinding(queue.UploadBuffer(graph.m_staging.data(), size, kQueueGraphics), 0, 0));
			if (inputCount)
				pass->SetTable(TableShaderResources, 1, pass->AddShaderResourceViews(inputs, inputCount));
			if (outputCount)
				pass->SetTable(TableUnorderedAccess, 2, pass->AddUnorderedAccessViews(uavs, outputCount));
			// Rounds up so that a partly filled group is still dispatched: 961 pixels in groups of
			// 8 give (961 + 7) / 8 = 121. The 64-bit sum cannot overflow, and a negative extent
			// gives 0 groups.
			const auto groups = [](int32_t extent, int32_t group) {
				return uint32_t((int64_t(std::max(0, extent)) + group - 1) / group);
			};
			pass->Dispatch(groups(wr - box.m_left, stage.m_dispatchX), groups(hr - box.m_top, stage.m_dispatchY), 1);
			pass->EndMarker();
			queue.AddPass(std::move(made));
			wroteBackBuffer |= writesBackBuffer;
			continue;
		}

		MOR::RCPtr<TRenderPass> made(queue.m_graph->CreateGraphicsPass());
		auto* pass = static_cast<TGraphicsPass*>(made.get());
		if (!pass)
			continue;
		pass->BeginMarker(stage.m_name.Text());
		pass->SetRootSignature(SlotsLayoutPostProcess);
		pass->SetProgram(handle);
		if (size > 0) {
			// One upload serves both root indices 0 and 1.
			const TSubresourceBinding buffer(queue.UploadBuffer(graph.m_staging.data(), size, kQueueGraphics), 0, 0);
			pass->SetRootConstantBuffer(0, buffer);
			pass->SetRootConstantBuffer(1, buffer);
		}
		GFXResource* frameParams = engine->m_mainView ? engine->m_mainView->viewConstantBuffer.get() : nullptr;
		GFXResource* sceneConstants = engine->m_mainView && engine->m_mainView->scene
										  ? engine->m_mainView->scene->constantBuffer.get()
										  : nullptr;
		// The two buffers are bound together or not at all, and one table serves root indices 3
		// and 4.
		if (frameParams && sceneConstants) {
			const TSubresourceBinding tables[2] = {TSubresourceBinding(frameParams, 0, 0),
												   TSubresourceBinding(sceneConstants, 0, 0)};
			const uint64_t table = pass->AddConstantBuffers(tables, 2);
			pass->SetTable(TableConstantBuffers, 3, table);
			pass->SetTable(TableConstantBuffers, 4, table);
		}
		uint64_t depth = 0, colour = 0;
		// If output 0 can be a depth target it is bound as depth, and the remaining outputs move
		// up to become colour targets 0 onwards. With that output alone the pass has no colour
		// target.
		if (outputCount > 0 && targets[0].m_resource &&
			(targets[0].m_resource->m_desc.m_flags & GFXResourceFlagUsageDSV)) {
			TDepthStencilViewDesc ds;
			ds.m_resource = targets[0].m_resource;
			depth = pass->AddDepthStencil(ds);
			if (outputCount > 1)
				colour = pass->AddRenderTargets(targets + 1, outputCount - 1);
		} else if (outputCount > 0) {
			colour = pass->AddRenderTargets(targets, outputCount);
		}
		pass->SetTargets(depth, colour);
		if (inputCount)
			pass->SetTable(TableShaderResources, 2, pass->AddShaderResourceViews(inputs, inputCount));
		pass->SetViewport(box, 0.0f, 1.0f);
		// Three vertices with no vertex buffer bound here; the viewport limits the drawing to the
		// stage's box.
		pass->Draw(3, 0, 1, 0);
		pass->EndMarker();
		queue.AddPass(std::move(made));
		wroteBackBuffer |= writesBackBuffer;
	}

	// Undoes the exchange made before recording, so the next call starts from the registers' own
	// texture order and zero counters. Skipped stages use continue rather than return, so this
	// loop is reached once recording has begun.
	for (Register& reg : graph.m_registers) {
		reg.m_writeCounter = 0;
		if (reg.m_registerFlags & rfSwapped) {
			std::swap(reg.m_resource, reg.m_flipResource);
			reg.m_registerFlags &= ~uint32_t(rfSwapped);
		}
	}
	return wroteBackBuffer;
}

} // namespace PostProcess
} // namespace BT
