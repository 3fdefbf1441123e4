// An allocator whose value-initialising construct leaves the element
// uninitialised, for vectors whose users write every element a resize adds:
// zeroing them first would be wasted stores.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace MOR {

template <class T>
struct UninitialisedAllocator : std::allocator<T> {
	template <class U>
	struct rebind {
		using other = UninitialisedAllocator<U>;
	};
	UninitialisedAllocator() = default;
	template <class U>
	UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept
	{
	}
	template <class U>
	void construct(U* p) noexcept
	{
		::new (static_cast<void*>(p)) U;
	}
	template <class U, class... Args>
	void construct(U* p, Args&&... args)
	{
		::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
	}
};

} // namespace MOR
