// mirt_clip: writes an animation clip file (".qdacl") from a text listing
// of bone poses.
//
//     mirt_clip OUTPUT INPUT
//
// INPUT holds one statement per line ('#' starts a comment):
//     rate R                 samples per second (default 30)
//     bones B                bone count, before the first pose
//     signature S            the skeleton signature (default 0)
//     pose tx ty tz  qx qy qz qw  sx sy sz
//                            one bone's local pose in metres; B poses make
//                            one sample, bone by bone
//     root x y z             one root-motion sample in metres, at the same
//                            rate as the poses
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/animClipWriter.h"

namespace {

int FailClip(const char* input, int line, const char* text)
{
	fprintf(stderr, "mirt_clip: %s:%d: %s\n", input, line, text);
	return 1;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: mirt_clip OUTPUT INPUT\n");
		return 2;
	}
	std::ifstream in(argv[2]);
	if (!in) {
		fprintf(stderr, "mirt_clip: cannot read %s\n", argv[2]);
		return 1;
	}
	BT::AnimClipSource source;
	BT::AnimClipFile file;
	std::vector<MOR::Pointf> root;
	std::string text;
	for (int line = 1; std::getline(in, text); ++line) {
		text = text.substr(0, text.find('#'));
		std::istringstream words(text);
		std::string word;
		if (!(words >> word))
			continue;
		bool read = true;
		if (word == "rate") {
			read = bool(words >> source.m_sampleRate) && source.m_sampleRate > 0;
		} else if (word == "bones") {
			read = source.m_poses.empty() && bool(words >> source.m_boneCount) && source.m_boneCount > 0 &&
				source.m_boneCount <= BT::kAnimMaxTracks;
		} else if (word == "signature") {
			read = bool(words >> file.m_signature);
		} else if (word == "pose") {
			BT::AnimClipPose pose;
			read = source.m_boneCount > 0 &&
				bool(words >> pose.m_translation[0] >> pose.m_translation[1] >> pose.m_translation[2] >>
					 pose.m_rotation[0] >> pose.m_rotation[1] >> pose.m_rotation[2] >> pose.m_rotation[3] >>
					 pose.m_scale[0] >> pose.m_scale[1] >> pose.m_scale[2]);
			source.m_poses.push_back(pose);
		} else if (word == "root") {
			MOR::Pointf p;
			read = bool(words >> p.x >> p.y >> p.z);
			root.push_back(p);
		} else {
			return FailClip(argv[2], line, "unknown statement");
		}
		if (!read)
			return FailClip(argv[2], line, "bad values");
	}
	if (source.m_boneCount == 0 || source.m_poses.empty() || source.m_poses.size() % source.m_boneCount != 0)
		return FailClip(argv[2], 0, "the poses do not fill whole samples");
	source.m_sampleCount = uint32_t(source.m_poses.size() / source.m_boneCount);
	file.m_tracks = BT::CompressAnimTracks(source);
	if (!root.empty())
		BT::QuantiseRootMotion(root, int32_t(source.m_sampleRate + 0.5f), file.m_root, file.m_offset, file.m_scale);
	const std::string bytes = BT::WriteAnimClipFile(file);
	FILE* out = fopen(argv[1], "wb");
	bool written = out && fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
	if (out)
		written = fclose(out) == 0 && written;
	if (!written) {
		fprintf(stderr, "mirt_clip: cannot write %s\n", argv[1]);
		return 1;
	}
	return 0;
}
