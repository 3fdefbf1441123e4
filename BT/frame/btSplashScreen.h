// The render engine's own splash: once the device exists, before any script
// has built a user interface, InitRenderEngine draws "UI/SplashScreen.dds"
// fitted inside the back buffer and centred, and presents it outside the
// frame loop. Editor mode draws none. The image is reported as a resource
// the program needs either way ("SplashScreen" reporter).
#pragma once
#include <cstdint>
#include <vector>

namespace BT {

inline constexpr char kSplashScreenPath[] = "UI/SplashScreen.dds";

// Where an image of w x h is drawn on a back buffer of W x H: fitted with
// its aspect kept, the free margins split evenly (integer arithmetic,
// truncating). Empty for an image without size.
struct SplashRect {
	int32_t m_left = 0, m_top = 0, m_width = 0, m_height = 0;
};
SplashRect FitSplashImage(int32_t backWidth, int32_t backHeight, int32_t imageWidth, int32_t imageHeight);

// Draws and presents one splash frame (queue "HardcodedSplashScreen").
void DrawHardcodedSplashScreen();
// Appends the splash image's resource id.
void ReportSplashScreenResource(std::vector<uint32_t>& ids);

} // namespace BT
