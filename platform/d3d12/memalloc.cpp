/*
 * Hands out committed GPU resources and counts those made from each pool. CreateResource takes its
 * heap settings from the pool when one is given, then wraps the resource in an Allocation that
 * owns one reference to it and a plain pointer to the pool. Releasing the allocation lowers that
 * pool's count, so a pool must outlive its allocations.
 */
#include "platform/d3d12/memalloc.h"

#include <new>

namespace platform::gpumem {

void Allocation::Release()
{
	if (m_pool)
		--m_pool->m_allocations;
	m_resource->Release();
	delete this;
}

void Pool::Release() { delete this; }

Allocator::Allocator(const ALLOCATOR_DESC& desc) : m_desc(desc)
{
	m_desc.pDevice->AddRef();
	// Without this interface m_device1 stays null and residency priorities are left unset.
	if (FAILED(m_desc.pDevice->QueryInterface(IID_PPV_ARGS(&m_device1))))
		m_device1 = nullptr;
}

Allocator::~Allocator()
{
	SafeRelease(m_device1);
	m_desc.pDevice->Release();
}

void Allocator::Release() { delete this; }

HRESULT CreateAllocator(const ALLOCATOR_DESC& desc, Allocator** allocator)
{
	if (!allocator || !desc.pDevice)
		return E_INVALIDARG;
	*allocator = new (std::nothrow) Allocator(desc);
	return *allocator ? S_OK : E_OUTOFMEMORY;
}

HRESULT Allocator::CreatePool(const POOL_DESC& desc, Pool** pool)
{
	if (!pool)
		return E_INVALIDARG;
	*pool = new (std::nothrow) Pool(desc);
	return *pool ? S_OK : E_OUTOFMEMORY;
}

HRESULT Allocator::CreateResource(const ALLOCATION_DESC& allocation, const D3D12_RESOURCE_DESC& desc,
								  D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue,
								  Allocation** out, REFIID iid, void** resource)
{
	if (!out)
		return E_INVALIDARG;
	*out = nullptr;
	if (resource)
		*resource = nullptr;
	Pool* pool = allocation.CustomPool;
	D3D12_HEAP_PROPERTIES props{};
	props.Type = allocation.HeapType;
	D3D12_HEAP_FLAGS flags = allocation.ExtraHeapFlags;
	if (pool) {
		// The pool's properties replace the heap type asked for, while its flags add to the extra
		// ones.
		props = pool->m_desc.HeapProperties;
		flags |= pool->m_desc.HeapFlags;
	}
	ID3D12Resource* made = nullptr;
	HRESULT hr = m_desc.pDevice->CreateCommittedResource(&props, flags, &desc, initialState, clearValue,
														 IID_PPV_ARGS(&made));
	if (FAILED(hr))
		return hr;
	if (pool && pool->m_desc.ResidencyPriority && m_device1) {
		ID3D12Pageable* pageable = made;
		m_device1->SetResidencyPriority(1, &pageable, &pool->m_desc.ResidencyPriority);
	}
	// The caller's reference is separate from the allocation's, so each side releases its own.
	if (resource && FAILED(hr = made->QueryInterface(iid, resource))) {
		made->Release();
		return hr;
	}
	if (pool)
		++pool->m_allocations;
	*out = new Allocation(made, pool);
	return S_OK;
}

} // namespace platform::gpumem
