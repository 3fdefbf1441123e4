// Mesh blending on the null GPU: entities whose state 0 holds uploaded
// meshes are read back, blended and written over the destination's buffers
// while the test thread plays the frames (delayed flushes and GPU runs); the
// refusals of both script functions; material blending through the delayed
// list.
#include "VEX/entities/geMeshBlend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BT/device/reSubmissionGraph.h"
#include "BT/frame/btExecDelayed.h"
#include "BT/resources/reMeshResource.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/entities/luaEntity.h"
#include "app/appGame.h"
#include "testSupport.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "tools/meshFileWriter.h"

namespace {

using VEX::AsyncMeshBlend;

// One vertex of the test meshes: the normal frame is (tangent, binormal,
// normal on the side the packed sign keeps).
struct BlendVertex {
	// The member order is the order of the attributes in AddEntity's full layout, because the
	// struct is written there as one block of 14 floats. Moving a field here without changing that
	// layout would silently swap attributes.
	float pos[3];
	float normal[3];
	float tangent[3];
	float binormal[3];
	float uv[2];
};
// Only x and u vary and v stays 0, so a vertex's match by texture coordinate depends on u alone.
constexpr BlendVertex kUp(float x, float u) { return {{x, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {u, 0}}; }
// Differs from kUp in the sign of the normal alone, so an equal mix of the two cancels the normal
// and keeps the tangent and binormal.
constexpr BlendVertex kDown(float x, float u) { return {{x, 0, 0}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {u, 0}}; }

// Owns the entities that the script functions look up by name. An unknown name gives null, which
// the refusals with 'Nobody' rely on.
struct BlendEntities final : VEX::IEntityModel {
	VEX::Entity* FindEntity(MOR::StrID name) override
	{
		auto found = m_entities.find(name.Text());
		return found == m_entities.end() ? nullptr : found->second.get();
	}
	int32_t GetColorizationMaterialCount(VEX::Entity*) override { return 0; }
	int32_t GetSpotTypeCount() override { return 0; }

	std::map<std::string, std::unique_ptr<VEX::Entity>> m_entities;
};

// Materials by name from the process's manager, loaded or not.
struct BlendMaterials final : BT::IMaterialManager {
	void LoadSystemTextures() override {}
	void RequestMaterial(MOR::TResourceReference<BT::Material>& out, const char* path, bool) override
	{
		out = MOR::TResourceReference<BT::Material>::FromEntry(
			MOR::GetResourceManager().GetEntry(MOR::GetResourceManager().GetResourceID(path), true));
	}
	const char* SaveAll(int32_t) override { return nullptr; }
};

// A test adds entities, has Read parse a call's arguments into an op, lets Run execute it while
// frames are played, then looks at the op's unpacked data or at the GPU buffers through
// ReadBuffer. The Lua state, the delayed list and the quit flag are shared between tests, so
// TearDown undoes what a test left in them.
class MeshBlendTest : public test::DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		MOR::CreateObjectPool();
		// Tasks left over from an earlier test must not run in this one's first flush.
		BT::DropExecDelayed();
		// On failure the assertion leaves SetUp here, before m_device is dereferenced for its
		// graph.
		ASSERT_NE(MakeDevice(), nullptr);
		m_graph = static_cast<BT::D3D12SubmissionGraph*>(m_device->m_graph.get());
		MOR::GetResourceManager();
		m_loader = std::make_unique<BT::MeshResourceLoader>();
		m_material = AddMaterial("MeshBlendTest/mesh.mtl");
		// The entity model and the material manager are registered by address and are members of
		// the fixture, so TearDown has to clear both pointers before the fixture goes.
		VEX::SetEntityModel(&m_entities);
		BT::g_MaterialManager.store(&m_materials);
		lua_register(L, "AsyncMeshBlend", VEX::LuaStartAsyncOp<AsyncMeshBlend>);
		lua_register(L, "SetMaterialBlendMaterials", VEX::l_SetMaterialBlendMaterials);
	}
	void TearDown() override
	{
		// Lua fills missing values of a multiple assignment with nil, so the one nil clears all
		// three globals.
		test::RunIn(L, "AsyncMeshBlend, SetMaterialBlendMaterials, result = nil");
		// Run sets this flag when an op hangs, and a failing test may leave it set; a later op
		// would then give up its wait.
		VEX::g_Quit.store(false);
		// Queued tasks may still refer to meshes, materials and the device, so they are dropped
		// before any of these is released below.
		BT::DropExecDelayed();
		BT::g_MaterialManager.store(nullptr);
		VEX::SetEntityModel(nullptr);
		m_entities.m_entities.clear();
		m_meshes.clear();
		m_material.Release();
		m_loader.reset();
		DeviceTest::TearDown();
	}

	// Puts a default Material under the path's id, so that script calls can name it by that path.
	MOR::TResourceReference<BT::Material> AddMaterial(const char* path)
	{
		const MOR::TResourceReference<> added =
			MOR::GetResourceManager().AddResource(MOR::StrID(path).m_id, std::make_unique<BT::Material>());
		return MOR::TResourceReference<BT::Material>::FromEntry(added.GetEntry());
	}

	// An entity whose state 0 has one level: a mesh of the vertices (two
	// triangles' worth of indices), uploaded.
	// Without the normal frame when bare: position and texture coordinate.
	BT::BTMesh* AddEntity(const std::string& name, const std::vector<BlendVertex>& vertices, int bones = 0,
						  bool frame = true)
	{
		BT::MeshFile file;
		BT::MeshFileSubMesh& sub = file.subMeshes.emplace_back();
		sub.layout = frame ? BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3},
											   {"normal", MOR::fmt_float32_c3},
											   {"tangent", MOR::fmt_float32_c3},
											   {"binormal", MOR::fmt_float32_c3},
											   {"tc1", MOR::fmt_float32_c2}})
						   : BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3}, {"tc1", MOR::fmt_float32_c2}});
		for (const BlendVertex& v : vertices) {
			if (frame) {
				BT::PutMeshValue(sub.vertices, v);
				continue;
			}
			// The struct cannot be written whole here: the bare layout holds 5 floats per vertex
			// instead of 14.
			BT::PutMeshValue(sub.vertices, v.pos);
			BT::PutMeshValue(sub.vertices, v.uv);
		}
		// There are six indices whatever the number of vertices: three vertices give 0,1,2,0,1,2
		// and two give 0,1,0,1,0,1. The list must not be empty, since its size is the divisor.
		for (size_t i = 0; i < 6; ++i)
			sub.indices.push_back(uint16_t(i % vertices.size()));
		// The x range encloses the positions used by the tests, which run from 0 to 8.
		file.boxMin[0] = -1, file.boxMax[0] = 8;
		if (bones) {
			file.hasSkeleton = true;
			// Each bone is a name and its parent's index, -1 for the root. A count of one gives
			// the root alone; two or more give root and hand.
			file.skeleton.bones = {{"root", -1}};
			if (bones > 1)
				file.skeleton.bones.push_back({"hand", 0});
		}
		auto mesh = std::make_unique<BT::BTMesh>();
		// Writing the file to bytes and reading them back takes the mesh through its own Persist
		// instead of filling its members by hand. The quantisation is computed from the result,
		// before OnLoaded.
		MOR::RCPtr<MOR::PersistReadStream> in = BT::OpenMeshBytes(BT::WriteMeshFile(file));
		EXPECT_EQ(mesh->Persist(*in), nullptr);
		mesh->ComputeQuantization();
		mesh->m_material = m_material;
		MOR::ResourceEntry entry(0);
		mesh->OnLoaded(entry);
		m_loader->OnFrame();
		// Taken before the move below gives the mesh to the resource manager; callers get a
		// borrowed pointer.
		BT::BTMesh* raw = mesh.get();
		const MOR::TResourceReference<> added =
			MOR::GetResourceManager().AddResource(MOR::StrID(("MeshBlendTest/" + name + ".qdm").c_str()).m_id, std::move(mesh));
		auto data = std::make_unique<BT::StateRenderData>();
		data->m_lods.emplace_back().m_mesh = MOR::TResourceReference<BT::BTMesh>::FromEntry(added.GetEntry());
		// The fixture holds a reference of its own until TearDown, independent of the one in the
		// entity's state.
		m_meshes.push_back(data->m_lods[0].m_mesh);

		auto entity = std::make_unique<VEX::Entity>();
		entity->m_name = MOR::StrID(name.c_str());
		VEX::Entity::State& state = entity->m_states.emplace_back();
		state.m_name = MOR::StrID("idle");
		state.m_lods.emplace_back().m_mesh = name + ".qdm";
		state.m_renderData.Reset(data.release());
		// With a single state of its own the entity has a state 0 but no state 1, a difference the
		// refusal test asks about.
		entity->m_numOwnStates = 1;
		entity->m_stateMapSize = 1;
		entity->m_stateMap = {1};
		// Adding a name a second time replaces the entity held under it.
		m_entities.m_entities[name] = std::move(entity);
		RunFrames();
		return raw;
	}

	void RunFrames()
	{
		// The flush comes first so that what the delayed tasks record is carried by the frames
		// finished after it. A task queued by another thread after the flush waits for the next
		// call, which is why callers loop over this.
		BT::FlushExecDelayed();
		for (int i = 0; i < 3; ++i)
			m_graph->FinishFrame();
		m_graph->WaitForRun();
	}

	// ReadParams over the arguments (after the mode): 0 when accepted, else
	// the op's pushed values as text.
	std::string Read(AsyncMeshBlend& op, const char* arguments)
	{
		// The arguments are evaluated on a Lua thread of their own, so ReadParams finds them from
		// index 1 with nothing below. The thread stays on L's stack until the old top is restored,
		// which keeps it from being collected meanwhile.
		const int top = lua_gettop(L);
		lua_State* args = lua_newthread(L);
		const std::string code = std::string("return ") + arguments;
		EXPECT_EQ(luaL_loadstring(args, code.c_str()), LUA_OK);
		EXPECT_EQ(lua_pcall(args, 0, LUA_MULTRET, 0), LUA_OK);
		// Taken before the call, so that values above this depth are known to be the op's and not
		// arguments.
		const int count = lua_gettop(args);
		const int pushed = op.ReadParams(args);
		std::string out = pushed ? "" : "0";
		for (int i = count + 1; i <= lua_gettop(args); ++i)
			out += std::string(out.empty() ? "" : " ") + luaL_tolstring(args, i, nullptr);
		lua_settop(L, top);
		return out;
	}
	// Execute on a thread of its own while the frames run; its error text.
	std::string Run(AsyncMeshBlend& op)
	{
		// Execute blocks until its read-backs arrive, and these need frames, so it cannot run on
		// the thread that plays them. The promise tells this thread when to stop.
		std::promise<void> done;
		std::thread worker([&] {
			op.Execute();
			done.set_value();
		});
		std::future<void> finished = done.get_future();
		// Each round waits up to 5 ms, so an op that never ends is given at least two seconds of
		// frames before the loop gives up.
		for (int i = 0; i < 400 && finished.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++i)
			RunFrames();
		// Without the quit flag a stuck op would make the join below hang the whole test run; with
		// it Execute ends with an error, which the caller's comparison then shows.
		if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
			VEX::g_Quit.store(true);
		worker.join();
		// Plays out work that Execute left queued, so that the buffers can be compared afterwards.
		RunFrames();
		return op.m_error ? op.m_error : "";
	}
	// A buffer's bytes read back through the delayed list.
	std::string ReadBuffer(const MOR::RCPtr<BT::GFXResource>& buffer)
	{
		// The string gets its full size up front because the copy function writes straight into
		// its storage.
		std::string bytes(buffer->m_desc.BufferSize(), '\0');
		std::atomic<bool> done{false};
		BT::TLock(buffer, 0, 0, bytes.data(), [&] { done.store(true); },
				  [](void* to, const void* from, uint32_t size) { std::memcpy(to, from, size); })
			.Submit();
		// Plays frames until the completion callback is seen, for at most 100 rounds; a read-back
		// that never completes fails the expectation below instead of looping forever.
		for (int i = 0; i < 100 && !done.load(); ++i)
			RunFrames();
		EXPECT_TRUE(done.load());
		return bytes;
	}
	// The float attribute slot of the destination's unpacked vertex.
	static std::vector<float> Unpacked(const AsyncMeshBlend::MeshData& d, int slot, uint32_t vertex)
	{
		// Reads three floats, so it suits the position and the normal frame but not the two-float
		// texture coordinate. The slot is an attribute of the blend, translated to its index in
		// the mesh's layout, and must be present there.
		float v[3];
		std::memcpy(v, d.m_view.AttrBytes(uint32_t(d.m_attrIndex[slot]), vertex), sizeof v);
		return {v[0], v[1], v[2]};
	}

	lua_State* L = test::MainLuaState();
	test::LogCapture m_log;
	// Borrowed from m_device, which must outlive its use.
	BT::D3D12SubmissionGraph* m_graph = nullptr;
	std::unique_ptr<BT::MeshResourceLoader> m_loader;
	MOR::TResourceReference<BT::Material> m_material;
	BlendEntities m_entities;
	BlendMaterials m_materials;
	std::vector<MOR::TResourceReference<BT::BTMesh>> m_meshes;
};

// Weights 2 and 6 add up to 8 and become 0.25 and 0.75.
TEST_F(MeshBlendTest, WeightsAreNormalisedAndFurtherSourcesMatchByNearestTexCoord)
{
	AddEntity("Dst", {kUp(0, 0), kUp(0, 0.5f), kUp(0, 1)});
	AddEntity("A", {kUp(0, 0), kUp(2, 0.5f), kUp(4, 1)});
	// B's vertices in another order, matched by texture coordinate.
	AddEntity("B", {kUp(8, 1), kUp(0, 0), kUp(6, 0.5f)});
	AsyncMeshBlend op;
	ASSERT_EQ(Read(op, "'Dst', 0, 'A', 2, 'B', 6"), "0");
	ASSERT_EQ(op.m_srcs.size(), 2u);
	EXPECT_FLOAT_EQ(op.m_srcs[0]->m_weight, 0.25f);
	EXPECT_FLOAT_EQ(op.m_srcs[1]->m_weight, 0.75f);
	ASSERT_EQ(Run(op), "");

	const AsyncMeshBlend::MeshData& dst = *op.m_dst;
	// The middle vertex gives 0.5 + 4.5 = 5 and the last 1 + 6 = 7. Were B matched by index
	// instead, the first would come out as 0.75 * 8 = 6 and not 0.
	const float expected[3] = {0, 0.25f * 2 + 0.75f * 6, 0.25f * 4 + 0.75f * 8};
	for (uint32_t v = 0; v < 3; ++v) {
		EXPECT_NEAR(Unpacked(dst, AsyncMeshBlend::kPos, v)[0], expected[v], 1e-3f) << v;
		EXPECT_EQ(Unpacked(dst, AsyncMeshBlend::kNormal, v), (std::vector<float>{0, 0, 1})) << v;
	}
	// The destination took A's quantisation frame and its buffers hold the
	// blend: read back, the positions unpack to it.
	const BT::BTMesh* mesh = dst.m_meshRef.Get();
	ASSERT_NE(mesh, nullptr);
	EXPECT_EQ(mesh->m_quantStep, op.m_srcs[0]->m_meshRef.Get()->m_quantStep);
	// A fresh MeshData on the destination's mesh unpacks the bytes with the frame the mesh has
	// now. This checks what reached the GPU, where the loop above saw the op's own memory. The
	// tolerance leaves room for quantised positions.
	auto check = std::make_shared<AsyncMeshBlend::MeshData>();
	check->m_meshRef = dst.m_meshRef;
	const std::string bytes = ReadBuffer(mesh->m_subMeshes[0].m_vertexBuffer);
	AsyncMeshBlend::ReadbackVertices(*check, bytes.data(), uint32_t(bytes.size()));
	ASSERT_EQ(check->UnpackedVertexCount(), 3u);
	for (uint32_t v = 0; v < 3; ++v)
		EXPECT_NEAR(Unpacked(*check, AsyncMeshBlend::kPos, v)[0], expected[v], 1e-3f) << v;
}

// A single weight of 5 normalises to 1, so the blend has to reproduce its source.
TEST_F(MeshBlendTest, OneSourceIsCopiedInItsOwnFrameAndCancellingNormalsStayUnnormalised)
{
	AddEntity("Dst", {kUp(0, 0), kUp(0, 1)});
	const BT::BTMesh* a = AddEntity("A", {kUp(1, 0), kDown(7, 1)});
	AsyncMeshBlend single;
	ASSERT_EQ(Read(single, "'Dst', 0, 'A', 5, ''"), "0");
	ASSERT_EQ(Run(single), "");
	const BT::BTMesh* dst = single.m_dst->m_meshRef.Get();
	EXPECT_EQ(dst->m_quantStep, a->m_quantStep);
	EXPECT_EQ(std::vector<float>(dst->m_quantCentre, dst->m_quantCentre + 3),
			  std::vector<float>(a->m_quantCentre, a->m_quantCentre + 3));
	// Comparing raw bytes is stricter than comparing unpacked values: a different quantisation
	// frame, vertex count or packing would show as well.
	EXPECT_EQ(ReadBuffer(dst->m_subMeshes[0].m_vertexBuffer), ReadBuffer(a->m_subMeshes[0].m_vertexBuffer));
	EXPECT_EQ(ReadBuffer(dst->m_subMeshes[0].m_indexBuffer), ReadBuffer(a->m_subMeshes[0].m_indexBuffer));

	// Opposite normals at equal weights cancel: written as they are.
	AddEntity("B", {kDown(1, 0), kUp(7, 1)});
	// B has A's positions and texture coordinates with each normal reversed, so vertices pair up
	// and 0.5 * 1 + 0.5 * -1 gives 0. The tangents agree and stay at unit length. Dividing the
	// zero normal by its length would give NaN, which the comparison with 0 would catch.
	AsyncMeshBlend cancel;
	ASSERT_EQ(Read(cancel, "'Dst', 0, 'A', 1, 'B', 1"), "0");
	ASSERT_EQ(Run(cancel), "");
	for (uint32_t v = 0; v < 2; ++v) {
		EXPECT_EQ(Unpacked(*cancel.m_dst, AsyncMeshBlend::kNormal, v), (std::vector<float>{0, 0, 0})) << v;
		EXPECT_EQ(Unpacked(*cancel.m_dst, AsyncMeshBlend::kTangent, v), (std::vector<float>{1, 0, 0})) << v;
	}
}

// Vertices 0 and 2 share u = 0.2, and 1 and 3 share 0.6, so each lookup has two candidates at
// distance zero and must return the lower index.
TEST_F(MeshBlendTest, OnATieOfTexCoordDistancesTheFirstVertexWins)
{
	AddEntity("B", {kUp(0, 0.2f), kUp(1, 0.6f), kUp(2, 0.2f), kUp(3, 0.6f)});
	AsyncMeshBlend op;
	AddEntity("Dst", {kUp(0, 0)});
	ASSERT_EQ(Read(op, "'Dst', 0, 'B', 1, ''"), "0");
	// The run is needed for more than its result: it fills the source's unpacked vertices, which
	// the searches below go through.
	ASSERT_EQ(Run(op), "");
	const AsyncMeshBlend::MeshData& b = *op.m_srcs[0];
	const float first[2] = {0.2f, 0}, second[2] = {0.6f, 0};
	EXPECT_EQ(AsyncMeshBlend::FindNearestVertexByUV(b, first), 0u);
	EXPECT_EQ(AsyncMeshBlend::FindNearestVertexByUV(b, second), 1u);
	// With no vertices to search the answer is the marker 0xFFFF and not index 0.
	AsyncMeshBlend::MeshData empty;
	EXPECT_EQ(AsyncMeshBlend::FindNearestVertexByUV(empty, first), 0xFFFFu);
	// The destination took B's four vertices in a buffer made for them.
	const BT::SubMeshDev& dst = op.m_dst->m_meshRef.Get()->m_subMeshes[0];
	EXPECT_EQ(dst.m_numVertices, 4);
	EXPECT_EQ(dst.m_vertexBuffer->m_desc.BufferSize(), b.m_meshRef.Get()->m_subMeshes[0].m_vertexBuffer->m_desc.BufferSize());
}

// The sources differ from the destination in one respect each: A has no skeleton, Skinned has the
// same two bones, and Bare lacks both the skeleton and the normal frame.
TEST_F(MeshBlendTest, RefusalsReportOrReturnTheirText)
{
	AddEntity("Dst", {kUp(0, 0), kUp(0, 1)}, 2);
	AddEntity("A", {kUp(1, 0), kUp(2, 1)});
	AddEntity("Skinned", {kUp(1, 0), kUp(2, 1)}, 2);
	AddEntity("Bare", {kUp(1, 0), kUp(2, 1)}, 0, false);
	// Refusals while reading arguments give false and a report; those found later come back as
	// text with no report. In the sixth row no source is left: A's weight of 0.001 is too small to
	// be kept and Nobody is unknown. The last row is a blend that succeeds.
	const struct {
		const char* code;
		const char* result;
		const char* report; // "" for none
	} cases[] = {
		{"AsyncMeshBlend(nil, 'Dst', 0, 'A', 1)", "false", "VEX::AsyncMeshBlend::ReadParams: Invalid Number of Arguments"},
		{"AsyncMeshBlend(nil, 'Dst', 0, 'A', 1, nil, nil)", "false", "VEX::AsyncMeshBlend::ReadParams: Expected string"},
		{"AsyncMeshBlend(nil, 'Dst', 'x', 'A', 1, 'B')", "false", "VEX::AsyncMeshBlend::ReadParams: Expected number"},
		{"AsyncMeshBlend(nil, 'Nobody', 0, 'A', 1, '')", "false", "VEX::AsyncMeshBlend::ReadParams: m_dst->IsValid()"},
		{"AsyncMeshBlend(nil, 'Dst', 1, 'A', 1, '')", "false", "VEX::AsyncMeshBlend::ReadParams: m_dst->IsValid()"},
		{"AsyncMeshBlend(nil, 'Dst', 0, 'A', 0.001, 'Nobody', 1)", "false",
		 "VEX::AsyncMeshBlend::ReadParams: m_srcs.size() >= 1"},
		// Every source needs the blended attributes, in one layout.
		{"AsyncMeshBlend(nil, 'Dst', 0, 'Bare', 1, '')", "Vertex layout mismatch", ""},
		{"AsyncMeshBlend(nil, 'Dst', 0, 'Skinned', 1, 'Bare', 1)", "Vertex layout mismatch", ""},
		// The destination's skeleton has a bone the first source lacks.
		{"AsyncMeshBlend(nil, 'Dst', 0, 'A', 1, '', nil)", "Invalid mesh", ""},
		{"AsyncMeshBlend(nil, 'Dst', 0, 'Skinned', 1, '', nil, nil, nil)", "nil", ""},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.code);
		// Empties the log, so that the search below sees this case's messages alone.
		m_log.Take();
		// The inner parentheses cut the call to exactly one value, turning an empty result into
		// nil, which tostring then accepts.
		const std::string code = std::string("result = tostring((") + c.code + "))";
		std::thread frames;
		std::atomic<bool> stop{false};
		// A synchronous run waits on this thread for frames played beside it.
		frames = std::thread([&] {
			while (!stop.load()) {
				BT::FlushExecDelayed();
				m_graph->FinishFrame();
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
		});
		EXPECT_EQ(test::RunIn(L, code.c_str()), "");
		// The frame thread is stopped and joined before this thread touches the graph again, so
		// the two never drive it together.
		stop.store(true);
		frames.join();
		m_graph->WaitForRun();
		lua_getglobal(L, "result");
		EXPECT_STREQ(lua_tostring(L, -1), c.result);
		lua_pop(L, 1);
		const std::string log = m_log.TakeLines();
		if (*c.report)
			EXPECT_NE(log.find(c.report), std::string::npos) << log;
		else
			EXPECT_EQ(log.find("[LUA ERROR]"), std::string::npos) << log;
	}
}

TEST_F(MeshBlendTest, QuittingWhileWaitingAnswersExitingAndLeavesTheDestination)
{
	const BT::BTMesh* dst = AddEntity("Dst", {kUp(0, 0), kUp(0, 1)});
	AddEntity("A", {kUp(3, 0), kUp(5, 1)});
	// Dst lies at x = 0 and A at 3 and 5, so a blend that was written after all would change these
	// bytes.
	const std::string before = ReadBuffer(dst->m_subMeshes[0].m_vertexBuffer);
	AsyncMeshBlend op;
	ASSERT_EQ(Read(op, "'Dst', 0, 'A', 1, ''"), "0");
	// Set before Execute, which runs on this very thread: with nobody playing frames, the flag is
	// what lets its wait end.
	VEX::g_Quit.store(true);
	op.Execute(); // no frame runs: the read-backs never arrive
	EXPECT_STREQ(op.m_error, "exiting");
	VEX::g_Quit.store(false);
	RunFrames(); // the pending read-backs finish harmlessly
	EXPECT_EQ(ReadBuffer(dst->m_subMeshes[0].m_vertexBuffer), before);
}

// --- Material blend ---------------------------------------------------------------

TEST_F(MeshBlendTest, MaterialBlendChecksItsArgumentsInOrder)
{
	MOR::TResourceReference<BT::Material> target = AddMaterial("MeshBlendTest/target.mtl");
	MOR::TResourceReference<BT::Material> base = AddMaterial("MeshBlendTest/base.mtl");
	MOR::TResourceReference<BT::Material> plain = AddMaterial("MeshBlendTest/plain.mtl");
	// This flag bit is what separates base from plain: plain keeps its default flags and is
	// refused as a blend material.
	base.Get()->m_shaderFlags[0] = uint64_t(1) << 34;
	// Some rows break two rules to fix the order of the checks: the row with -2 also names an
	// unloaded target, yet the weight is reported. 0/0 is NaN, for which the test >= 0 is false,
	// so it is refused like a negative weight. The string '1' is refused although Lua could
	// convert it.
	const struct {
		const char* arguments;
		const char* result;
		const char* report;
	} cases[] = {
		{"'MeshBlendTest/target.mtl', 'MeshBlendTest/base.mtl', 1, '', 2", "false",
		 "VEX::l_SetMaterialBlendMaterials: Invalid Number of Arguments"},
		{"'MeshBlendTest/target.mtl', 'MeshBlendTest/base.mtl', 1, '', 2, '', 3", "false",
		 "VEX::l_SetMaterialBlendMaterials: Invalid Number of Arguments"},
		{"'MeshBlendTest/target.mtl', 'MeshBlendTest/base.mtl', '1', '', 2, ''", "false",
		 "VEX::l_SetMaterialBlendMaterials: Expected number"},
		// The weight is tested even when its material is not loaded.
		{"'MeshBlendTest/none.mtl', 'MeshBlendTest/base.mtl', 1, '', -2, 'MeshBlendTest/none.mtl'",
		 "Material weights must not be negative", "VEX::l_SetMaterialBlendMaterials: blendWeight[i] >= 0"},
		{"'MeshBlendTest/target.mtl', 'MeshBlendTest/base.mtl', 0/0, '', 2, ''", "Material weights must not be negative",
		 "VEX::l_SetMaterialBlendMaterials: blendWeight[i] >= 0"},
		{"'MeshBlendTest/none.mtl', 'MeshBlendTest/base.mtl', 1, '', 2, ''", "Target material is invalid",
		 "VEX::l_SetMaterialBlendMaterials: material"},
		{"'MeshBlendTest/target.mtl', 'MeshBlendTest/plain.mtl', 1, '', 2, ''", "Target material is not a blend material",
		 "VEX::l_SetMaterialBlendMaterials: blendMaterials[0]->GetBlendMaterials()"},
		{"'MeshBlendTest/target.mtl', '', 1, '', 2, ''", "Target material is not a blend material",
		 "VEX::l_SetMaterialBlendMaterials: blendMaterials[0]->GetBlendMaterials()"},
		{"'MeshBlendTest/target.mtl', 'MeshBlendTest/none.mtl', 1, '', 2, ''",
		 "Target material is not a blend material",
		 "VEX::l_SetMaterialBlendMaterials: blendMaterials[0]->GetBlendMaterials()"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.arguments);
		m_log.Take();
		const std::string code = std::string("result = tostring((SetMaterialBlendMaterials(") + c.arguments + ")))";
		EXPECT_EQ(test::RunIn(L, code.c_str()), "");
		lua_getglobal(L, "result");
		EXPECT_STREQ(lua_tostring(L, -1), c.result);
		lua_pop(L, 1);
		EXPECT_NE(m_log.TakeLines().find(c.report), std::string::npos);
	}
	EXPECT_FALSE(BT::ExecDelayedPending()) << "a refused call changes nothing";
}

TEST_F(MeshBlendTest, MaterialBlendTakesTheBaseStateAndWeightsItsSlotsAtTheFlush)
{
	MOR::TResourceReference<BT::Material> target = AddMaterial("MeshBlendTest/target.mtl");
	MOR::TResourceReference<BT::Material> base = AddMaterial("MeshBlendTest/base.mtl");
	MOR::TResourceReference<BT::Material> one = AddMaterial("MeshBlendTest/one.mtl");
	MOR::TResourceReference<BT::Material> two = AddMaterial("MeshBlendTest/two.mtl");
	BT::Material& t = *target.Get();
	BT::Material& b = *base.Get();
	// The additional 0x10 and the opacity of 40 differ from what the target starts with, so the
	// checks can tell that base's state was copied.
	b.m_shaderFlags[0] = (uint64_t(1) << 34) | 0x10;
	b.m_opacity = 40;
	// Name and serial are the target's identity and must survive the copying of base's state.
	t.m_name = MOR::StrID("MeshBlendTest/target.mtl");
	const int32_t serial = t.m_serial;

	EXPECT_EQ(test::RunIn(L, "result = SetMaterialBlendMaterials('MeshBlendTest/target.mtl', 'MeshBlendTest/base.mtl', "
							 "50, 'MeshBlendTest/one.mtl', 25, 'MeshBlendTest/two.mtl')"),
			  "");
	lua_getglobal(L, "result");
	EXPECT_TRUE(lua_isnil(L, -1));
	lua_pop(L, 1);
	EXPECT_EQ(t.m_opacity, 100) << "nothing before the flush";
	EXPECT_EQ(t.m_blendMaterials[0].m_weight, 0);

	// Material 1 goes before the task runs.
	MOR::ResourceEntry* oneEntry = one.GetEntry();
	ASSERT_NE(oneEntry, nullptr);
	oneEntry->Lock();
	// Takes the material out of its entry under the entry's lock without destroying it, so the
	// same object can be put back further down.
	MOR::IResource* unloaded = std::exchange(oneEntry->m_resource, nullptr);
	oneEntry->Unlock();
	BT::FlushExecDelayed();
	EXPECT_EQ(t.m_shaderFlags[0], (uint64_t(1) << 34) | 0x10);
	EXPECT_EQ(t.m_opacity, 40);
	EXPECT_EQ(t.m_name, MOR::StrID("MeshBlendTest/target.mtl"));
	EXPECT_EQ(t.m_serial, serial);
	// The slot still refers to the material's entry; the missing resource only brings its weight
	// to 0.
	EXPECT_EQ(t.m_blendMaterials[0].m_material.GetEntry(), oneEntry);
	EXPECT_EQ(t.m_blendMaterials[0].m_weight, 0) << "unloaded when the task ran";
	EXPECT_EQ(t.m_blendMaterials[1].m_material.Get(), two.Get());
	// Weights are percentages and are not normalised among themselves: 25 gives 0.25, where a
	// share of the sum 75 would give a third.
	EXPECT_FLOAT_EQ(t.m_blendMaterials[1].m_weight, 0.25f);

	oneEntry->Lock();
	oneEntry->m_resource = unloaded;
	oneEntry->Unlock();
	// The same call with material 1 back in place gives it 50 / 100 = 0.5, so the earlier 0 came
	// from its state at the flush and did not stick.
	EXPECT_EQ(test::RunIn(L, "SetMaterialBlendMaterials('MeshBlendTest/target.mtl', 'MeshBlendTest/base.mtl', "
							 "50, 'MeshBlendTest/one.mtl', 25, 'MeshBlendTest/two.mtl')"),
			  "");
	BT::FlushExecDelayed();
	EXPECT_FLOAT_EQ(t.m_blendMaterials[0].m_weight, 0.5f);
	EXPECT_FLOAT_EQ(t.m_blendMaterials[1].m_weight, 0.25f);
}

} // namespace
