// The geometry of one sun-shadow cascade: the culling frustum of a slice of
// the main camera's view, the sphere around it for the stable projection, the
// tight light-space fit with its scissor rectangle, and the convex caster
// volume that keeps the objects drawn into the cascade to those whose shadow
// can reach the slice. Pure float computations in render metres; matrices
// are row-major and take column vectors, and NDC depth is reversed (near 1).
//
// A slice box is min x, y, z then max x, y, z in the main camera's NDC.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/math/crMatrix.h"
#include "MOR/math/crPoint.h"

namespace BT {

class TFrustum;
class TSceneDescr;

// A convex hull in the light plane, counter-clockwise; points closer than
// the tolerance in both coordinates count as one.
class TCascadeHull {
public:
	static constexpr float kTolerance = 0.0001f;
	struct Point2 {
		float x, y;
	};

	void Insert(float x, float y);
	const std::vector<Point2>& Points() const { return m_points; }

private:
	std::vector<Point2> m_points;
};

// The smallest-area rectangle around the hull, found over its edges: its
// angle, centre (in the hull's coordinates) and half extents.
struct TCascadeRect {
	float angle = 0;
	float centre[2] = {0, 0};
	float halfX = 0, halfY = 0;
};
TCascadeRect MinAreaRect(const std::vector<TCascadeHull::Point2>& hull);

// The half-size of the square that covers the rectangle: an elongated
// rectangle (aspect above 1 + sqrt 2) is covered better by the square turned
// 45 degrees, unless squareOnly; then angle grows by pi / 4.
float CascadeSquareHalfSize(float halfX, float halfY, bool squareOnly, float& angle);

// The light plane's axes for the direction the light travels: e1 the
// coordinate axis along which it is smallest, made perpendicular to it;
// e2 = light x e1.
void CascadeLightBasis(const MOR::Pointf& light, MOR::Pointf& e1, MOR::Pointf& e2);

// The six face planes of the box, taken back through matrix into its source
// space and normalised.
void FrustumFromBox(TFrustum& frustum, const float (&box)[6], const MOR::Matrix4& matrix);

// The caster volume of a slice: the receiver frustum's faces that look away
// from the sun stay, the others move extrude metres toward it; silhouette
// planes close the sides, and a floor (the lowest terrain the slice sees,
// +FLT_MAX when none, -FLT_MAX for no floor) cuts off what lies beneath.
// lightDirection points toward the sun.
void BuildCasterVolume(TFrustum& out, const float (&box)[6], const TFrustum& receiver,
					   const MOR::Matrix4& inverseViewProjection, const MOR::Pointf& lightDirection, float extrude,
					   float floorHeight);

// The radius of the sphere around the slice's corners in view space,
// centred at fractions (0.5, 0.5, centreZ) of the box; the fractions go to
// centreOut.
float FitCascadeSphere(const float (&box)[6], const MOR::Matrix4& projection, float (&centreOut)[3], float centreZ);

// The tight light-space fit: sets the scene camera's view, projection, eye
// and depth range so that the slice lands in the first resolutionRatio part
// of the full map along each axis, and the slice's texel rectangle in
// scissorOut. sunDirection is the direction the light travels.
void SetCascadeTightProjection(const float (&box)[6], const MOR::Matrix4& viewProjection,
							   const MOR::Pointf& sunDirection, int32_t fullResolution, float resolutionRatio,
							   bool squareOnly, TSceneDescr& scene, MOR::Box& scissorOut);

// The stable projection around a sphere of the slice: the eye radius metres
// toward the sun (lightDirection) from the centre, the world origin snapped
// to a texel corner and a 1/255 depth step at the resolution.
void SetCascadeSphereProjection(const float (&box)[6], const MOR::Matrix4& inverseViewProjection,
								const MOR::Pointf& lightDirection, float radius, float centreZ, int32_t resolution,
								TSceneDescr& scene);

// Gives the scene camera the view and projection: its transform, eye, both
// matrices and near 0, far as given, orthographic.
void SetCascadeCamera(TSceneDescr& scene, const MOR::Matrix4& view, const MOR::Matrix4& projection,
					  const MOR::Pointf& eye, float farDistance);

} // namespace BT
