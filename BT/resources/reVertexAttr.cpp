#include "BT/resources/reVertexAttr.h"

#include <memory>
#include <mutex>
#include <vector>

#include "MOR/images/reDataFormat.h"

namespace BT {

namespace {
MOR::PersistentClassRegistration<VertexAttr> s_reVertexAttrRegistration;

void SetFlag(uint8_t& flags, uint8_t flag, uint32_t on)
{
	flags = on ? uint8_t(flags | flag) : uint8_t(flags & ~flag);
}
bool SameAttr(const VertexAttr& a, const VertexAttr& b)
{
	return a.name == b.name && a.format == b.format && a.stream == b.stream && a.offset == b.offset &&
		   a.flags == b.flags;
}

class VertexLayoutRegistry final : public IVertexLayoutRegistry {
public:
	const VertexLayout* Register(uint32_t flags, const VertexAttr* attributes, uint32_t count) override
	{
		if (count > kMaxVertexAttributes)
			return nullptr;
		std::lock_guard guard(m_lock);
		for (const auto& layout : m_layouts) {
			if (layout->flags != flags || layout->count != count)
				continue;
			uint32_t i = 0;
			while (i < count && SameAttr(layout->attributes[i], attributes[i]))
				++i;
			if (i == count)
				return layout.get();
		}
		auto layout = std::make_unique<VertexLayout>();
		layout->flags = flags;
		layout->count = count;
		for (uint32_t i = 0; i < count; ++i) {
			VertexAttr& to = layout->attributes[i];
			to.name = attributes[i].name;
			to.format = attributes[i].format;
			to.stream = attributes[i].stream;
			to.offset = attributes[i].offset;
			to.flags = attributes[i].flags;
		}
		m_layouts.push_back(std::move(layout));
		return m_layouts.back().get();
	}

private:
	std::mutex m_lock;
	std::vector<std::unique_ptr<VertexLayout>> m_layouts;
};
} // namespace

IVertexLayoutRegistry& GetVertexLayoutRegistry()
{
	static VertexLayoutRegistry registry;
	return registry;
}

const char* VertexAttr::Persist(MOR::PersistWriteStream& s)
{
	if (const char* error = s.WriteStrID(name))
		return error;
	if (const char* error = WriteDataFormat(s, format))
		return error;
	if (const char* error = s.Write(stream))
		return error;
	if (const char* error = s.Write(offset))
		return error;
	return s.Write(flags);
}

const char* VertexAttr::Persist(MOR::PersistReadStream& s)
{
	if (const char* error = s.ReadStrID(name))
		return error;
	if (const char* error = ReadDataFormat(s, format))
		return error;
	if (const char* error = s.Read(stream))
		return error;
	if (const char* error = s.Read(offset))
		return error;
	return s.Read(flags);
}

const VertexLayout* BuildVertexAttributes(const ProgramDescription& desc, IVertexLayoutRegistry& layouts)
{
	VertexAttr attributes[kMaxVertexAttributes];
	uint32_t count = 0;
	for (const VertexAttrRecord& r : desc.vertexAttrRecords) {
		if (r.index < 0 || uint32_t(r.index) >= kMaxVertexAttributes)
			continue;
		VertexAttr& a = attributes[r.index];
		switch (r.kind) {
		case kAttrType: a.format = r.value; break;
		case kAttrStream: a.stream = r.value; break;
		case kAttrOffset: a.offset = int32_t(r.value); break;
		case kAttrStepRate: SetFlag(a.flags, kVertexAttrPerInstance, r.value); break;
		case kAttrName:
			// An offset outside the pool (a damaged description) names nothing.
			a.name = r.value < desc.strings.Buffer().size() ? MOR::StrID(desc.strings.Text(r.value)) : MOR::StrID();
			break;
		case kAttrFoldWithPrevious: SetFlag(a.flags, kVertexAttrFoldWithPrevious, r.value); break;
		case kAttrDoNotEmitIA: SetFlag(a.flags, kVertexAttrNotEmitted, r.value); break;
		default: continue; // unknown kinds are not applied
		}
		count = uint32_t(r.index) + 1;
	}
	uint32_t kept = 0;
	for (uint32_t i = 0; i < count; ++i)
		if (!(attributes[i].flags & kVertexAttrNotEmitted))
			attributes[kept++] = attributes[i];
	return layouts.Register(0, attributes, kept);
}

} // namespace BT
