/*
 * Gives the faces of point and spot lights tiles in a shared depth atlas and renders their shadows
 * there, keeping tiles with their lights from frame to frame. PrepareLightShadowTiles marks the
 * tiles claimable, AssignLightShadowTiles matches them to lights by priority,
 * BuildLightShadowScenes turns assigned faces into scenes and gathers their objects, and the
 * upload and record steps queue the result; a frame needs them in that order. The state behind
 * LightShadowData links the steps. With static maps on, a second atlas layer keeps static
 * geometry, redrawn per tile when its scene is marked dirty.
 */
#include "BT/frame/btLightShadows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btLights.h"
#include "BT/frame/btMeshRenderObj.h"
#include "BT/frame/btObjectGather.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btSceneInputs.h"
#include "BT/frame/btSceneVars.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/crHash.h"

namespace BT {

namespace {

uint16_t LightShadowFrameStamp()
{
	RenderEngine* engine = g_RenderEngine.load();
	return engine ? engine->m_frameStamp.load(std::memory_order_relaxed) : 0;
}

bool LightShadowDetailPasses(uint32_t lightFlags)
{
	// The two bits form three cases: optional alone needs detail level 2, both together need level
	// 3, and a light with neither or with the essential bit alone passes at any level.
	const uint32_t detail = lightFlags & (lofDetailOptional | lofDetailEssential);
	if (detail == lofDetailOptional)
		return LightShadowsDetailLevel.m_value >= 2;
	if (detail == (lofDetailOptional | lofDetailEssential))
		return LightShadowsDetailLevel.m_value >= 3;
	return true;
}

// Only point and spot lights have cameras for their faces.
int32_t LightShadowFaceCount(uint32_t lightFlags)
{
	const uint32_t type = lightFlags & kLightTypeMask;
	return type == eLightTypePoint ? 6 : type == eLightTypeSpot ? 1 : 0;
}

float LightShadowContribution(const LightRenderObj& light, float normDistance, float minDistance)
{
	// Full strength up to the larger of the two distances, then a linear fade over one light
	// range. With normDistance 4, range 10 and minDistance 20 the fade runs from 40 to 50, and a
	// camera distance of 45 gives 0.5.
	const float v = (light.m_cameraDistance - std::max(normDistance * light.m_range, minDistance)) / light.m_range;
	return 1.0f - std::clamp(v, 0.0f, 1.0f);
}

int32_t LightShadowScore(const LightRenderObj& light)
{
	// Radius over distance, truncated: 10 / 4 scores 2. At distance 0 the quotient is infinite and
	// the clamp brings it into the int32_t range; 0 / 0 is NaN, which fails the self-comparison
	// and scores 0.
	const double score = double(light.m_boundsRadius) / double(light.m_cameraDistance);
	if (!(score == score))
		return 0;
	return int32_t(std::clamp(score, -2147483648.0, 2147483647.0));
}

void BindLightShadowTarget(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags, bool staticPart)
{
	// The cast holds because the constructor of TLightShadowScene installs this callback on its
	// own queues. Target, viewport and scissor are set at kSceneInputBegin alone, while the scene
	// inputs are bound on each call.
	const auto* shadowScene = static_cast<const TLightShadowScene*>(scene);
	LightShadowState& state = LightShadowData();
	if (flags == kSceneInputBegin && state.atlas) {
		TDepthStencilViewDesc depth;
		depth.m_resource = state.atlas;
		depth.m_firstSlice = staticPart ? 1 : 0;
		depth.m_sliceCount = 1;
		pass->SetTargets(pass->AddDepthStencil(depth), 0);
		pass->SetRootSignature(SlotsLayoutDepthOnlyObject);
		const LightShadowLevel& level = state.levels[shadowScene->level & 1];
		int32_t rect[3] = {};
		if (size_t(shadowScene->tile) < level.tiles.size())
			level.TileRect(level.tiles[size_t(shadowScene->tile)].id, rect);
		const TBox box{rect[0], rect[1], 0, rect[0] + rect[2], rect[1] + rect[2], 1};
		pass->SetViewport(box, 0.0f, 1.0f);
		pass->SetScissor(box);
	}
	BindSceneInputs(pass, scene, flags, nullptr);
}

// The camera of a light's face, and the texture-space matrix of the record.
void SetupLightShadowCamera(TLightShadowScene& scene, const LightRenderObj& light, int32_t face, int32_t tileSize)
{
	TCamera& camera = scene.camera;
	const MOR::Transform& t = light.m_transform;
	float rotation[3][3];
	if ((light.m_lightFlags & kLightTypeMask) == eLightTypePoint) {
		scene.flags = kLightShadowPointFlags;
		// Faces come in pairs per axis, negative first: 0 is -x, 1 is +x, 2 is -y, and so on to 5,
		// which is +z. Right is up x forward, so the three rows are orthonormal.
		const int32_t axis = face / 2;
		const float sign = (face & 1) ? 1.0f : -1.0f;
		float forward[3] = {0, 0, 0}, up[3] = {0, 0, 0};
		forward[axis] = sign;
		up[axis == 0 ? 1 : axis == 1 ? 2 : 0] = 1;
		const float right[3] = {up[1] * forward[2] - up[2] * forward[1], up[2] * forward[0] - up[0] * forward[2],
								up[0] * forward[1] - up[1] * forward[0]};
		for (int i = 0; i < 3; ++i)
			rotation[0][i] = right[i], rotation[1][i] = up[i], rotation[2][i] = forward[i];
		// Widens the 90 degree face so that it ends the border's width inside the tile, leaving
		// texels around it that show the scene beyond the face's edge. For a 256 pixel tile and a
		// border of 4, tan(fov / 2) is 128 / 124 and the field of view about 91.8 degrees. The
		// border has to stay below half the tile size.
		const float h = float(tileSize) / 2;
		const float fov = 2 * std::atan(h / (h - float(LightShadowsBorderPixels.m_value)));
		camera.m_fovX = camera.m_fovY = fov;
	} else {
		scene.flags = kLightShadowSpotFlags;
		// A spot light's camera looks down the negative third axis of the light; the second axis
		// is negated as well, which keeps the handedness.
		for (int i = 0; i < 3; ++i) {
			rotation[0][i] = t.m_rotation[0][i];
			rotation[1][i] = -t.m_rotation[1][i];
			rotation[2][i] = -t.m_rotation[2][i];
		}
		camera.m_fovX = camera.m_fovY = light.m_outerAngle;
	}
	std::memcpy(camera.m_transform.m_rotation, rotation, sizeof rotation);
	camera.m_transform.m_translation = light.m_position;
	camera.m_transform.m_scale = 1;
	camera.m_aspect = 1;
	camera.m_near = LightShadowsNearZ.m_value;
	camera.m_far = light.m_radius;
	camera.m_flags = kCameraPerspective;
	camera.m_jitter[0] = camera.m_jitter[1] = 0;
	camera.UpdateMatrices();
	scene.frustum.FromCamera(camera);
	WriteSceneCameraConstants(scene, tileSize, tileSize);
}

void FillLightShadowView(uint8_t* record, const TLightShadowScene* scene, int32_t tileId, float fade, float outdoor,
						 float texelScale)
{
	// Without a scene the matrix stays zero; BuildLightShadowScenes uses that, with tile id -1,
	// for a face that has no tile.
	float matrix[16] = {};
	if (scene) {
		MOR::Matrix4 vp;
		MOR::Matrix4x4Product(vp, scene->camera.m_projection, scene->camera.m_view);
		for (int r = 0; r < 4; ++r)
			for (int c = 0; c < 4; ++c)
				matrix[r * 4 + c] = vp.m[r][c];
		// Folds the step from clip space to texture space into rows 0 and 1, so that after the
		// division by w, u is (1 + x) / 2 and v is (1 - y) / 2. Clip x -1 and y 1 land on (0, 0),
		// the tile's top left corner.
		for (int c = 0; c < 4; ++c) {
			const float r0 = matrix[c], r1 = matrix[4 + c], r3 = matrix[12 + c];
			matrix[c] = (r3 + r0) * 0.5f;
			matrix[4 + c] = (r3 - r1) * 0.5f;
		}
	}
	std::memcpy(record, matrix, sizeof matrix);
	std::memcpy(record + 64, &tileId, 4);
	std::memcpy(record + 68, &fade, 4);
	std::memcpy(record + 72, &outdoor, 4);
	std::memcpy(record + 76, &texelScale, 4);
}

void WriteLightShadowTail(LightShadowState& state)
{
	// The tail follows the view records and the light-to-view table. In each pair level 1 comes
	// before level 0, and the border is stored as a fraction of the atlas: 4 pixels of 4096 give
	// about 0.00098.
	uint8_t* tail = state.constants + kLightShadowScenes * kLightShadowViewBytes + kLightShadowMaxLights * 4;
	const int32_t ints[4] = {state.levels[1].n, state.levels[0].n, state.levels[1].columns, state.levels[0].columns};
	const float floats[3] = {state.levels[1].inverseN, state.levels[0].inverseN,
							 state.size ? float(LightShadowsBorderPixels.m_value) / float(state.size) : 0.0f};
	const int32_t active = state.StaticMapsActive() ? 1 : 0;
	std::memcpy(tail, ints, sizeof ints);
	std::memcpy(tail + 16, floats, sizeof floats);
	std::memcpy(tail + 28, &active, 4);
}

bool LightShadowTargetOfScene(TSceneDescr& view, LightShadowTarget& target)
{
	auto* scene = dynamic_cast<TLightShadowScene*>(&view);
	if (!scene)
		return false;
	LightShadowState& state = LightShadowData();
	LightShadowLevel& level = state.levels[scene->level & 1];
	if (size_t(scene->tile) >= level.tiles.size())
		return false;
	LightShadowTile& tile = level.tiles[size_t(scene->tile)];
	target.staticQueue = scene->staticQueue;
	target.dynamicQueue = scene->dynamicQueue;
	// The tile keeps a plain integer, so it can be copied and sorted, and the gather reaches it
	// through this atomic pointer; the assertion below checks that size and alignment allow it.
	// The pointer leads into the tile vector, so the gather has to end before the tiles are sorted
	// or rebuilt.
	target.staticContentHash = reinterpret_cast<std::atomic<uint64_t>*>(&tile.contentHash);
	target.staticDirty = &scene->staticDirty;
	target.cacheActive = state.StaticMapsActive();
	target.cacheFrame = tile.staticStamp;
	target.frame = LightShadowFrameStamp();
	return true;
}

static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t) && alignof(LightShadowTile) >= 8);

const bool s_lightShadowHooks = [] {
	// The earlier hooks are kept in static locals, which lambdas without captures can still reach,
	// and each replacement calls the earlier one first. Assigning a hook before saving its old
	// value would make it call itself.
	static void (*previousCreate)(RenderEngine&, TSubmissionQueue&) = g_FrameFeatures.m_createScenes;
	static void (*previousReset)() = g_FrameFeatures.m_resetShadowScenes;
	g_FrameFeatures.m_createScenes = [](RenderEngine& engine, TSubmissionQueue& queue) {
		previousCreate(engine, queue);
		for (int32_t i = 0; i < kLightShadowScenes; ++i)
			LightShadowData().Scene(i);
	};
	static void (*previousSetup)() = g_FrameFeatures.m_setupLocalLights;
	g_FrameFeatures.m_resetShadowScenes = [] {
		previousReset();
		for (std::unique_ptr<TLightShadowScene>& scene : LightShadowData().scenes)
			if (scene)
				scene->Reset();
		LightShadowData().sceneCount = 0;
	};
	g_FrameFeatures.m_setupLocalLights = [] {
		previousSetup();
		UpdateLightShadowAtlas();
	};
	g_FrameFeatures.m_scheduleLightShadows = BuildLightShadowScenes;
	g_FrameFeatures.m_addLightShadowPasses = [](TSubmissionQueue& queue) {
		// The constants are queued before the passes that read them.
		UploadLightShadowConstants(queue);
		RecordLightShadowPasses(queue);
	};
	g_LightShadowTargetOf = LightShadowTargetOfScene;
	return true;
}();

VEX::CallbackRegistration<VEX::VoidCallback> s_lightShadowsMapDone(VEX::MapDoneCallbacks, "btLightShadows",
																	 ClearLightShadowTiles);

} // namespace

// --- The state -------------------------------------------------------------------------

LightShadowState& LightShadowData()
{
	// Never destroyed: the atlas is a device resource, gone before static
	// destructors run.
	static LightShadowState* state = new LightShadowState;
	return *state;
}

TLightShadowScene& LightShadowState::Scene(int32_t index)
{
	std::unique_ptr<TLightShadowScene>& scene = scenes[size_t(index)];
	if (!scene) {
		scene = std::make_unique<TLightShadowScene>();
		scene->CreateConstantBuffer();
	}
	return *scene;
}

void LightShadowLevel::TileRect(int32_t id, int32_t (&rect)[3]) const
{
	// Each level has n tiles to a row of the whole atlas but owns only half of them. With n 8 and
	// tile size 512, level 0 has 4 columns, so id 9 lies at (512, 512); level 1 has 8, so id 12
	// lies at (2048, 512), in the right half.
	rect[0] = columns ? tileSize * (id % columns) : 0;
	rect[1] = n ? tileSize * (id / n) : 0;
	rect[2] = tileSize;
}

// --- Scenes -----------------------------------------------------------------------------

TLightShadowScene::TLightShadowScene()
{
	// The scene owns both queues and deletes them in its destructor. They differ in the atlas
	// layer their passes bind: 1 for static geometry, 0 for dynamic.
	staticQueue = new TRenderQueue(this, BucketByStateHash, SortByState);
	dynamicQueue = new TRenderQueue(this, BucketByStateHash, SortByState);
	staticQueue->setupPass = [](TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags) {
		BindLightShadowTarget(pass, scene, flags, true);
	};
	dynamicQueue->setupPass = [](TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags) {
		BindLightShadowTarget(pass, scene, flags, false);
	};
}

TLightShadowScene::~TLightShadowScene()
{
	delete staticQueue;
	delete dynamicQueue;
	constantBuffer.reset();
}

void TLightShadowScene::Reset()
{
	// staticDirty and renderedHash are left alone, since they describe static contents that
	// outlive the frame. Flags of 0 keep RecordLightShadowPasses from drawing the scene until a
	// camera is set up again.
	staticQueue->Clear();
	dynamicQueue->Clear();
	flags = 0;
}

void TLightShadowScene::Run()
{
	LightShadowState& state = LightShadowData();
	dynamicQueue->Process();
	LightShadowLevel& levelRecord = state.levels[level & 1];
	LightShadowTile* tileRecord = size_t(tile) < levelRecord.tiles.size() ? &levelRecord.tiles[size_t(tile)] : nullptr;
	const uint64_t content =
		tileRecord ? std::atomic_ref<uint64_t>(tileRecord->contentHash).load(std::memory_order_acquire) : 0;
	// The hash sums up the static objects gathered for the tile; one that differs from the hash
	// last processed means the static layer is out of date. The flag then stays set until
	// RecordLightShadowPasses has queued the static passes.
	if (content != renderedHash)
		staticDirty.store(1);
	if (staticDirty.load() && state.StaticMapsActive() && tileRecord) {
		staticQueue->Process();
		MOR::RenderTasks.Wait(staticQueue);
		tileRecord->staticStamp = LightShadowFrameStamp();
		renderedHash = content;
	} else {
		// Static draws that are not needed are dropped, so that the queue does not carry them into
		// a later frame.
		staticQueue->Clear();
	}
	// Both queues are finished when Run returns, so waiting for the scene is enough before its
	// passes are recorded.
	MOR::RenderTasks.Wait(dynamicQueue);
}

// --- The atlas --------------------------------------------------------------------------

void UpdateLightShadowAtlas()
{
	LightShadowState& state = LightShadowData();
	const int32_t size = int32_t(std::clamp<int64_t>(LightShadowsSize.m_value, 0, 16384));
	const int32_t layers = LightShadowsStaticMaps.m_value ? 2 : 1;
	// The configured flag lets the first call through even when size and layers already match the
	// defaults; ReleaseLightShadowResources clears it so that the next call builds the atlas
	// again.
	if (state.configured && state.size == size && state.layers == layers)
		return;
	state.configured = true;
	state.atlas.reset();
	state.size = size;
	state.layers = layers;
	if (RenderDevice* device = g_RenderDevice.load(); device && size != 0) {
		GFXResourceDesc desc;
		desc.Init(kResourceTexture2D);
		desc.m_format = MOR::EDataFormat(kLightShadowAtlasFormat);
		desc.m_flags = kLightShadowAtlasFlags;
		desc.m_extent[0] = desc.m_extent[1] = uint32_t(size);
		desc.m_extent[2] = uint32_t(layers);
		// Reversed depth: 0 is the far plane.
		desc.m_clear.m_depthStencil.m_depth = 0.0f;
		state.atlas = device->CreateResource(desc);
	}
	for (int32_t L = 0; L < 2; ++L) {
		LightShadowLevel& level = state.levels[L];
		const int64_t budget = std::clamp<int64_t>(
			L == 0 ? LightShadowsHighQuality.m_value : LightShadowsLowQuality.m_value, 0, 1 << 20);
		// A level holds n * (n / 2) tiles, so n is the root of twice the budget, rounded down: a
		// budget of 32 gives n 8 and 32 tiles, while 40 also gives 8 and so 32. A budget of 1
		// gives no tiles at all.
		const int32_t n = int32_t(std::sqrt(double(2 * budget)));
		level.n = n;
		level.tileSize = n ? size / n : 0;
		level.columns = L == 0 ? n / 2 : n;
		level.inverseN = n ? 1.0f / float(n) : 0.0f;
		level.tiles.assign(size_t(n) * size_t(n / 2), LightShadowTile{});
		size_t i = 0;
		// Ids count across the full atlas row, level 1 starting n / 2 further on: for n 8, row 1
		// holds ids 8 to 11 in level 0 and 12 to 15 in level 1.
		for (int32_t k = 0; k < n; ++k)
			for (int32_t l = 0; l < n / 2; ++l)
				level.tiles[i++].id = k * n + L * (n / 2) + l;
	}
	WriteLightShadowTail(state);
}

void ReleaseLightShadowResources()
{
	LightShadowState& state = LightShadowData();
	for (std::unique_ptr<TLightShadowScene>& scene : state.scenes)
		scene.reset();
	state.atlas.reset();
	state.configured = false;
	state.sceneCount = 0;
	state.list = nullptr;
	state.listCount = 0;
}

void ForgetLightShadowTiles(const LightRenderObj* light)
{
	for (LightShadowLevel& level : LightShadowData().levels)
		for (LightShadowTile& tile : level.tiles)
			if (tile.light == light) {
				// The pointer is compared but not followed, so this also works for a light that is
				// being destroyed. The tile can be claimed again at once.
				tile.light = nullptr;
				tile.available = 1;
			}
}

void ClearLightShadowTiles()
{
	for (LightShadowLevel& level : LightShadowData().levels)
		for (LightShadowTile& tile : level.tiles)
			tile.light = nullptr;
}

void PrepareLightShadowTiles()
{
	for (LightShadowLevel& level : LightShadowData().levels)
		for (LightShadowTile& tile : level.tiles) {
			// The scheduler takes the mark away from each tile it uses and frees the rest.
			// GetOwner follows the stored pointer, so a light has to be taken out with
			// ForgetLightShadowTiles before it is freed.
			tile.available = 1;
			if (tile.light && !tile.light->GetOwner())
				tile.light = nullptr;
		}
}

uint64_t LightShadowHash(const LightRenderObj& light)
{
	// Whatever is hashed here makes a tile count as changed when it differs from the last frame. A
	// new light property that alters the rendered depth has to be added; the seed just has to stay
	// the same between frames.
	MOR::HashXXH64 hash(0x12345678);
	if ((light.m_lightFlags & kLightTypeMask) == eLightTypeSpot)
		hash.UpdateValue(light.m_outerAngle);
	hash.UpdateValue(light.m_position);
	hash.UpdateValue(light.m_range);
	hash.UpdateValue(light.m_radius);
	hash.UpdateValue(uint8_t(light.m_lightFlags >> 27 & 1));
	const float sphere[4] = {light.m_boundsCenter.x, light.m_boundsCenter.y, light.m_boundsCenter.z,
							 light.m_boundsRadius};
	hash.UpdateValue(sphere);
	return hash.Digest();
}

// --- The scheduler ----------------------------------------------------------------------

void AssignLightShadowTiles(LightRecord* list, int32_t count)
{
	LightShadowState& state = LightShadowData();
	count = std::clamp(count, 0, kMaxViewLights);
	// The list is borrowed, not copied: it has to stay alive and in this order until
	// BuildLightShadowScenes has read it. The frame stamp lets that function turn down an old
	// list.
	state.list = list;
	state.listCount = count;
	state.listFrame = LightShadowFrameStamp();
	for (int32_t i = 0; i < count; ++i) {
		// Twelve entries are two levels of six faces. Last frame's indices are void, because the
		// sort below moves the tiles.
		if (list[i].light)
			std::fill(&list[i].light->m_shadowTileIndex[0][0], &list[i].light->m_shadowTileIndex[0][0] + 12, -1);
		list[i].flags &= ~kLightRecordScheduled;
		list[i].shadowPriority = list[i].light ? LightShadowScore(*list[i].light) : 0;
		for (int32_t& tile : list[i].tiles)
			tile = -1;
	}
	std::sort(list, list + count,
			  [](const LightRecord& a, const LightRecord& b) { return a.shadowPriority > b.shadowPriority; });
	// Owned tiles come first, by falling score of their light, and free ones gather at the end.
	// Only the records move: each keeps its id, and with it its place and contents in the atlas.
	for (LightShadowLevel& level : state.levels)
		std::stable_sort(level.tiles.begin(), level.tiles.end(),
						 [](const LightShadowTile& a, const LightShadowTile& b) {
							 if (!a.light || !b.light)
								 return a.light && !b.light;
							 return a.light->m_shadowScore > b.light->m_shadowScore;
						 });

	// Each tile tells its light where it lies, so that a light finds its own
	// tiles without a search.
	for (int32_t L = 0; L < 2; ++L) {
		std::vector<LightShadowTile>& tiles = state.levels[L].tiles;
		for (size_t t = 0; t < tiles.size(); ++t)
			if (tiles[t].light && uint32_t(tiles[t].face) < 6)
				tiles[t].light->m_shadowTileIndex[L][tiles[t].face] = int16_t(t);
	}

	const int32_t shadowed = std::min(count, kLightShadowMaxLights);
	const float normDistance = float(LightShadowsContribFadeNormDist.m_value);
	const float minDistance = float(LightShadowsMinContribDistance.m_value);
	for (int32_t L = 0; L < 2; ++L) {
		// Level 0 goes first and takes only lights with elfDetailedShadows. A light that finds no
		// room there is tried again at level 1, while one already scheduled is passed over.
		std::vector<LightShadowTile>& tiles = state.levels[L].tiles;
		// Free tiles lie at or after the cursor: tiles only get taken while
		// the walk goes on, and a tile given back moves the cursor to it.
		size_t freeCursor = 0;
		for (int32_t i = 0; i < shadowed; ++i) {
			LightRecord& entry = list[i];
			LightRenderObj* light = entry.light;
			if (!light || (entry.flags & kLightRecordScheduled))
				continue;
			// Cleared before any test can turn the light down, so that a rejected light keeps no
			// shadow flag from an earlier frame.
			light->m_lightFlags &= ~(lofHasShadowMap | lofLightsInterior | lofLightsExterior);
			if (light->m_lightFlags & elfInterior)
				light->m_lightFlags |= lofLightsInterior;
			if (light->m_lightFlags & elfExterior)
				light->m_lightFlags |= lofLightsExterior;
			if (!(entry.flags & elfCastShadows) || !LightShadowDetailPasses(light->m_lightFlags))
				continue;
			if (LightShadowContribution(*light, normDistance, minDistance) < 0.01f)
				continue;
			if (L == 0 && !(entry.flags & elfDetailedShadows))
				continue;
			const int32_t faces = LightShadowFaceCount(light->m_lightFlags);
			if (faces == 0)
				continue;
			// A set bit leaves that face of a point light without a tile; its entry stays -1 and
			// the light can still be complete.
			const uint32_t skip =
				faces == 6 && LightShadowSkipFaces.m_value ? uint32_t(light->m_faceMask) : 0u;
			const uint64_t hash = LightShadowHash(*light);
			int32_t taken[6];
			int32_t takenCount = 0;
			bool complete = true;
			for (int32_t f = 0; f < faces && complete; ++f) {
				if (skip & (1u << f))
					continue;
				int32_t found = light->m_shadowTileIndex[L][f];
				// The index is only a hint: a tile given back during this walk may have gone to
				// another light or face since.
				if (found >= 0 && (size_t(found) >= tiles.size() || tiles[size_t(found)].light != light ||
								   tiles[size_t(found)].face != f))
					found = -1;
				if (found >= 0) {
					LightShadowTile& tile = tiles[size_t(found)];
					tile.available = 0;
					tile.changed = hash != tile.paramHash;
					// New parameters make the cached static depth useless, so its stamp and
					// content hash start again. An unchanged tile keeps both.
					if (tile.changed) {
						tile.paramHash = hash;
						tile.staticStamp = 0;
						tile.contentHash = 0;
					}
					light->m_shadowScore = entry.shadowPriority;
				} else {
					// A tile still owned by another light is not taken, even when that light ranks
					// lower or will not claim it this frame. Such tiles are freed at the end and
					// can be given out in the next frame.
					while (freeCursor < tiles.size() && !(tiles[freeCursor].available && !tiles[freeCursor].light))
						++freeCursor;
					if (freeCursor < tiles.size())
						found = int32_t(freeCursor);
					if (found < 0) {
						complete = false;
						break;
					}
					LightShadowTile& tile = tiles[size_t(found)];
					tile.available = 0;
					tile.paramHash = hash;
					tile.changed = 1;
					tile.staticStamp = 0;
					tile.contentHash = 0;
					tile.light = light;
					tile.face = f;
				}
				entry.tiles[f] = found;
				taken[takenCount++] = found;
				entry.level = L;
			}
			if (complete) {
				light->m_lightFlags |= lofHasShadowMap;
				if (light->m_lightFlags & elfInteriorAndExteriorWhenHasShadowmap)
					light->m_lightFlags |= lofLightsInterior | lofLightsExterior;
				entry.flags |= kLightRecordScheduled;
				if (L == 0)
					light->m_lightFlags |= lofHighQualityShadow;
				else
					light->m_lightFlags &= ~lofHighQualityShadow;
			} else {
				// A light gets tiles for all the faces it needs or for none. Giving them back
				// moves the cursor back to the lowest one, and the cleared entry lets level 1
				// start afresh.
				for (int32_t k = 0; k < takenCount; ++k) {
					tiles[size_t(taken[k])].available = 1;
					tiles[size_t(taken[k])].light = nullptr;
					freeCursor = std::min(freeCursor, size_t(taken[k]));
				}
				for (int32_t f = 0; f < 6; ++f)
					entry.tiles[f] = -1;
			}
		}
	}
	// Tiles that nobody claimed this frame lose their light and are free for the next one.
	for (LightShadowLevel& level : state.levels)
		for (LightShadowTile& tile : level.tiles)
			if (tile.available)
				tile.light = nullptr;
}

// --- The frame's scenes -----------------------------------------------------------------

void BuildLightShadowScenes()
{
	LightShadowState& state = LightShadowData();
	state.sceneCount = 0;
	int32_t* lightToView =
		reinterpret_cast<int32_t*>(state.constants + kLightShadowScenes * kLightShadowViewBytes);
	std::fill(lightToView, lightToView + kLightShadowMaxLights, -1);
	// A list from an earlier frame may name lights freed since.
	if (!state.list || state.listFrame != LightShadowFrameStamp())
		return;
	const float normDistance = float(LightShadowsContribFadeNormDist.m_value);
	const float minDistance = float(LightShadowsMinContribDistance.m_value);
	const float outdoorDistance = float(LightShadowsOutdoorContribFadeNormDist.m_value);
	int32_t slot = 0;
	const int32_t lights = std::min(state.listCount, kLightShadowMaxLights);
	for (int32_t i = 0; i < lights && slot < kLightShadowFaceSlots; ++i) {
		const LightRecord& entry = state.list[i];
		const LightRenderObj* light = entry.light;
		if (!light || !(entry.flags & elfCastShadows) || !LightShadowDetailPasses(light->m_lightFlags) ||
			!(light->m_lightFlags & lofHasShadowMap))
			continue;
		const int32_t faces = LightShadowFaceCount(light->m_lightFlags);
		const float fade = LightShadowContribution(*light, normDistance, minDistance);
		const float outdoor =
			1.0f - std::clamp((light->m_cameraDistance - outdoorDistance * light->m_range) / light->m_range, 0.0f, 1.0f);
		// A light's faces take consecutive records from this slot on, so a face is found at slot +
		// f. A spot light followed by a point light gives slots 0 and 1, and the next light starts
		// at 7. Faces without a tile still use up a record, or the later ones would shift.
		lightToView[i] = slot;
		const LightShadowLevel& level = state.levels[entry.level & 1];
		const LightShadowLevel& texelLevel = state.levels[(light->m_lightFlags & lofHighQualityShadow) ? 0 : 1];
		for (int32_t f = 0; f < faces && slot < kLightShadowFaceSlots; ++f) {
			uint8_t* record = state.constants + size_t(slot++) * kLightShadowViewBytes;
			const int32_t tile = entry.tiles[f];
			if (tile < 0 || size_t(tile) >= level.tiles.size() || state.sceneCount >= kLightShadowScenes) {
				FillLightShadowView(record, nullptr, -1, 0, 0, 0);
				continue;
			}
			TLightShadowScene& scene = state.Scene(state.sceneCount++);
			scene.level = entry.level;
			scene.tile = tile;
			SetupLightShadowCamera(scene, *light, f, level.tileSize);
			// The width of one texel at unit distance: a 90 degree view on a 512 pixel tile gives
			// 2 / 512, about 0.0039.
			const float texelScale =
				texelLevel.tileSize ? 2 * std::tan(scene.camera.m_fovY / 2) / float(texelLevel.tileSize) : 0.0f;
			FillLightShadowView(record, &scene, level.tiles[size_t(tile)].id, fade, outdoor, texelScale);
		}
	}
	const int32_t sceneCount = state.sceneCount;
	if (sceneCount == 0)
		return;

	const int32_t taskCount =
		int32_t(std::clamp<int64_t>(LightShadowsGatherGranularity.m_value, 1, kLightShadowScenes));
	// Rounded up so that no scene is left over: 10 scenes in 4 tasks make groups of 3, 3, 3 and 1.
	const int32_t perTask = (sceneCount + taskCount - 1) / taskCount;
	std::vector<std::unique_ptr<TObjectGatherTask>> tasks;
	for (int32_t first = 0; first < sceneCount; first += perTask) {
		auto task = std::make_unique<TObjectGatherTask>(&state.Scene(first));
		for (int32_t s = first; s < std::min(first + perTask, sceneCount); ++s) {
			TLightShadowScene& scene = state.Scene(s);
			if (s > first)
				task->scenes.push_back({&scene, 0});
			LightShadowTile& tile = state.levels[scene.level & 1].tiles[size_t(scene.tile)];
			if (tile.changed)
				scene.staticDirty.store(1);
			// Seeded before the tasks are submitted, because the gather reaches this hash through
			// LightShadowTargetOfScene and Run compares the outcome with renderedHash.
			std::atomic_ref<uint64_t>(tile.contentHash).store(kLightShadowContentSeed);
		}
		if (RenderEngine* engine = g_RenderEngine.load()) {
			const MOR::Pointf eye = engine->m_frameCamera.GetEye();
			task->patchQuery = {eye.x, eye.y, 0};
		}
		tasks.push_back(std::move(task));
	}
	// All tasks are submitted before the first wait, so they can overlap. The waits must end
	// before the vector that owns the tasks goes out of scope.
	for (std::unique_ptr<TObjectGatherTask>& task : tasks)
		SubmitGatherTask(*task);
	for (std::unique_ptr<TObjectGatherTask>& task : tasks)
		MOR::RenderTasks.Wait(task.get());
	for (int32_t s = 0; s < sceneCount; ++s)
		MOR::RenderTasks.Wait(&state.Scene(s));
}

// --- Recording ----------------------------------------------------------------------------

void UploadLightShadowConstants(TSubmissionQueue& queue)
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine || !engine->m_shadowConstants || !queue.m_graph)
		return;
	LightShadowState& state = LightShadowData();
	// Written again for each upload, since the border setting and the state of the static maps can
	// change without a new atlas.
	WriteLightShadowTail(state);
	const auto upload = [&](GFXResource* buffer, uint32_t bytes, const void* data) {
		MOR::RCPtr<TUploadPass> pass(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
		if (!pass)
			return;
		pass->UploadBytes(buffer, 6, 0, bytes, data);
		queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
	};
	for (int32_t s = 0; s < state.sceneCount; ++s)
		if (TLightShadowScene& scene = state.Scene(s); scene.constantBuffer)
			upload(scene.constantBuffer.get(), kSceneConstantBytes, scene.sceneConstants);
	upload(engine->m_shadowConstants.get(), kLightShadowConstantBytes, state.constants);
}

void RecordLightShadowPasses(TSubmissionQueue& queue)
{
	LightShadowState& state = LightShadowData();
	if (!LightShadows.m_value || !state.atlas || !queue.m_graph)
		return;
	const auto clear = [&](uint16_t layer, const TBox* box) {
		MOR::RCPtr<TRenderPass> pass(queue.m_graph->CreateClearPass(state.atlas, kQueueGraphics));
		auto* clearPass = static_cast<TClearPass*>(pass.get());
		if (!clearPass)
			return;
		TDepthStencilViewDesc target;
		target.m_resource = state.atlas;
		target.m_firstSlice = layer;
		target.m_sliceCount = 1;
		clearPass->SetDepthStencilTarget(target);
		if (box)
			clearPass->m_box = *box;
		queue.AddPass(std::move(pass));
	};
	const auto addRecorded = [&](const TRenderQueue& renderQueue) {
		for (const MOR::RCPtr<TGraphicsPass>& pass : renderQueue.passes)
			if (pass)
				queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
	};
	// The dynamic layer is drawn anew each frame and cleared whole. The static layer is cleared
	// one tile at a time, because its other tiles still hold depth from earlier frames.
	clear(0, nullptr);
	for (int32_t s = 0; s < std::min(state.sceneCount, kLightShadowScenes); ++s) {
		TLightShadowScene& scene = state.Scene(s);
		if (!(scene.flags & kLightShadowSceneDrawn))
			continue;
		addRecorded(*scene.dynamicQueue);
		if (scene.staticDirty.load() && state.StaticMapsActive()) {
			const LightShadowLevel& level = state.levels[scene.level & 1];
			int32_t rect[3] = {};
			if (size_t(scene.tile) < level.tiles.size())
				level.TileRect(level.tiles[size_t(scene.tile)].id, rect);
			const TBox box{rect[0], rect[1], 0, rect[0] + rect[2], rect[1] + rect[2], 1};
			clear(1, &box);
			addRecorded(*scene.staticQueue);
			// Reset only once the static passes are queued. A frame that returns early or has
			// static maps off leaves the flag set, and the tile is redrawn later.
			scene.staticDirty.store(0);
		}
	}
}

} // namespace BT
