// Textures: the resources of the kind "TextureResource". The loader reads a
// texture file's header for its metadata, creates the GPU texture, maps
// upload memory for every level and slice and lets the image reader decode
// the file straight into it; the uploads go on one "TextureUploadQueue" that
// the frame loop hands over once per frame (OnFrame).
//
// Textures of the streamed folders ("Textures", "Textures/Particles", and
// those under "Mod/") load only their smallest levels, from a "Fallbacks/"
// copy of the file when there is one, and are handed to the level-of-detail
// streamer (reTextureStreaming.h), which grows and shrinks them later.
//
// Metadata record in persist streams ('txmt'), after the base part:
//   i16 Width, i16 Height, i16 Depth, u8 NumLevels,
//   Format (reDataFormat: i32 id, u32 length, name),
//   u8 type, u32 length, type name.
// The type name decides when it differs from the stored value's name.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "BT/resources/crResource.h"
#include "BT/resources/crResourceRequest.h"
#include "BT/resources/reTextureStreaming.h"

namespace BT {
class TSubmissionQueue;
class TRenderPass;
} // namespace BT

namespace MOR {

class TImage;

// What to load from a texture file and where to put it. Zero extents and
// level count are completed from the metadata (BT::CompleteLoadParams).
struct TTextureLoadParams {
	int16_t m_dstX = 0, m_dstY = 0, m_dstSlice = 0;
	uint8_t m_dstLevel = 0;
	int16_t m_srcX = 0, m_srcY = 0, m_srcSlice = 0;
	uint8_t m_srcLevel = 0; // the top levels skipped
	int16_t m_width = 0, m_height = 0, m_depth = 0;
	uint8_t m_levels = 0;
};

} // namespace MOR

namespace BT {

enum ETextureType : uint8_t {
	TextureType1D = 0,
	TextureType2D = 1,
	TextureType3D = 2,
	TextureTypeCubemap = 3,
	TextureTypeUnknown = 255,
};

inline constexpr char kTextureResourceType[] = "TextureResource";
inline constexpr char kUnsupportedTextureType[] = "Unsupported texture type";
inline constexpr char kFallbacksFolder[] = "Fallbacks/";
// Extents the metadata's i16 fields hold, and the most levels a texture has.
inline constexpr int32_t kMaxTextureExtent = 32767;
inline constexpr int32_t kMaxTextureLevels = 15;

// "TextureType2D", ...; "TextureTypeUnknown" for 255 and any other value.
const char* TextureTypeName(uint8_t type);

// What a texture's metadata holds, as a value.
struct TTextureInfo {
	int16_t Width = 0;
	int16_t Height = 0;
	int16_t Depth = 0;
	uint8_t NumLevels = 0;
	uint32_t Format = 0;
	uint8_t Type = TextureTypeUnknown;
};

class TTextureResourceLoader;

class TTexture final : public MOR::IResource, public IStreamedAsset {
public:
	class TMetadata final : public MOR::IResourceMetadata, public TTextureInfo {
	public:
		static constexpr uint32_t PersistID = MOR::FourCC("txmt");

		explicit TMetadata(int32_t format = MOR::rfInvalid) : IResourceMetadata(format) {}
		const char* Persist(MOR::PersistWriteStream& stream) override;
		const char* Persist(MOR::PersistReadStream& stream) override;
		uint32_t GetPersistID() const override { return PersistID; }
		MOR::IResourceTypeLoader* GetTypeLoader() const override;
		MOR::StrID GetTypeId() const override;
		void PushToLua(lua_State* L, int table) const override;
	};

	// Loads the texture's n smallest levels when the request thread runs it.
	class TStreamInRequest final : public MOR::IResourceManagerRequest {
	public:
		TStreamInRequest(TTexture& texture, int32_t levels);
		const char* Execute() override;
		bool TryCancel() override { return false; }

		TTexture& m_texture;
		int32_t m_levels;
	};

	// The kind that references to textures read from outside must name.
	static constexpr const char* kResourceTypeName = kTextureResourceType;

	TTexture(MOR::ResourceEntry& entry, const TTextureInfo& info);
	~TTexture() override;

	MOR::IResourceTypeLoader* GetTypeLoader() const override;

	void CreateStreamInRequest(int32_t n) override;
	void ApplyLevels(int32_t n) override;
	bool CancelStreamIn() override;
	int64_t GetLevelsMemorySize(int32_t n) const override;
	uint8_t GetNumLevels() const override { return m_info.NumLevels; }
	uint8_t GetResidentLevels() const override;

	// The n smallest levels into a new GPU texture, swapped in on success;
	// null or the reader's error, the texture keeping what it had.
	static const char* LoadLevels(TTexture& texture, MOR::ResourceEntry& entry, int32_t n);

	// A reference to the current GPU texture; null before the first load.
	MOR::RCPtr<GFXResource> GetGPUTexture() const;
	const TTextureInfo& GetInfo() const { return m_info; }
	MOR::ResourceEntry& GetEntry() const { return m_entry; }
	bool IsRegistered() const { return (m_flags.load() & kRegistered) != 0; }

private:
	mutable std::shared_mutex m_lock; // guards m_gpuTexture
	MOR::RCPtr<GFXResource> m_gpuTexture;
	MOR::ResourceEntry& m_entry;
	std::mutex m_requestLock; // guards m_request
	MOR::RCPtr<TStreamInRequest> m_request;
	// The metadata as it was at load: a reload makes a new texture.
	TTextureInfo m_info;
	// Bytes of the k smallest levels, k from 0 to NumLevels.
	int64_t m_levelBytes[kMaxTextureLevels + 1] = {};
};

// Bytes of the n smallest of the levels of a texture: each level's extents
// shifted, aligned to the format's block edge (not clamped), times its bits.
int64_t LevelsMemorySize(const TTextureInfo& info, int32_t n);

// Zero width, height, depth and level count from the metadata.
void CompleteLoadParams(MOR::TTextureLoadParams& params, const TTextureInfo& info);
// Whether a texture of this path is streamed (by its folder).
bool IsStreamedTexturePath(std::string_view path);
// The file path of the entry's texture; empty without texture metadata.
std::string MakeTexturePath(MOR::ResourceEntry& entry);
// The texture metadata of the entry as a value; false when it has none.
bool ReadTextureInfo(MOR::ResourceEntry& entry, TTextureInfo& info);
// The levels of a streamed texture load: min(NumLevels, the fallback size's).
uint8_t StreamedLevelsAtLoad(uint8_t numLevels);

// A GPU texture for the params (completed); null for the types without a
// GPU kind (1D, unknown) or when the device cannot make it.
MOR::RCPtr<GFXResource> CreateTextureForParams(const TTextureInfo& info, const MOR::TTextureLoadParams& params);
// Decodes the entry's file (or its fallback) into the image; null or an
// error text.
const char* ReadTextureFile(MOR::ResourceEntry& entry, MOR::TImage& image, MOR::TTextureLoadParams params);

class TTextureResourceLoader final : public MOR::IResourceTypeLoader {
public:
	TTextureResourceLoader();
	~TTextureResourceLoader() override;

	void OnFrame() override;
	MOR::StrID GetTypeId() const override;
	const char* Load(std::unique_ptr<MOR::IResource>& out, MOR::ResourceEntry& entry) override;
	void CreateMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, const char* path, int32_t format) override;
	void CreateEmptyMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, MOR::IResource* source,
							 int32_t format) override;
	const std::vector<int32_t>& GetExtensions(uint32_t platformMask) const override;
	int32_t GetPrimaryFormat() const override { return MOR::rfDds; }

	// Uploads the file's pixels (the params' region) into texture, made here
	// when null; null or an error text.
	const char* UploadTextureData(MOR::ResourceEntry& entry, MOR::RCPtr<GFXResource>& texture,
								  MOR::TTextureLoadParams params);
	// A request that uploads the entry's file into texture when it runs; the
	// caller holds its one reference and submits it.
	static MOR::RCPtr<MOR::IResourceManagerRequest> CreateTextureDataRequest(MOR::ResourceEntry& entry,
																			 MOR::RCPtr<GFXResource> texture,
																			 const MOR::TTextureLoadParams& params);
	// Appends passes to the upload queue, made when there is none.
	void QueuePasses(std::vector<MOR::RCPtr<TRenderPass>>& passes);
	// The queue collecting uploads now; null when none (tests).
	TSubmissionQueue* PeekQueue();

private:
	std::mutex m_lock;
	TSubmissionQueue* m_queue = nullptr;
};

// The loader of the resource manager; null while none lives.
extern std::atomic<TTextureResourceLoader*> g_TextureResourceLoader;

} // namespace BT
