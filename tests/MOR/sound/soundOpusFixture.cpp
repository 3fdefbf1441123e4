// Opus fixtures encoded at test time; compiled alone, with the encoder's
// include folder (cmake/Tests.cmake).
#include <opusenc.h>

#include <cmath>
#include <vector>

#include "tests/MOR/sound/soundTestSupport.h"

namespace test {

std::string EncodeOpus(int channels, int ms, int family)
{
	std::string out;
	// The encoder hands over its output piece by piece; each piece is appended to out, and 0
	// reports success.
	OpusEncCallbacks callbacks = {
		[](void* user, const unsigned char* ptr, opus_int32 len) {
			static_cast<std::string*>(user)->append(reinterpret_cast<const char*>(ptr), size_t(len));
			return 0;
		},
		[](void*) { return 0; },
	};
	OggOpusComments* comments = ope_comments_create();
	int error = 0;
	OggOpusEnc* encoder = ope_encoder_create_callbacks(&callbacks, &out, comments, 48000, channels, family, &error);
	if (encoder) {
		// 48 frames make a millisecond at 48 kHz, and 0.0576 radians per frame is a tone of about
		// 440 Hz, the same in each channel.
		const int frames = 48 * ms;
		std::vector<float> pcm(size_t(frames) * size_t(channels));
		for (int i = 0; i < frames; ++i)
			for (int c = 0; c < channels; ++c)
				pcm[size_t(i) * size_t(channels) + size_t(c)] = 0.25f * std::sin(float(i) * 0.0576f);
		ope_encoder_write_float(encoder, pcm.data(), frames);
		// Draining pushes out the audio still held back, so it must come before the encoder is
		// destroyed.
		ope_encoder_drain(encoder);
		ope_encoder_destroy(encoder);
	}
	ope_comments_destroy(comments);
	return out;
}

} // namespace test
