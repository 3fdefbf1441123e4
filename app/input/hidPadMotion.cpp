/*
 * Turns raw gyro and accelerometer counts into angular velocity, acceleration and an orientation
 * quaternion. Calibrate resets all state and derives the scales and starting bias; Step then takes
 * the samples in arrival order, since it integrates over the time since the previous one. Along
 * the way Step feeds the raw gyro counts to the bias estimator, which watches for windows of near
 * stillness and returns a corrected zero point.
 */
#include "app/input/hidPadMotion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace MOR {

namespace {

constexpr uint32_t kSettleSamples = 10; // after a connection the sensors settle

} // namespace

// --- Bias estimator ------------------------------------------------------------

void CHidPadBiasEstimator::Setup(const float bias[3], const float countsPerDegree[3])
{
	*this = CHidPadBiasEstimator{};
	m_flags = fFast | fSlow;
	for (int i = 0; i < 3; ++i) {
		const float a = countsPerDegree[i];
		m_bias[i] = bias[i];
		m_countsPerDegree[i] = a;
		// The limits are compared with a sum of two squares: at 16 counts per degree per second,
		// tight is 512, so extremes 15 counts either side of the mean (450) pass and 16 (512) do
		// not.
		m_tight[i] = 2 * a * a;
		m_loose[i] = 2 * (3 * a) * (3 * a);
		m_fastStep[i] = 6 * a;
		m_slowStep[i] = 0.5f * a;
	}
	ClearWindow();
}

void CHidPadBiasEstimator::ClearWindow()
{
	m_count = 0;
	for (int i = 0; i < 3; ++i)
		m_sum[i] = m_min[i] = m_max[i] = 0;
}

void CHidPadBiasEstimator::ClearLongTerm()
{
	for (double& s : m_longSum)
		s = 0;
	m_stillWindows = 0;
	m_windows = 0;
}

bool CHidPadBiasEstimator::Step(const int16_t rate[3])
{
	if (!m_flags)
		return false;
	for (int i = 0; i < 3; ++i) {
		const float g = rate[i];
		m_sum[i] += g;
		// The first sample seeds both extremes; the zeros left by ClearWindow would otherwise
		// count as readings.
		m_min[i] = m_count == 0 ? g : std::min(m_min[i], g);
		m_max[i] = m_count == 0 ? g : std::max(m_max[i], g);
	}
	if (++m_count < kWindow)
		return false;

	++m_windows;
	float mean[3];
	bool tight = true, loose = true;
	for (int i = 0; i < 3; ++i) {
		mean[i] = m_sum[i] / float(kWindow);
		const float lo = mean[i] - m_min[i], hi = m_max[i] - mean[i];
		const float spread = lo * lo + hi * hi;
		tight = tight && spread < m_tight[i];
		loose = loose && spread < m_loose[i];
	}
	bool corrected = false;
	// A tight window pulls the bias towards its mean by at most 6 degrees per second and restarts
	// the long-term tally.
	if (tight && (m_flags & fFast)) {
		for (int i = 0; i < 3; ++i)
			m_bias[i] -= std::clamp(m_bias[i] - mean[i], -m_fastStep[i], m_fastStep[i]);
		ClearLongTerm();
		corrected = true;
	} else {
		if (loose) {
			for (int i = 0; i < 3; ++i)
				m_longSum[i] += m_sum[i];
			++m_stillWindows;
		}
		// After six windows in a row without a fast correction, four loose ones suffice for a step
		// of at most half a degree per second.
		if (m_windows >= 6) {
			if (m_stillWindows >= 4 && (m_flags & fSlow)) {
				for (int i = 0; i < 3; ++i) {
					const float longMean = float(m_longSum[i] / (double(kWindow) * m_stillWindows));
					m_bias[i] -= std::clamp(m_bias[i] - longMean, -m_slowStep[i], m_slowStep[i]);
				}
				corrected = true;
			}
			ClearLongTerm();
		}
	}
	ClearWindow();
	return corrected;
}

// --- Conversion and integration ------------------------------------------------

void CHidPadMotion::Calibrate(EHidPadKind kind, const HidPadCalibration& cal)
{
	*this = CHidPadMotion{};
	m_kind = kind;
	const int16_t* c = cal.c;
	const float bias[3] = {float(c[0]), float(c[1]), float(c[2])};
	const float plus[3] = {float(c[3]), float(c[5]), float(c[7])};
	const float minus[3] = {float(c[4]), float(c[6]), float(c[8])};
	float span[3];
	for (int i = 0; i < 3; ++i) {
		span[i] = std::fabs(plus[i] - bias[i]) + std::fabs(minus[i] - bias[i]);
		if (span[i] == 0)
			return; // no usable calibration: the defaults stand
	}
	const float speed = (float(c[9]) + float(c[10])) / 2 * std::numbers::pi_v<float> / 180;
	for (int i = 0; i < 3; ++i) {
		m_gyroBias[i] = bias[i];
		m_gyroScale[i] = speed / (span[i] / 2);
		const float accPlus = c[11 + 2 * i], accMinus = c[12 + 2 * i];
		const float accSpan = std::fabs(accPlus) + std::fabs(accMinus);
		// Readings of 8200 and -8000 give span 16200, bias 100 and scale 2/16200, so they map to
		// +1 and -1.
		m_accelBias[i] = accPlus - accSpan / 2;
		m_accelScale[i] = accSpan != 0 ? 2 / accSpan : 0;
	}
	m_tickMicroseconds = kind == EHidPadKind::DualSense ? 1.0f / 3 : 16.0f / 3;
	m_valid = true;
	// Either speed being zero leaves the estimator off, and the calibration bias stays in use.
	if (c[9] != 0 && c[10] != 0) {
		float perDegree[3];
		for (int i = 0; i < 3; ++i)
			perDegree[i] = std::fabs(plus[i] - bias[i]) / float(c[9]);
		m_estimator.Setup(bias, perDegree);
	}
}

uint32_t CHidPadMotion::Ticks(EHidPadKind kind, uint32_t previous, uint32_t current)
{
	// The DualShock 4 counter wraps at 16 bits: 65530 to 4 is 10 ticks. Otherwise unsigned
	// subtraction handles a 32-bit wrap.
	if (kind == EHidPadKind::DualShock4 && current < previous)
		return current + 65536 - previous;
	return current - previous;
}

void CHidPadMotion::Step(const int16_t gyro[3], const int16_t accel[3], uint32_t timestamp, HidPadMotionSample& out)
{
	out = HidPadMotionSample{};
	const bool hadPrevious = m_hasPrevious;
	const uint32_t previous = m_previousTimestamp;
	// Recorded even while settling, so the first integrated step covers one sample interval only.
	m_hasPrevious = true;
	m_previousTimestamp = timestamp;
	if (m_samples < kSettleSamples || !m_valid) {
		if (m_samples < kSettleSamples)
			++m_samples;
		return;
	}
	// Runs before the conversion, so a corrected bias already applies to this sample.
	if (m_estimator.Enabled() && m_estimator.Step(gyro))
		for (int i = 0; i < 3; ++i)
			m_gyroBias[i] = m_estimator.Bias()[i];
	float w[3];
	for (int i = 0; i < 3; ++i) {
		out.acceleration[i] = (float(accel[i]) - m_accelBias[i]) * m_accelScale[i];
		w[i] = (float(gyro[i]) - m_gyroBias[i]) * m_gyroScale[i];
		out.angularVelocity[i] = w[i];
	}
	if (hadPrevious) {
		const float dt = float(Ticks(m_kind, previous, timestamp)) * m_tickMicroseconds * 1e-6f;
		float& x = m_orientation[0];
		float& y = m_orientation[1];
		float& z = m_orientation[2];
		float& q = m_orientation[3];
		// The references alias m_orientation, so all four results are computed from the old values
		// before any is stored.
		const float nx = x + dt * (q * w[0] + y * w[2] - z * w[1]) / 2;
		const float ny = y + dt * (q * w[1] + z * w[0] - x * w[2]) / 2;
		const float nz = z + dt * (q * w[2] + x * w[1] - y * w[0]) / 2;
		const float nw = q + dt * (-x * w[0] - y * w[1] - z * w[2]) / 2;
		// Each first-order step stretches the quaternion slightly; normalising keeps it a pure
		// rotation.
		const float length = std::sqrt(nx * nx + ny * ny + nz * nz + nw * nw);
		if (length > 0) {
			x = nx / length;
			y = ny / length;
			z = nz / length;
			q = nw / length;
		}
	}
	for (int i = 0; i < 4; ++i)
		out.orientation[i] = m_orientation[i];
}

} // namespace MOR
