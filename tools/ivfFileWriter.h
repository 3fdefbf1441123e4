// Writes IVF files of VP8 frames, encoded by libvpx from planar YUV 4:2:0
// frames, for the video tests, the IVF fuzz seeds and the video benchmark.
#pragma once
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tools {

struct IVFFrameDesc {
	std::vector<uint8_t> yuv; // Y (w x h), then U and V ((w / 2) x (h / 2)), rows packed
	bool keyFrame = false;
};

inline void IVFPut16(std::string& out, uint32_t v)
{
	out += char(v & 0xFF);
	out += char(v >> 8 & 0xFF);
}
inline void IVFPut32(std::string& out, uint32_t v)
{
	IVFPut16(out, v & 0xFFFF);
	IVFPut16(out, v >> 16);
}

// The 32-byte header.
inline std::string IVFHeaderBytes(int width, int height, uint32_t rate, uint32_t scale, uint32_t frames)
{
	std::string out = "DKIF";
	IVFPut16(out, 0);
	IVFPut16(out, 32);
	out += "VP80";
	IVFPut16(out, uint32_t(width));
	IVFPut16(out, uint32_t(height));
	IVFPut32(out, rate);
	IVFPut32(out, scale);
	IVFPut32(out, frames);
	IVFPut32(out, 0);
	return out;
}

inline void IVFAppendFrame(std::string& out, const void* data, size_t size, uint64_t timestamp)
{
	IVFPut32(out, uint32_t(size));
	IVFPut32(out, uint32_t(timestamp));
	IVFPut32(out, uint32_t(timestamp >> 32));
	out.append(static_cast<const char*>(data), size);
}

// A frame of one flat colour.
inline IVFFrameDesc FlatYUVFrame(int width, int height, uint8_t y, uint8_t u, uint8_t v)
{
	IVFFrameDesc frame;
	const size_t luma = size_t(width) * height, chroma = size_t(width / 2) * (height / 2);
	frame.yuv.assign(luma, y);
	frame.yuv.insert(frame.yuv.end(), chroma, u);
	frame.yuv.insert(frame.yuv.end(), chroma, v);
	return frame;
}

// Encodes the frames at the time base (rate, scale), frame i at timestamp i;
// empty when the encoder refuses. The first frame is always a key frame; the
// encoder makes no others unless a frame asks.
inline std::string WriteIVF(int width, int height, uint32_t rate, uint32_t scale,
							const std::vector<IVFFrameDesc>& frames, int bitrateKbps = 800)
{
	vpx_codec_enc_cfg_t cfg;
	if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
		return {};
	cfg.g_w = unsigned(width);
	cfg.g_h = unsigned(height);
	cfg.g_timebase.num = int(scale);
	cfg.g_timebase.den = int(rate);
	cfg.rc_target_bitrate = unsigned(bitrateKbps);
	cfg.g_lag_in_frames = 0;
	cfg.kf_mode = VPX_KF_DISABLED;
	cfg.g_threads = 1;
	vpx_codec_ctx_t codec;
	if (vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
		return {};
	std::string out = IVFHeaderBytes(width, height, rate, scale, uint32_t(frames.size()));
	const auto drain = [&] {
		vpx_codec_iter_t iter = nullptr;
		while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec, &iter))
			if (packet->kind == VPX_CODEC_CX_FRAME_PKT)
				IVFAppendFrame(out, packet->data.frame.buf, packet->data.frame.sz, uint64_t(packet->data.frame.pts));
	};
	for (size_t i = 0; i < frames.size(); ++i) {
		vpx_image_t image;
		vpx_img_wrap(&image, VPX_IMG_FMT_I420, unsigned(width), unsigned(height), 1,
					 const_cast<uint8_t*>(frames[i].yuv.data()));
		// The packed layout: chroma rows w / 2 wide (sizes are even).
		image.stride[1] = image.stride[2] = width / 2;
		image.planes[1] = image.planes[0] + size_t(width) * height;
		image.planes[2] = image.planes[1] + size_t(width / 2) * (height / 2);
		const vpx_enc_frame_flags_t flags = (i == 0 || frames[i].keyFrame) ? VPX_EFLAG_FORCE_KF : 0;
		if (vpx_codec_encode(&codec, &image, vpx_codec_pts_t(i), 1, flags, VPX_DL_GOOD_QUALITY) != VPX_CODEC_OK)
			break;
		drain();
	}
	vpx_codec_encode(&codec, nullptr, 0, 1, 0, VPX_DL_GOOD_QUALITY);
	drain();
	vpx_codec_destroy(&codec);
	return out;
}

} // namespace tools
