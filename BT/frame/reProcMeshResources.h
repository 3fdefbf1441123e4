// The textures procedural meshes sample: a global table that scripts bind
// keys into (a text rasterised with a font, a texture file, a distance field
// of a texture, or pixels the script passes) and release again. A bind
// answers its slot at once; the texture arrives later from a task or the
// resource loader, and the frame moves it into the table once per frame
// (ApplyPendingProcMeshBinds). Slot 0 is never bound: a mesh object's slot 0
// names no texture.
//
// One lock (ProcMeshResourceLock) guards the table, the pending binds and
// their texture fields; the key map belongs to the game thread.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "BT/device/reGFXResource.h"
#include "MOR/memory/crRefCounted.h"

struct lua_State;

namespace BT {

struct ProcMeshResourceKey {
	uint32_t resourceId = 0; // a texture file; 0 for a text or pixels
	std::string text;        // the text, or the pixels' name
	int32_t font = 0;
	int32_t size = 0;        // margin in pixels; for a texture, non-zero asks for a distance field
	bool sdf = false;
	int32_t format = 0;
	bool pixels = false;     // text names pixels the script passed

	friend bool operator==(const ProcMeshResourceKey&, const ProcMeshResourceKey&) = default;
};

// What binds hand to the font module, which rasterises on the render side
// and delivers the finished texture (from any thread). Tests put their own
// in; an empty entry leaves binds of its kind pending.
using ProcMeshTextureDelivery = std::function<void(MOR::RCPtr<GFXResource> texture)>;
struct ProcMeshRasterizers {
	// The text's size in pixels with a registered font; false for a font
	// index that names none.
	bool (*measureText)(int32_t font, const std::string& text, int32_t& width, int32_t& height) = nullptr;
	void (*rasterizeText)(int32_t font, const std::string& text, int32_t width, int32_t height, uint32_t mode,
						  int32_t format, int32_t margin, int32_t spread, ProcMeshTextureDelivery deliver) = nullptr;
	void (*rasterizeSDF)(uint32_t resourceId, int32_t spread, int32_t format, int32_t flags,
						 ProcMeshTextureDelivery deliver) = nullptr;
};
extern ProcMeshRasterizers g_ProcMeshRasterizers;

// Game thread. The slot, or -1 when nothing was bound (an empty text).
int32_t BindProcMeshResource(const ProcMeshResourceKey& key);
int32_t BindProcMeshPixels(const std::string& name, int32_t width, int32_t height, std::string rgba);
bool CheckProcMeshResource(int32_t slot);
bool ReleaseProcMeshResource(int32_t slot);

// The frame's step, before the scenes record: arrived textures and loaded
// resources go into their slots, then the releases whose slot waits for
// nothing any more.
void ApplyPendingProcMeshBinds();
// The texture a draw samples for a slot: the slot's own texture, else its
// loaded texture resource's; null for none.
MOR::RCPtr<GFXResource> ProcMeshSlotTexture(uint32_t slot);
// Renderer shutdown: forgets every key, pending bind and texture.
void ResetProcMeshResources();

// Tests and statistics.
size_t ProcMeshResourceTableSize();
size_t ProcMeshPendingBindCount();

// The script functions ProceduralMeshBindResource, ProceduralMeshCheckResource
// and ProceduralMeshReleaseResource.
int l_ProcMeshBindResource(lua_State* L);
int l_ProcMeshCheckResource(lua_State* L);
int l_ProcMeshReleaseResource(lua_State* L);

} // namespace BT
