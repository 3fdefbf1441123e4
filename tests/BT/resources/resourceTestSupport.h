// Resource fixtures: a type loader whose kind tests name and fill in, its
// metadata, and entries of the process's manager resolved to such a loader
// without files.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "BT/resources/crResource.h"

namespace test {

// Metadata that names its loader and nothing else.
struct FakeMetadata : MOR::IResourceMetadata {
	FakeMetadata(MOR::IResourceTypeLoader* loader, int32_t format) : IResourceMetadata(format), m_loader(loader) {}
	~FakeMetadata() override { ++s_destroyed; }
	uint32_t GetPersistID() const override { return MOR::FourCC("fkmt"); }
	MOR::IResourceTypeLoader* GetTypeLoader() const override { return m_loader; }
	MOR::StrID GetTypeId() const override { return m_loader ? m_loader->GetTypeId() : MOR::StrID(); }

	MOR::IResourceTypeLoader* m_loader;
	static inline std::atomic<int> s_destroyed{0};
};

// A loader of one kind: Load is the test's; metadata comes without reading
// the file; the formats are those given for every platform.
struct FakeLoaderBase : MOR::IResourceTypeLoader {
	explicit FakeLoaderBase(std::vector<int32_t> formats = {}, int32_t primary = 0)
		: m_formats(std::move(formats)), m_primary(primary)
	{
	}
	void CreateMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, const char*, int32_t format) override
	{
		out = std::make_unique<FakeMetadata>(this, format);
	}
	void CreateEmptyMetadata(std::unique_ptr<MOR::IResourceMetadata>& out, MOR::IResource*, int32_t format) override
	{
		out = std::make_unique<FakeMetadata>(this, format);
	}
	const std::vector<int32_t>& GetExtensions(uint32_t) const override { return m_formats; }
	int32_t GetPrimaryFormat() const override { return m_primary; }

	std::vector<int32_t> m_formats;
	int32_t m_primary;
};

// The entry of id in the process's manager, resolved to loader (as a file
// would have resolved it) unless it already was.
inline MOR::ResourceEntry* ResolveTo(MOR::HResourceID id, MOR::IResourceTypeLoader& loader)
{
	MOR::ResourceEntry* entry = MOR::GetResourceManager().GetEntry(id, true);
	if (!entry->m_metadata)
		entry->m_metadata = new FakeMetadata(&loader, 0);
	return entry;
}

} // namespace test
