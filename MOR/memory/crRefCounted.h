// Reference counting: objects shared between owners (blocks, file systems,
// streams) carry an atomic count and delete themselves when it drops to zero.
#pragma once
#include <atomic>
#include <cstdint>
#include <utility>

namespace MOR {

// Created with a count of 0; the first RCPtr that takes it raises it to 1.
class RefCounted {
public:
	RefCounted(const RefCounted&) = delete;
	RefCounted& operator=(const RefCounted&) = delete;

	void AddRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
	// Takes a reference unless the count already reached zero, for lists
	// that find an object after its last owner let go but before its
	// Destroy removed it from the list.
	bool TryAddRef()
	{
		int32_t count = m_refCount.load(std::memory_order_relaxed);
		while (count > 0)
			if (m_refCount.compare_exchange_weak(count, count + 1, std::memory_order_relaxed))
				return true;
		return false;
	}
	void Release()
	{
		if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
			Destroy();
	}
	int32_t RefCount() const { return m_refCount.load(std::memory_order_relaxed); }

protected:
	RefCounted() = default;
	virtual ~RefCounted() = default;
	// Runs when the last reference goes.
	virtual void Destroy() { delete this; }

private:
	std::atomic<int32_t> m_refCount{0};
};

// A counted reference; converts to the raw pointer so it can be handed to
// functions that only borrow the object.
template <class T>
class RCPtr {
public:
	RCPtr() = default;
	RCPtr(T* p) : m_p(p) { Retain(); }
	RCPtr(const RCPtr& other) : m_p(other.m_p) { Retain(); }
	RCPtr(RCPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
	template <class U>
	RCPtr(const RCPtr<U>& other) : m_p(other.get()) { Retain(); }
	~RCPtr() { Drop(); }

	RCPtr& operator=(T* p)
	{
		if (p)
			p->AddRef(); // before the drop: p may be held only through m_p
		Drop();
		m_p = p;
		return *this;
	}
	RCPtr& operator=(const RCPtr& other) { return *this = other.m_p; }
	RCPtr& operator=(RCPtr&& other) noexcept
	{
		if (this != &other) {
			Drop();
			m_p = std::exchange(other.m_p, nullptr);
		}
		return *this;
	}

	void reset() { Drop(); }
	T* get() const { return m_p; }
	T* operator->() const { return m_p; }
	T& operator*() const { return *m_p; }
	operator T*() const { return m_p; }

private:
	void Retain()
	{
		if (m_p)
			m_p->AddRef();
	}
	void Drop()
	{
		if (T* p = std::exchange(m_p, nullptr))
			p->Release();
	}

	T* m_p = nullptr;
};

} // namespace MOR
