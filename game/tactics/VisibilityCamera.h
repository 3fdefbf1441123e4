// Visibility from the camera: whether rays from the camera eye reach an
// object's obscure spots, and which entities' colliders block line of sight
// (cmObstruction) or give cover (cmCoverMask).
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"
#include "MOR/tasks/crTask.h"

namespace VEX {

class GameObject;

// The spot type ids camera rays aim at, in order; empty at start.
std::vector<int32_t>& CameraObscureSpots();

// One block of objects; the rays' ends were found on the game thread. Its
// work runs once (see MOR::Task::RunAhead).
class VisibilityFromCameraTask final : public MOR::Task {
public:
	void Run() override;
	bool RunAhead() override;
	void Compute();

	uint8_t* m_answers = nullptr; // this block's slice
	int32_t m_firstObject = 0;
	int32_t m_count = 0;
	float m_eye[3] = {0, 0, 0}; // metres
	const MOR::Point* m_ends = nullptr;    // every ray's end, of the whole call
	const int32_t* m_rayObjects = nullptr; // every ray's object index
	int32_t m_rayBegin = 0, m_rayEnd = 0;  // this block's rays
	uint8_t m_stopAtFirstHit = 0;
	int32_t m_raysAdded = 0;
	std::atomic<bool> m_claimed{false};
};

// One answer byte per object: 1 when a ray from the eye reaches it. camera:
// the camera list's index for the on-screen test, -1 for none (an explicit
// eye). An eye with a coordinate 0x80000000 answers false for all. False,
// after a report, when memory runs out.
bool ComputeCameraVisibility(uint8_t* answers, GameObject* const* objects, int32_t count, const MOR::Point& eye,
	int32_t camera, bool stopAtFirstHit);

// Every entity's cmObstruction becomes cmVisibility and cmCoverMask goes;
// then the obstructing entities' visibility colliders obstruct, the cover
// entities' give cover, and "CameraCollider" keeps only cmCameraMask.
void SetEntityObstructionMasks(const std::vector<MOR::StrID>& obstructing, const std::vector<MOR::StrID>& cover);

} // namespace VEX
