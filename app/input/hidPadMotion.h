// Motion data of the Sony pads: the raw angular-rate and acceleration counts
// become radians per second and g through the pad's calibration, a bias
// estimator follows the gyro's drift while the pad lies still, and the rates
// are integrated into an orientation quaternion.
#pragma once
#include <cstdint>

#include "app/input/hidPadReports.h"

namespace MOR {

// Follows the angular-rate bias over windows of 250 samples: a still window
// corrects it quickly by a bounded step, six loosely still windows slowly.
class CHidPadBiasEstimator {
public:
	static constexpr int32_t kWindow = 250;
	enum : uint8_t { fFast = 1, fSlow = 2 };

	// Starts at bias with a counts per degree per second on each axis.
	void Setup(const float bias[3], const float countsPerDegree[3]);
	// Adds one raw rate; true when the window ended in a correction.
	bool Step(const int16_t rate[3]);
	const float* Bias() const { return m_bias; }
	bool Enabled() const { return m_flags != 0; }

private:
	void ClearWindow();
	void ClearLongTerm();

	uint8_t m_flags = 0;
	float m_bias[3] = {};
	float m_countsPerDegree[3] = {};
	int32_t m_count = 0;
	float m_sum[3] = {}, m_min[3] = {}, m_max[3] = {};
	double m_longSum[3] = {};
	int32_t m_stillWindows = 0;
	int32_t m_windows = 0;
	float m_tight[3] = {}, m_loose[3] = {}, m_fastStep[3] = {}, m_slowStep[3] = {};
};

struct HidPadMotionSample {
	float angularVelocity[3] = {};   // rad/s
	float acceleration[3] = {0, 1, 0}; // g
	float orientation[4] = {0, 0, 0, 1}; // x, y, z, w
};

// A pad's motion state, reset at every connection.
class CHidPadMotion {
public:
	// Derives the conversion from the calibration values; leaves the state
	// invalid when any angular-rate span is 0.
	void Calibrate(EHidPadKind kind, const HidPadCalibration& cal);
	// Converts and integrates one report's sensor values.
	void Step(const int16_t gyro[3], const int16_t accel[3], uint32_t timestamp, HidPadMotionSample& out);
	bool Valid() const { return m_valid; }

	// Sensor ticks between two timestamps: a DualShock 4's 16-bit counter
	// gains 65536 when it went backwards; a DualSense's 32 bits wrap.
	static uint32_t Ticks(EHidPadKind kind, uint32_t previous, uint32_t current);

private:
	EHidPadKind m_kind = EHidPadKind::None;
	float m_gyroBias[3] = {}, m_gyroScale[3] = {};
	float m_accelBias[3] = {}, m_accelScale[3] = {};
	float m_tickMicroseconds = 0;
	bool m_valid = false;
	bool m_hasPrevious = false;
	uint32_t m_previousTimestamp = 0;
	uint32_t m_samples = 0;
	float m_orientation[4] = {0, 0, 0, 1};
	CHidPadBiasEstimator m_estimator;
};

} // namespace MOR
