// DXGI format numbers as Vulkan formats.
#pragma once
#include "platform/d3d12/d3d12.h"

#include <vulkan/vulkan.h>

namespace platform::vkgpu {

// The Vulkan format of a typed DXGI format (a typeless one gives the format
// its images are made with); VK_FORMAT_UNDEFINED when there is none.
VkFormat VkFormatOf(DXGI_FORMAT format);

// The format an image of a description's format is made with. Typeless
// colour families take their unsigned-integer member, which every typed view
// of the family may reinterpret bit for bit; depth-capable ones their depth
// format when the image holds depth.
VkFormat ImageFormatOf(DXGI_FORMAT format, bool depthStencil);

// Depth and stencil aspects of a format (colour otherwise).
VkImageAspectFlags AspectsOf(VkFormat format);

} // namespace platform::vkgpu
