/*
 * Reads, samples and writes animation clips. Load opens an entry's file and ReadAnimClip builds
 * the clip, whose reading Persist fills the compressed bone tracks and the quantised root and
 * second tracks; Save sends the clip back through the writing Persist. Root motion is interpolated
 * here directly from the root track, while poses go through a decoder that lives in a stack buffer
 * for one call. The clip owns its buffers, which come from one shared animation allocator and are
 * freed with the size they were requested with, so the counts, strides and leading size word they
 * depend on must not change after allocation.
 */
#include "BT/resources/reAnimResource.h"

#include <cmath>
#include <cstring>
#include <string>

#include "BT/resources/reAnimDecoder.h"
#include "BT/resources/reAnimTracks.h"
#include "MOR/core/crDebug.h"
#include "MOR/memory/crAlloc.h"

namespace BT {

std::atomic<AnimResourceLoader*> g_AnimResourceLoader{nullptr};

namespace {

const MOR::PersistentClassRegistration<BTACLAnim> s_animClipRegistration;
const MOR::PersistentClassRegistration<BTACLAnim::TMetadata> s_animMetadataRegistration;

// The initialiser runs for its side effect during static initialisation; the bool only gives it
// somewhere to be stored. The loader itself is created later, when the registered callback is
// called, and its constructor then publishes g_AnimResourceLoader.
const bool s_animResourceModule = [] {
	MOR::RegisterResourceTypeModule("reAnimResource", [](MOR::TypeLoaderList& loaders) {
		loaders.push_back(std::make_unique<AnimResourceLoader>());
	});
	return true;
}();

// Track samples carry 15 spare bytes, so that readers may load 16 bytes at
// the last sample.
constexpr uint32_t kAnimTrackSpare = 15;
// The stride of the root-motion samples of versions 1 and 2, and of what
// they are converted to.
constexpr uint32_t kAnimPackedStride = 4;
// Three u16 values. From version 3 on, a smaller stride is refused on reading, because
// AnimTrackSample copies 6 bytes from every sample it reads.
constexpr uint32_t kAnimQuantisedStride = 6;

// Makes the record and its sample buffer as two allocations. If the second fails the first is
// given back, so null means that nothing is held. The samples are left uninitialised for the
// caller to fill.
AnimTrack* NewAnimTrack(uint32_t count, uint32_t stride, int32_t rate)
{
	IAnimAllocator& allocator = GetAnimAllocator();
	void* record = allocator.Allocate(sizeof(AnimTrack), 8);
	if (!record)
		return nullptr;
	auto* track = new (record) AnimTrack;
	track->m_count = count;
	track->m_stride = stride;
	track->m_rate = rate;
	track->m_allocator = &allocator;
	// SampleBytes multiplies count and stride, so both must be set by now. Ten samples of stride 6
	// ask for 60 + 15 = 75 bytes; a 16-byte load at the last sample, offset 54, ends at 70.
	track->m_samples = static_cast<uint8_t*>(allocator.Allocate(track->SampleBytes() + kAnimTrackSpare, 16));
	if (!track->m_samples) {
		allocator.Deallocate(record, sizeof(AnimTrack));
		return nullptr;
	}
	return track;
}

// Accepts null and clears the caller's pointer, so a second call does nothing. The samples return
// to the allocator noted in the track, the record to the shared one, and the sample size is worked
// out again from count and stride.
void FreeAnimTrack(AnimTrack*& track)
{
	if (!track)
		return;
	if (track->m_samples)
		track->m_allocator->Deallocate(track->m_samples, track->SampleBytes() + kAnimTrackSpare);
	GetAnimAllocator().Deallocate(track, sizeof(AnimTrack));
	track = nullptr;
}

// The position of a quantised sample in the unit cube.
MOR::Pointf AnimTrackSample(const AnimTrack& track, uint32_t index)
{
	// Copied rather than read through a u16 pointer, since a stride may be odd and leave the
	// sample unaligned. The index is not checked: callers keep it below m_count.
	uint16_t u[3];
	memcpy(u, track.m_samples + size_t(index) * track.m_stride, sizeof u);
	return {float(u[0]) / 65535.0f, float(u[1]) / 65535.0f, float(u[2]) / 65535.0f};
}

// v x 1000 + 0.1 truncated, within the i32 range.
int32_t AnimMetresToUnits(float v)
{
	// The 0.1 keeps a product that lands just under a whole number from losing a unit when
	// truncated. It is added whatever the sign: 0.25 gives 250.1 and so 250, -0.25 gives -249.9
	// and so -249.
	const float units = v * 1000.0f + 0.1f;
	// Converting a float outside the i32 range is undefined, so both ends are tested first.
	// 2147483520 is the largest float below 2^31. The negated test also lets NaN in, which then
	// fails units < 0 and yields 0.
	if (!(units > -2147483520.0f))
		return units < 0 ? INT32_MIN : 0; // NaN: no motion
	return units < 2147483520.0f ? int32_t(units) : INT32_MAX;
}

// Format 0 stands for the format of the entry's own loader. The result is written to the caller's
// string and returned by reference, so its c_str() can be used within the same call and the path
// is still there for messages.
const std::string& AnimEntryPath(MOR::ResourceEntry& entry, int32_t format, std::string& path)
{
	MOR::ResourceManager& manager = MOR::GetResourceManager();
	if (format == 0)
		format = manager.GetLoaderOf(entry).second;
	path = manager.MakeResourcePath(MOR::StrID(entry.m_id).Text(), format);
	return path;
}

} // namespace

// --- The animation allocator -----------------------------------------------------------

void* AnimLocalPoolAllocator::Allocate(size_t size, size_t alignment)
{
	// Requests below 16 are raised to 16, so the 8 asked for by a track record also gets 16.
	return MOR::GetStdAllocator()->Alloc(size, alignment < 16 ? 16 : alignment);
}

// The size is ignored here, as the heap frees by pointer alone, but callers still pass the true
// one because the interface takes it.
void AnimLocalPoolAllocator::Deallocate(void* pointer, size_t)
{
	if (pointer)
		MOR::GetStdAllocator()->Free(pointer);
}

IAnimAllocator& GetAnimAllocator()
{
	// Built on the first call, so it can be used during static initialisation too. Tracks keep a
	// pointer to it.
	static AnimLocalPoolAllocator allocator;
	return allocator;
}

// --- The clip --------------------------------------------------------------------------

BTACLAnim::~BTACLAnim()
{
	if (m_compressed) {
		uint32_t size = 0;
		memcpy(&size, m_compressed, sizeof size);
		GetAnimAllocator().Deallocate(m_compressed, size);
	}
	FreeAnimTrack(m_rootTrack);
	FreeAnimTrack(m_secondTrack);
}

MOR::IResourceTypeLoader* BTACLAnim::GetStaticTypeLoader()
{
	return g_AnimResourceLoader.load();
}

uint32_t BTACLAnim::GetSubTrackCount() const
{
	const AnimTracksHeader* header = ValidateAnimTracks(m_compressed);
	return header ? 3 * header->m_trackCount : 0;
}

int32_t BTACLAnim::GetDurationMs() const
{
	const AnimTracksHeader* header = ValidateAnimTracks(m_compressed);
	if (!header || header->m_sampleCount < 2 || !(header->m_sampleRate > 0))
		return 0;
	// The cast truncates, so 0.5 is added to round: 31 samples at 30 per second span 30 intervals
	// and give 1000 ms, 2 samples give 33.83 and so 33 ms.
	return int32_t(float(header->m_sampleCount - 1) / header->m_sampleRate * 1000.0f + 0.5f);
}

MOR::Pointf BTACLAnim::SampleRootMotion(int32_t timeMs) const
{
	const AnimTrack* track = m_rootTrack;
	if (!track || track->m_count == 0)
		return {};
	MOR::Pointf u;
	// A lone sample holds at every time, so the rate is not used.
	if (track->m_count == 1) {
		u = AnimTrackSample(*track, 0);
	} else {
		// Times before the start, and NaN from a damaged rate, take the first
		// sample; the index is clamped before it becomes an integer.
		float h = float(track->m_rate) * float(timeMs) / 1000.0f;
		if (!(h > 0))
			h = 0;
		// At rate 30, 50 ms gives h = 1.5: samples 1 and 2 are blended half and half.
		const float whole = std::floor(h);
		const uint32_t last = track->m_count - 1;
		const uint32_t i = whole < float(last) ? uint32_t(whole) : last;
		const uint32_t j = i < last ? i + 1 : last;
		// Beyond the end i and j are both the last sample, so the two weights, which sum to 1,
		// return that sample whatever f is.
		const float f = h - whole;
		const MOR::Pointf a = AnimTrackSample(*track, i), b = AnimTrackSample(*track, j);
		u = {a.x * (1 - f) + b.x * f, a.y * (1 - f) + b.y * f, a.z * (1 - f) + b.z * f};
	}
	// The offset is the low corner and the scale the extent on each axis: with offset 1 and scale
	// 2, a stored 0 gives 1 m and 65535 gives 3 m.
	return {m_rootOffset[0] + u.x * m_rootScale[0], m_rootOffset[1] + u.y * m_rootScale[1],
			m_rootOffset[2] + u.z * m_rootScale[2]};
}

MOR::Point BTACLAnim::GetRootMotion(int32_t timeMs) const
{
	const MOR::Pointf p = SampleRootMotion(timeMs);
	return {AnimMetresToUnits(p.x), AnimMetresToUnits(p.y), AnimMetresToUnits(p.z)};
}

void BTACLAnim::SamplePose(float seconds, TBonePoseBuffer& pose) const
{
	if (!pose.m_skeleton)
		return;
	// The decoder is built inside this buffer, so it must be destroyed before the function
	// returns. If it cannot be made, the pose is left as it was.
	alignas(16) uint8_t buffer[kAnimDecoderStackSize];
	BTACLAnimDecoder* decoder = CreateDecoder(CreateDecoderStackAllocator(buffer));
	if (!decoder)
		return;
	decoder->Seek(seconds);
	// The cap keeps the bone index within what the cast to uint16_t can carry; poses beyond it are
	// not touched.
	const size_t bones = std::min<size_t>(pose.m_poses.size(), kAnimMaxTracks);
	for (size_t bone = 0; bone < bones; ++bone)
		decoder->SampleBone(pose.m_poses[bone], uint16_t(bone));
	DestroyAnimDecoder(decoder);
}

BTACLAnimDecoder* BTACLAnim::CreateDecoder(IAnimAllocator* allocator) const
{
	// The decoder is told which allocator its storage came from, so that it can be returned to the
	// same one.
	IAnimAllocator* from = allocator ? allocator : &GetAnimAllocator();
	void* storage = from->Allocate(sizeof(BTACLAnimDecoder), 16);
	return storage ? new (storage) BTACLAnimDecoder(*this, from) : nullptr;
}

ACLAnimDecoderStackAllocator* BTACLAnim::CreateDecoderStackAllocator(void* buffer) const
{
	return ACLAnimDecoderStackAllocator::Create(buffer);
}

// --- Reading ---------------------------------------------------------------------------

const char* BTACLAnim::ReadTrack(MOR::PersistReadStream& stream, uint32_t bytes, uint32_t minStride,
								 AnimTrack*& out)
{
	// Reads the 32-byte record raw, then the samples. SampleBytes is a 64-bit product, so a huge
	// count and stride cannot wrap round to match the byte count: 60 bytes pass with count 10 and
	// stride 6, but not with stride 7.
	uint8_t record[sizeof(AnimTrack)];
	if (const char* error = stream.Read(record))
		return error;
	AnimTrack stored;
	// The first 16 bytes land in the two pointer members and mean nothing in memory. Only the
	// later fields are taken over; the real pointers come from NewAnimTrack.
	memcpy(&stored, record, sizeof stored);
	// The samples must be what the record says they are, and hold a position.
	if (stored.m_stride < minStride || stored.SampleBytes() != bytes || stream.CheckCount(bytes, 1))
		return stream.FailFormat();
	AnimTrack* track = NewAnimTrack(stored.m_count, stored.m_stride, stored.m_rate);
	if (!track)
		return stream.FailFormat();
	memcpy(track->m_flags, stored.m_flags, sizeof stored.m_flags);
	track->m_reserved = stored.m_reserved;
	// Handed over before the samples are read, so that a failed read leaves the track with the
	// clip, whose destructor frees it.
	out = track;
	return stream.ReadBytes(track->m_samples, bytes);
}

// Each packed u32, rotated by 16 bits, holds x in its top 11 bits, y in the
// next 11 and z in the low 10, as fractions of the unit.
void BTACLAnim::ConvertPackedRootTrack()
{
	AnimTrack* packed = m_rootTrack;
	if (!packed)
		return;
	AnimTrack* track = NewAnimTrack(packed->m_count, kAnimQuantisedStride, packed->m_rate);
	// The packed track is dropped rather than kept, since sampling would read its 4-byte samples
	// as three u16 values. The clip then has no root motion.
	if (!track) {
		FreeAnimTrack(m_rootTrack);
		return;
	}
	for (uint32_t i = 0; i < packed->m_count; ++i) {
		uint32_t s = 0;
		memcpy(&s, packed->m_samples + size_t(i) * packed->m_stride, sizeof s);
		// A stored 0x0000FFE0 rotates to 0xFFE00000: the top 11 bits are 2047, so x is 1, and y
		// and z are 0.
		const uint32_t v = (s << 16) | (s >> 16);
		const float unit[3] = {float(v >> 21) / 2047.0f, float((v >> 10) & 0x7FF) / 2047.0f,
							   float(v & 0x3FF) / 1023.0f};
		// Rounded to the nearest step: a z of 341 out of 1023 is one third and becomes 21845.
		uint16_t q[3];
		for (int axis = 0; axis < 3; ++axis)
			q[axis] = uint16_t(std::lround(unit[axis] * 65535.0f));
		memcpy(track->m_samples + size_t(i) * kAnimQuantisedStride, q, sizeof q);
	}
	// Freed only now, because the loop reads from it.
	FreeAnimTrack(m_rootTrack);
	m_rootTrack = track;
}

// Fields must be read in exactly this order, with the version deciding which are present: version
// 4 has both strings but no signature, version 5 has both strings and the signature, version 6 the
// signature and value C without strings. An error returns at once and leaves a partly filled clip
// for the caller to destroy.
const char* BTACLAnim::Persist(MOR::PersistReadStream& stream)
{
	const uint16_t version = stream.m_version;
	std::string ignored;
	if (version <= 5)
		if (const char* error = stream.ReadString(ignored))
			return error;
	if (const char* error = stream.Read(m_valueA))
		return error;
	if (version <= 5)
		if (const char* error = stream.ReadString(ignored))
			return error;
	if (version >= 5)
		if (const char* error = stream.Read(m_skeletonSignature))
			return error;
	if (version >= 6)
		if (const char* error = stream.Read(m_valueC))
			return error;

	uint32_t size = 0;
	if (const char* error = stream.Read(size))
		return error;
	// A size of 0 is accepted and leaves the clip without compressed tracks. Sizes 1 to 3 are
	// refused: they cannot hold the leading word, and the subtraction below would wrap.
	if (size != 0) {
		if (size < sizeof(uint32_t) || stream.CheckCount(size, 1))
			return stream.FailFormat();
		m_compressed = static_cast<uint8_t*>(GetAnimAllocator().Allocate(size, 16));
		if (!m_compressed)
			return stream.FailFormat();
		// The destructor takes the size from the first word: set it before
		// anything can fail.
		memcpy(m_compressed, &size, sizeof size);
		uint32_t stored = 0;
		if (const char* error = stream.Read(stored))
			return error;
		if (stored != size)
			return stream.FailFormat();
		// The leading word is already in place, so a size of 100 reads the remaining 96 bytes
		// behind it.
		if (const char* error = stream.ReadBytes(m_compressed + sizeof size, size - sizeof size))
			return error;
	}

	const bool packed = version <= 2;
	uint32_t rootBytes = 0;
	if (const char* error = stream.Read(rootBytes))
		return error;
	if (rootBytes > 0)
		if (const char* error =
				ReadTrack(stream, rootBytes, packed ? kAnimPackedStride : kAnimQuantisedStride, m_rootTrack))
			return error;

	if (packed) {
		uint32_t bits[2] = {0, 0};
		if (const char* error = stream.Read(bits))
			return error;
		float offset = 0, scale = 0;
		// The two words are the bits of floats, copied over without numeric conversion.
		memcpy(&offset, &bits[0], sizeof offset);
		memcpy(&scale, &bits[1], sizeof scale);
		for (int axis = 0; axis < 3; ++axis) {
			m_rootOffset[axis] = offset;
			m_rootScale[axis] = scale;
		}
		// Done while reading, so that sampling and writing meet only the u16 layout. These
		// versions end here, with no second track.
		ConvertPackedRootTrack();
		return nullptr;
	}
	if (version >= 3) {
		if (const char* error = stream.Read(m_rootOffset))
			return error;
		if (const char* error = stream.Read(m_rootScale))
			return error;
		uint32_t secondBytes = 0;
		if (const char* error = stream.Read(secondBytes))
			return error;
		if (secondBytes > 0)
			if (const char* error = ReadTrack(stream, secondBytes, kAnimQuantisedStride, m_secondTrack))
				return error;
	}
	return nullptr;
}

// --- Writing ---------------------------------------------------------------------------

const char* BTACLAnim::WriteTrack(MOR::PersistWriteStream& stream, const AnimTrack* track) const
{
	const uint64_t bytes = track ? track->SampleBytes() : 0;
	// The length field in the file is 32 bits wide; a larger product is refused rather than cut
	// short.
	if (bytes > UINT32_MAX)
		return MOR::kInvalidParameter;
	if (const char* error = stream.Write(uint32_t(bytes)))
		return error;
	// A missing track and one with no samples are both written as a bare 0, and both read back as
	// no track.
	if (bytes == 0)
		return nullptr;
	// Zeros take the place of the record's two pointers, so no memory addresses reach the file.
	// The fields after them follow the member order of AnimTrack, because ReadTrack copies the
	// record whole.
	const uint8_t reserved[16] = {};
	if (const char* error = stream.Write(reserved))
		return error;
	if (const char* error = stream.Write(track->m_count))
		return error;
	if (const char* error = stream.Write(track->m_stride))
		return error;
	if (const char* error = stream.Write(track->m_rate))
		return error;
	if (const char* error = stream.Write(track->m_flags))
		return error;
	if (const char* error = stream.Write(track->m_reserved))
		return error;
	return stream.WriteBytes(track->m_samples, size_t(bytes));
}

const char* BTACLAnim::Persist(MOR::PersistWriteStream& stream)
{
	if (!m_compressed)
		return kAnimClipEmpty;
	const uint16_t version = stream.m_version;
	if (version <= 5)
		if (const char* error = stream.WriteString(""))
			return error;
	if (const char* error = stream.Write(m_valueA))
		return error;
	if (version <= 5)
		if (const char* error = stream.WriteString(""))
			return error;
	if (version >= 5)
		if (const char* error = stream.Write(m_skeletonSignature))
			return error;
	if (version >= 6)
		if (const char* error = stream.Write(m_valueC))
			return error;
	uint32_t size = 0;
	memcpy(&size, m_compressed, sizeof size);
	if (const char* error = stream.Write(size))
		return error;
	// The buffer begins with its own size, so the size appears twice in the file, and reading
	// compares the two.
	if (const char* error = stream.WriteBytes(m_compressed, size))
		return error;
	if (const char* error = WriteTrack(stream, m_rootTrack))
		return error;
	if (const char* error = stream.Write(m_rootOffset))
		return error;
	if (const char* error = stream.Write(m_rootScale))
		return error;
	if (version >= 3)
		return WriteTrack(stream, m_secondTrack);
	return nullptr;
}

const char* ReadAnimClip(MOR::PersistReadStream& stream, std::unique_ptr<BTACLAnim>& out)
{
	out.reset();
	// These versions have no object reference, so the body is read straight into a new clip. On an
	// error the unique_ptr destroys it along with whatever it had read.
	if (stream.m_version <= 3) {
		auto clip = std::make_unique<BTACLAnim>();
		if (const char* error = clip->Persist(stream))
			return error;
		out = std::move(clip);
		return nullptr;
	}
	MOR::IPersistent* object = nullptr;
	const char* error = stream.ReadObject(object);
	// The object may be the clip itself or carry it as a part. A null object stays null and ends
	// as a format error, unless the stream already gave an error, which is kept.
	MOR::IPersistent* part =
		!object || object->GetPersistID() == kAnimClipPersistID ? object : object->GetPersistPart(kAnimClipPersistID);
	auto* clip = dynamic_cast<BTACLAnim*>(part);
	if (!error && !clip)
		error = stream.FailFormat();
	// An object can exist even though reading it failed, so it is deleted here; deleting null does
	// nothing.
	if (error) {
		delete object;
		return error;
	}
	out.reset(clip);
	return nullptr;
}

// --- The loader ------------------------------------------------------------------------

AnimResourceLoader::AnimResourceLoader()
{
	g_AnimResourceLoader.store(this);
}

AnimResourceLoader::~AnimResourceLoader()
{
	// Cleared only if this loader is still the published one; a loader created later stays in
	// place.
	AnimResourceLoader* self = this;
	g_AnimResourceLoader.compare_exchange_strong(self, nullptr);
}

MOR::StrID AnimResourceLoader::GetTypeId() const
{
	static const MOR::StrID id("ACLAnimResource");
	return id;
}

const char* AnimResourceLoader::Load(std::unique_ptr<MOR::IResource>& out, MOR::ResourceEntry& entry)
{
	std::string path;
	MOR::RCPtr<MOR::PersistReadStream> stream;
	if (const char* error = MOR::OpenPersistReadFile(stream, AnimEntryPath(entry, 0, path).c_str(),
													 kAnimClipPersistID, 0))
		return error;
	std::unique_ptr<BTACLAnim> clip;
	if (const char* error = ReadAnimClip(*stream, clip))
		return error;
	// Damage is only logged and the clip is still returned. One without any compressed tracks is
	// not reported.
	if (clip->GetCompressedTracks() && !ValidateAnimTracks(clip->GetCompressedTracks()) && MOR::LogBTACLAnim.m_enabled)
		MOR::LogBTACLAnim.PrintErrorOnce(kAnimTracksDamaged, path.c_str());
	out = std::move(clip);
	return nullptr;
}

void AnimResourceLoader::CreateMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, const char*, int32_t format)
{
	out = std::make_unique<BTACLAnim::TMetadata>(format);
}

void AnimResourceLoader::CreateEmptyMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, MOR::IResource*,
											 int32_t format)
{
	out = std::make_unique<BTACLAnim::TMetadata>(format);
}

const char* AnimResourceLoader::Save(MOR::ResourceEntry& entry, int32_t format)
{
	// The cast gives null both for an entry with no resource and for a resource of another type,
	// so both get the same error.
	auto* clip = dynamic_cast<BTACLAnim*>(entry.GetResource());
	if (!clip)
		return MOR::kResourceNotImplemented;
	// Checked before the file is opened, so that nothing is written.
	if (!clip->GetCompressedTracks())
		return kAnimClipEmpty;
	std::string path;
	MOR::RCPtr<MOR::PersistWriteStream> stream;
	if (const char* error = MOR::OpenPersistWriteFile(stream, AnimEntryPath(entry, format, path).c_str(),
													  kAnimClipPersistID, kAnimClipVersion, 0x20000, 0x20000))
		return error;
	if (const char* error = stream->WriteObject(clip))
		return error;
	// The save counts as done only if Finish succeeds too, so its result is returned.
	return stream->Finish();
}

const std::vector<int32_t>& AnimResourceLoader::GetExtensions(uint32_t) const
{
	static const std::vector<int32_t> formats{MOR::rfQdacl};
	return formats;
}

} // namespace BT
