// MOR::FunctionRef, shared by the task queues and the collision callbacks.
#pragma once
#include <type_traits>
#include <utility>

namespace MOR {

// A non-owning reference to a callable, so that passing a lambda allocates
// nothing. The callable must outlive the call it is passed to.
template <class Sig>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
	FunctionRef() = default;
	template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
	FunctionRef(F&& f)
		: m_object(const_cast<void*>(static_cast<const void*>(&f))),
		  m_call([](void* o, Args... args) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...); })
	{
	}
	R operator()(Args... args) const { return m_call(m_object, std::forward<Args>(args)...); }
	explicit operator bool() const { return m_call != nullptr; }

private:
	void* m_object = nullptr;
	R (*m_call)(void*, Args...) = nullptr;
};

} // namespace MOR
