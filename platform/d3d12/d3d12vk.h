// The Vulkan GPU back end: serves "d3d12.dll" and "dxgi.dll" under the
// back-end name "vulkan" (platform/module.h) on any Vulkan 1.3 driver.
// Physical devices are the adapters, processor devices listed last; one
// device queue serves the three command-queue types, and a queue's work is
// handed to it only once every fence value it waits for has been submitted.
// Images stay in the GENERAL layout and barriers are full memory barriers.
// Descriptors are processor-side records; buffers get GPU virtual addresses
// of the layer's own, mapped back to their resources.
//
// Root signatures become pipeline layouts and pipeline states Vulkan
// pipelines. A swap chain owns its back buffers: on an SDL window a present
// blits the back buffer into an image of the window surface's Vulkan swap
// chain (IMMEDIATE when the present may tear and the surface offers it, else
// FIFO, where a sync interval of n shows the image n times); without a
// display nothing is shown.
//
// MIRT_VK_VALIDATION=1 runs every instance under the validation layer when it
// is installed, its synchronisation checks included; its error reports are
// counted here and written to standard error and to a sink.
#pragma once
#include "platform/d3d12/d3d12.h"

#include <cstdint>

namespace platform {
struct DisplayDriver;
}

namespace platform::vkgpu {

// True when the instances of this process run under the validation layer.
bool ValidationActive();
// Errors the validation layer reported so far in this process.
uint32_t ValidationErrors();
// Where each error report goes besides standard error (the engine's log),
// on the thread whose call the layer checked; null for nowhere else.
using ValidationSink = void (*)(const char* message);
void SetValidationSink(ValidationSink sink);

// The driver of the device this back end made last, while that device lives,
// as its Vulkan driver reports it: the driver's name ("llvmpipe"), its
// release as its own text names it ("22.3.6" of "Mesa 22.3.6 (LLVM ...)") and
// the vendor and device ids. False while no device of this back end lives.
bool LiveDeviceDriver(DisplayDriver* driver);

// The live buffer of this back end whose GPU virtual address range holds
// address, with the offset of the address in it; null when there is none.
// No reference is added.
ID3D12Resource* ResourceAtGpuAddress(D3D12_GPU_VIRTUAL_ADDRESS address, uint64_t* offset);

// Images a swap chain of this back end has handed to its window's
// presentation engine so far: a present of sync interval n hands over n.
uint64_t ImagesShown(IDXGISwapChain1* chain);

} // namespace platform::vkgpu
