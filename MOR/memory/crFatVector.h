// A vector with inline room for N elements: it allocates only when it grows
// past them, from the standard allocator. Elements are trivially copyable, so
// growing is one copy of bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "MOR/memory/crAlloc.h"

namespace MOR {

template <class T, size_t N>
class fat_vector {
	static_assert(std::is_trivially_copyable_v<T>, "fat_vector holds trivially copyable elements");
	static_assert(N > 0);

public:
	fat_vector() = default;
	fat_vector(const fat_vector&) = delete;
	fat_vector& operator=(const fat_vector&) = delete;
	~fat_vector()
	{
		if (m_data != Inline())
			MorFree(m_data);
	}

	size_t size() const { return m_size; }
	size_t capacity() const { return m_capacity; }
	bool empty() const { return m_size == 0; }
	T* data() { return m_data; }
	const T* data() const { return m_data; }
	T* begin() { return m_data; }
	T* end() { return m_data + m_size; }
	const T* begin() const { return m_data; }
	const T* end() const { return m_data + m_size; }
	T& operator[](size_t i) { return m_data[i]; }
	const T& operator[](size_t i) const { return m_data[i]; }
	T& back() { return m_data[m_size - 1]; }
	void pop_back() { --m_size; }
	void clear() { m_size = 0; }

	void push_back(const T& value)
	{
		if (m_size == m_capacity)
			Grow(m_size + 1);
		m_data[m_size++] = value;
	}

	void append(const T* first, size_t count)
	{
		if (m_capacity - m_size < count)
			Grow(m_size + count);
		memcpy(static_cast<void*>(m_data + m_size), first, count * sizeof(T));
		m_size += count;
	}

	// New elements are value-initialised.
	void resize(size_t count)
	{
		reserve(count);
		for (size_t i = m_size; i < count; ++i)
			m_data[i] = T{};
		m_size = count;
	}

	void reserve(size_t count)
	{
		if (count > m_capacity)
			Grow(count);
	}

private:
	T* Inline() { return reinterpret_cast<T*>(m_inline); }

	// Grows by half the capacity, or to what is needed when that is more.
	void Grow(size_t needed)
	{
		size_t capacity = m_capacity + m_capacity / 2;
		if (capacity < needed)
			capacity = needed;
		if (capacity > SIZE_MAX / sizeof(T))
			std::abort();
		T* data = static_cast<T*>(MorMalloc(capacity * sizeof(T)));
		if (!data)
			std::abort(); // as any container whose allocation fails
		memcpy(static_cast<void*>(data), m_data, m_size * sizeof(T));
		if (m_data != Inline())
			MorFree(m_data);
		m_data = data;
		m_capacity = capacity;
	}

	T* m_data = Inline();
	size_t m_size = 0;
	size_t m_capacity = N;
	alignas(T) unsigned char m_inline[N * sizeof(T)];
};

} // namespace MOR
