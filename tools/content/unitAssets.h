#pragma once
// The units: a soldier built of boxes on a skeleton of thirteen bones, its
// idle and walk clips, and one mesh and one texture per side.
//
// The figure stands on its origin facing +x, z up, in metres. Every box is
// bound wholly to one bone, whose joint is where the box turns when the clips
// rotate it; the bind pose has no rotation, so a bone's rest transform is
// the offset of its joint from its parent's. The renderer takes a mesh's
// material by the mesh file's base name, so each side has a mesh file of its
// own (the same figure) beside its own texture.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "MOR/images/crDataFormat.h"
#include "MOR/images/crImageDDS.h"
#include "MOR/streams/crBlock.h"
#include "tools/animClipWriter.h"
#include "tools/content/contentFiles.h"
#include "tools/meshFileWriter.h"

namespace BT {

// The sides' entity names; side 0 here is the scripts' side 1.
inline constexpr const char* kUnitSideNames[] = {"UnitBlue", "UnitRed"};
inline constexpr char kUnitIdleClipPath[] = "Anim/Unit_idle.qdacl";
inline constexpr char kUnitWalkClipPath[] = "Anim/Unit_walk.qdacl";
inline constexpr char kUnitDieClipPath[] = "Anim/Unit_die.qdacl";
// The clips' lengths, as the entities give them; one walk cycle of two
// steps covers the walk state's step (140 cm).
inline constexpr int32_t kUnitWalkCycleMs = 1000;
inline constexpr int32_t kUnitIdleCycleMs = 2000;
inline constexpr int32_t kUnitDieMs = 900;

// Meshes lie in "Meshes/" itself: the resource manager drops that folder
// from a mesh's name, and a name that keeps a folder of its own is looked
// up from the root.
inline std::string UnitMeshPath(int side) { return std::string("Meshes/") + kUnitSideNames[side] + ".qdm"; }
inline std::string UnitTexturePath(int side)
{
	return std::string("Textures/Units/") + kUnitSideNames[side] + "_bc.dds";
}

namespace unitAssets {

enum Bone : int32_t {
	kRoot, kPelvis, kTorso, kHead, kArmL, kForearmL, kArmR, kForearmR, kThighL, kShinL, kThighR, kShinR, kWeapon,
	kBoneCount
};

struct BoneDef {
	const char* name;
	int32_t parent;
	float joint[3]; // model space at rest
};

inline constexpr BoneDef kBones[kBoneCount] = {
	{"Root", -1, {0, 0, 0}},
	{"Pelvis", kRoot, {0, 0, 0.95f}},
	{"Torso", kPelvis, {0, 0, 1.05f}},
	{"Head", kTorso, {0, 0, 1.5f}},
	{"Arm_L", kTorso, {0, 0.26f, 1.45f}},
	{"Forearm_L", kArmL, {0, 0.26f, 1.16f}},
	{"Arm_R", kTorso, {0, -0.26f, 1.45f}},
	{"Forearm_R", kArmR, {0, -0.26f, 1.16f}},
	{"Thigh_L", kPelvis, {0, 0.1f, 0.92f}},
	{"Shin_L", kThighL, {0, 0.1f, 0.5f}},
	{"Thigh_R", kPelvis, {0, -0.1f, 0.92f}},
	{"Shin_R", kThighR, {0, -0.1f, 0.5f}},
	{"Weapon", kForearmR, {0.05f, -0.3f, 0.92f}},
};

// The cells of the side texture, 4 x 4 of 16 texels; a box's faces map
// into one cell.
enum Cell : int32_t { kCellJacket, kCellTrousers, kCellSkin, kCellBoots, kCellMetal, kCellHelmet, kCellCount };

struct BoxDef {
	int32_t bone;
	Cell cell;
	float min[3], max[3]; // model space at rest
};

inline constexpr BoxDef kBoxes[] = {
	{kPelvis, kCellTrousers, {-0.12f, -0.18f, 0.86f}, {0.12f, 0.18f, 1.05f}},
	{kTorso, kCellJacket, {-0.13f, -0.2f, 1.05f}, {0.14f, 0.2f, 1.47f}},
	{kTorso, kCellBoots, {-0.2f, -0.15f, 1.12f}, {-0.13f, 0.15f, 1.4f}}, // pack
	{kHead, kCellSkin, {-0.1f, -0.09f, 1.5f}, {0.1f, 0.09f, 1.74f}},
	{kHead, kCellHelmet, {-0.12f, -0.11f, 1.68f}, {0.12f, 0.11f, 1.8f}},
	{kArmL, kCellJacket, {-0.055f, 0.205f, 1.15f}, {0.055f, 0.315f, 1.49f}},
	{kForearmL, kCellJacket, {-0.05f, 0.21f, 0.93f}, {0.05f, 0.31f, 1.16f}},
	{kForearmL, kCellSkin, {-0.04f, 0.22f, 0.84f}, {0.04f, 0.3f, 0.93f}},
	{kArmR, kCellJacket, {-0.055f, -0.315f, 1.15f}, {0.055f, -0.205f, 1.49f}},
	{kForearmR, kCellJacket, {-0.05f, -0.31f, 0.93f}, {0.05f, -0.21f, 1.16f}},
	{kForearmR, kCellSkin, {-0.04f, -0.3f, 0.84f}, {0.04f, -0.22f, 0.93f}},
	{kThighL, kCellTrousers, {-0.08f, 0.02f, 0.5f}, {0.08f, 0.18f, 0.92f}},
	{kShinL, kCellTrousers, {-0.07f, 0.03f, 0.08f}, {0.07f, 0.17f, 0.5f}},
	{kShinL, kCellBoots, {-0.07f, 0.03f, 0}, {0.17f, 0.17f, 0.1f}},
	{kThighR, kCellTrousers, {-0.08f, -0.18f, 0.5f}, {0.08f, -0.02f, 0.92f}},
	{kShinR, kCellTrousers, {-0.07f, -0.17f, 0.08f}, {0.07f, -0.03f, 0.5f}},
	{kShinR, kCellBoots, {-0.07f, -0.17f, 0}, {0.17f, -0.03f, 0.1f}},
	{kWeapon, kCellMetal, {-0.15f, -0.33f, 0.9f}, {0.62f, -0.29f, 0.98f}},  // body and barrel
	{kWeapon, kCellMetal, {0.0f, -0.325f, 0.8f}, {0.06f, -0.295f, 0.9f}},   // magazine
	{kWeapon, kCellBoots, {-0.32f, -0.325f, 0.86f}, {-0.15f, -0.295f, 0.97f}}, // stock
};

// Cell colours per side: jacket, trousers, skin, boots and gear, metal,
// helmet. The blue-grey side and the olive side with red helmets.
inline constexpr uint8_t kSideColours[2][kCellCount][3] = {
	{{74, 98, 140}, {62, 70, 88}, {214, 170, 132}, {40, 40, 44}, {70, 72, 76}, {88, 104, 128}},
	{{112, 108, 52}, {88, 84, 46}, {196, 150, 112}, {48, 42, 34}, {70, 72, 76}, {168, 46, 36}},
};

inline constexpr uint32_t kTextureSize = 64, kCellTexels = 16;

inline std::array<float, 16> Translation(const float t[3])
{
	return {1, 0, 0, t[0], 0, 1, 0, t[1], 0, 0, 1, t[2], 0, 0, 0, 1};
}

// A bone's pose at rest: its joint's offset from its parent's.
inline AnimClipPose RestPose(int32_t bone)
{
	AnimClipPose pose;
	const BoneDef& b = kBones[bone];
	for (int c = 0; c < 3; ++c)
		pose.m_translation[c] = b.joint[c] - (b.parent >= 0 ? kBones[b.parent].joint[c] : 0.0f);
	return pose;
}

// The rotation of a pose: degrees about a unit axis.
inline void Rotate(AnimClipPose& pose, float degrees, float x, float y, float z)
{
	const float half = degrees * 3.14159265f / 360.0f;
	const float s = std::sin(half);
	pose.m_rotation[0] = x * s;
	pose.m_rotation[1] = y * s;
	pose.m_rotation[2] = z * s;
	pose.m_rotation[3] = std::cos(half);
}

// The product a * b of two quaternions (x y z w): b first, then a.
inline void Compose(AnimClipPose& pose, const float a[4])
{
	const float* b = pose.m_rotation;
	const float r[4] = {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
						a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
						a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
						a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
	for (int c = 0; c < 4; ++c)
		pose.m_rotation[c] = r[c];
}

// Samples of a looping clip of that length: pose(phase, bone) for phase in
// [0, 1], the last sample the same as the first.
template <class PoseAt>
AnimClipSource LoopingClip(int32_t durationMs, PoseAt poseAt)
{
	AnimClipSource source;
	source.m_boneCount = kBoneCount;
	source.m_sampleRate = 30;
	source.m_sampleCount = uint32_t(durationMs * 30 / 1000 + 1);
	for (uint32_t s = 0; s < source.m_sampleCount; ++s) {
		const float phase = s + 1 == source.m_sampleCount ? 0.0f : float(s) / float(source.m_sampleCount - 1);
		for (int32_t bone = 0; bone < kBoneCount; ++bone) {
			AnimClipPose pose = RestPose(bone);
			poseAt(phase, bone, pose);
			source.m_poses.push_back(pose);
		}
	}
	return source;
}

// Samples of a clip played once: pose(phase, bone) for phase from 0 to 1.
template <class PoseAt>
AnimClipSource OnceClip(int32_t durationMs, PoseAt poseAt)
{
	AnimClipSource source;
	source.m_boneCount = kBoneCount;
	source.m_sampleRate = 30;
	source.m_sampleCount = uint32_t(durationMs * 30 / 1000 + 1);
	for (uint32_t s = 0; s < source.m_sampleCount; ++s) {
		const float phase = float(s) / float(source.m_sampleCount - 1);
		for (int32_t bone = 0; bone < kBoneCount; ++bone) {
			AnimClipPose pose = RestPose(bone);
			poseAt(phase, bone, pose);
			source.m_poses.push_back(pose);
		}
	}
	return source;
}

} // namespace unitAssets

// The figure's mesh: one sub-mesh of boxes, each vertex bound to its box's
// bone, texture coordinates inside the box's cell of the side texture.
inline MeshFile UnitMesh()
{
	using namespace unitAssets;
	MeshFile file;
	file.boxMin[0] = file.boxMin[1] = file.boxMin[2] = INFINITY;
	file.boxMax[0] = file.boxMax[1] = file.boxMax[2] = -INFINITY;
	MeshFileSubMesh& sub = file.subMeshes.emplace_back();
	sub.layout = MeshLayoutOf({{"pos", MOR::fmt_float32_c3},
		{"normal", MOR::fmt_float32_c3},
		{"tc1", MOR::fmt_float32_c2},
		{"bw", MOR::fmt_unorm8_c4},
		{"bi", MOR::fmt_uint8_c4}});
	sub.bonesPerVertex = 1;
	const uint32_t stride = sub.layout.m_strides[0];
	for (const BoxDef& box : kBoxes) {
		const float cellU = float(box.cell % 4) * 0.25f, cellV = float(box.cell / 4) * 0.25f;
		for (int axis = 0; axis < 3; ++axis)
			for (int side = 0; side < 2; ++side) {
				const int u = (axis + 1) % 3, v = (axis + 2) % 3;
				const uint16_t first = uint16_t(sub.vertices.size() / stride);
				const int corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
				for (const auto& corner : corners) {
					float pos[3], normal[3] = {0, 0, 0};
					pos[axis] = side ? box.max[axis] : box.min[axis];
					pos[u] = corner[0] ? box.max[u] : box.min[u];
					pos[v] = corner[1] ? box.max[v] : box.min[v];
					normal[axis] = side ? 1.0f : -1.0f;
					// Inset by two texels, so that filtering stays in the cell.
					const float tc[2] = {cellU + (2.0f + 12.0f * float(corner[0])) / 64.0f,
										 cellV + (2.0f + 12.0f * float(corner[1])) / 64.0f};
					const uint8_t weights[4] = {255, 0, 0, 0}, bones[4] = {uint8_t(box.bone), 0, 0, 0};
					PutMeshValue(sub.vertices, pos);
					PutMeshValue(sub.vertices, normal);
					PutMeshValue(sub.vertices, tc);
					PutMeshValue(sub.vertices, weights);
					PutMeshValue(sub.vertices, bones);
				}
				// Counter-clockwise seen from outside.
				const uint16_t quad[6] = {0, 1, 2, 0, 2, 3}, flipped[6] = {0, 2, 1, 0, 3, 2};
				for (uint16_t i : side ? quad : flipped)
					sub.indices.push_back(uint16_t(first + i));
			}
		for (int c = 0; c < 3; ++c) {
			file.boxMin[c] = std::min(file.boxMin[c], box.min[c]);
			file.boxMax[c] = std::max(file.boxMax[c], box.max[c]);
		}
	}
	float radius2 = 0;
	for (int c = 0; c < 3; ++c) {
		sub.box[c] = file.boxMin[c];
		sub.box[c + 3] = file.boxMax[c];
		sub.sphere[c] = (file.boxMin[c] + file.boxMax[c]) / 2;
		radius2 += (file.boxMax[c] - sub.sphere[c]) * (file.boxMax[c] - sub.sphere[c]);
	}
	sub.sphere[3] = std::sqrt(radius2);
	file.hasSkeleton = true;
	file.skeleton.name = "Unit";
	file.skeleton.root = kRoot;
	for (const BoneDef& bone : kBones) {
		file.skeleton.bones.emplace_back(bone.name, bone.parent);
		const float back[3] = {-bone.joint[0], -bone.joint[1], -bone.joint[2]};
		file.skeleton.matrices.push_back(Translation(back));
	}
	return file;
}

// Standing at ease over two seconds: the chest breathes, the head looks
// about, the arms sway a little.
inline AnimClipSource UnitIdleClip()
{
	using namespace unitAssets;
	return LoopingClip(kUnitIdleCycleMs, [](float phase, int32_t bone, AnimClipPose& pose) {
		const float wave = std::sin(2 * 3.14159265f * phase);
		switch (bone) {
		case kPelvis: pose.m_translation[2] -= 0.006f * (1 - std::cos(2 * 3.14159265f * phase)); break;
		case kTorso: Rotate(pose, 2.0f * wave, 0, 1, 0); break;
		case kHead: Rotate(pose, 12.0f * std::sin(2 * 3.14159265f * phase + 1.0f), 0, 0, 1); break;
		case kArmL: Rotate(pose, 3.0f * wave, 1, 0, 0); break;
		case kArmR: Rotate(pose, -3.0f * wave, 1, 0, 0); break;
		default: break;
		}
	});
}

// One walk cycle of two steps: at phase 0 and 1/2 the legs pass each other,
// at 1/4 the left leg is furthest forward and the right furthest back, at 3/4
// the other way round; the arms swing against the legs and the body bobs.
inline AnimClipSource UnitWalkClip()
{
	using namespace unitAssets;
	return LoopingClip(kUnitWalkCycleMs, [](float phase, int32_t bone, AnimClipPose& pose) {
		const float angle = 2 * 3.14159265f * phase;
		// Degrees forward of the left thigh; the right one mirrors it.
		const float swing = 30.0f * std::sin(angle);
		// A knee bends while its leg swings forward, most as it passes the
		// other; the shin then turns back.
		const float kneeL = 35.0f * std::max(0.0f, std::cos(angle));
		const float kneeR = 35.0f * std::max(0.0f, -std::cos(angle));
		// A rotation about +y by a negative angle takes a hanging limb forward.
		switch (bone) {
		case kPelvis:
			pose.m_translation[2] += 0.025f * std::cos(2 * angle);
			Rotate(pose, 4.0f * std::sin(angle), 0, 0, 1);
			break;
		case kTorso: {
			Rotate(pose, -6.0f * std::sin(angle), 0, 0, 1);
			const float lean[4] = {0, std::sin(-3.0f * 3.14159265f / 360), 0, std::cos(-3.0f * 3.14159265f / 360)};
			Compose(pose, lean);
			break;
		}
		case kThighL: Rotate(pose, -swing, 0, 1, 0); break;
		case kThighR: Rotate(pose, swing, 0, 1, 0); break;
		case kShinL: Rotate(pose, kneeL, 0, 1, 0); break;
		case kShinR: Rotate(pose, kneeR, 0, 1, 0); break;
		case kArmL: Rotate(pose, 0.6f * swing, 0, 1, 0); break;
		case kForearmL: Rotate(pose, -10.0f - 8.0f * std::sin(angle), 0, 1, 0); break;
		default: break;
		}
	});
}

// Hit and falling: the knees give, the arms fly up and the figure topples
// backwards about its heels, faster as it goes, to lie on its back.
inline AnimClipSource UnitDieClip()
{
	using namespace unitAssets;
	return OnceClip(kUnitDieMs, [](float phase, int32_t bone, AnimClipPose& pose) {
		const float fall = phase * phase;
		const float give = std::sin(3.14159265f * std::min(1.0f, phase * 1.5f)) * (1.0f - phase);
		switch (bone) {
		case kRoot:
			// Lifted as it tips, so that the back's boxes lie on the ground.
			pose.m_translation[2] += 0.16f * fall;
			Rotate(pose, -82.0f * fall, 0, 1, 0);
			break;
		case kThighL:
		case kThighR: Rotate(pose, -25.0f * give, 0, 1, 0); break;
		case kShinL:
		case kShinR: Rotate(pose, 45.0f * give, 0, 1, 0); break;
		case kArmL:
		case kArmR: Rotate(pose, -70.0f * std::min(1.0f, phase * 2.0f), 0, 1, 0); break;
		case kHead: Rotate(pose, 20.0f * fall, 0, 1, 0); break;
		default: break;
		}
	});
}

// The side texture: each cell its colour with a darker rim, which gives
// the boxes their edges.
inline std::vector<uint8_t> UnitSideTexels(int side)
{
	using namespace unitAssets;
	std::vector<uint8_t> texels(size_t(kTextureSize) * kTextureSize * 4, 255);
	for (uint32_t y = 0; y < kTextureSize; ++y)
		for (uint32_t x = 0; x < kTextureSize; ++x) {
			const uint32_t cell = (y / kCellTexels) * 4 + x / kCellTexels;
			const uint8_t* colour = kSideColours[side][cell < uint32_t(kCellCount) ? cell : uint32_t(kCellMetal)];
			const uint32_t cx = x % kCellTexels, cy = y % kCellTexels;
			const bool rim = cx <= 2 || cx >= 13 || cy <= 2 || cy >= 13;
			uint8_t* texel = &texels[(size_t(y) * kTextureSize + x) * 4];
			for (int c = 0; c < 3; ++c)
				texel[c] = uint8_t(rim ? colour[c] * 3 / 4 : colour[c]);
		}
	return texels;
}

// The side texture as a DDS file of one level, made in memory so that test
// runs can put it beside the mesh as the content tool does.
inline std::string UnitSideTextureFile(int side)
{
	using namespace unitAssets;
	std::vector<uint8_t> texels = UnitSideTexels(side);
	MOR::TImageHeader header;
	header.m_width = header.m_height = kTextureSize;
	header.m_format = MOR::fmt_unorm8_c4;
	header.m_levels = 1;
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	{
		MOR::RCPtr<MOR::PersistWriteStream> stream;
		if (MOR::OpenPersistWrite(stream, block, MOR::kRawStreamTag, 1, 0x10000, 0) ||
			MOR::WriteDDSHeader(*stream, header) || stream->WriteBytes(texels.data(), texels.size()) || stream->Finish())
			return {};
	}
	std::string bytes(block->GetSize(), '\0');
	block->Read(0, bytes.data(), bytes.size());
	return bytes;
}

inline std::string UnitClipFile(const AnimClipSource& source)
{
	AnimClipFile clip;
	clip.m_tracks = CompressAnimTracks(source);
	return WriteAnimClipFile(clip);
}

inline void WriteUnitsContent(CContentWriter& out)
{
	const std::string mesh = WriteMeshFile(UnitMesh());
	for (int side = 0; side < 2; ++side) {
		out.File(UnitMeshPath(side), mesh);
		out.File(UnitTexturePath(side), UnitSideTextureFile(side));
	}
	out.File(kUnitIdleClipPath, UnitClipFile(UnitIdleClip()));
	out.File(kUnitWalkClipPath, UnitClipFile(UnitWalkClip()));
	out.File(kUnitDieClipPath, UnitClipFile(UnitDieClip()));
}

} // namespace BT
