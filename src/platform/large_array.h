#pragma once
// A growable array of trivially copyable values for the catalogue's large tables. Large blocks
// come straight from the system (platform/memory.h) with transparent huge pages requested and
// grow in place or move without a copy, so a load of a million works takes few page faults.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/memory.h"

namespace pf {

template <class T>
class LargeArray {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    LargeArray() = default;
    explicit LargeArray(size_t n) { Resize(n); }
    ~LargeArray() { Release(); }
    LargeArray(const LargeArray& other) { Append(other.data(), other.size()); }
    LargeArray& operator=(const LargeArray& other) {
        if (this != &other) {
            m_size = 0;
            Append(other.data(), other.size());
        }
        return *this;
    }
    LargeArray(LargeArray&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)),
          m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0)) {}
    LargeArray& operator=(LargeArray&& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        return *this;
    }

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }
    T& back() { return m_data[m_size - 1]; }

    void Reserve(size_t n) {
        if (n > m_capacity)
            Grow(n);
    }
    // Room for n more values; returns where they start. Commit says how many were written.
    T* Extend(size_t n) {
        if (m_size + n > m_capacity)
            Grow(m_size + n);
        return m_data + m_size;
    }
    void Commit(size_t n) { m_size += n; }
    void push_back(const T& v) {
        if (m_size == m_capacity)
            Grow(m_size + 1);
        m_data[m_size++] = v;
    }
    void pop_back() { --m_size; }
    void Truncate(size_t n) {
        if (n < m_size)
            m_size = n;
    }
    // Grows to n values, the new ones value-initialised.
    void Resize(size_t n) {
        Reserve(n);
        if (n > m_size)
            std::memset(static_cast<void*>(m_data + m_size), 0, (n - m_size) * sizeof(T));
        m_size = n;
    }
    void Append(const T* values, size_t n) {
        if (n == 0)
            return;
        std::memcpy(static_cast<void*>(Extend(n)), values, n * sizeof(T));
        Commit(n);
    }

  private:
    static constexpr size_t kMapped = size_t{1} << 21;  // blocks from 2 MiB on are mapped

    static size_t MappedBytes(size_t bytes) { return (bytes + kMapped - 1) / kMapped * kMapped; }

    void Grow(size_t needed) {
        size_t capacity = m_capacity < 16 ? 16 : m_capacity * 2;
        if (capacity < needed)
            capacity = needed;
        const size_t oldBytes = m_capacity * sizeof(T);
        size_t bytes = capacity * sizeof(T);
        void* p = nullptr;
        if (bytes < kMapped) {
            p = oldBytes >= kMapped ? nullptr : std::realloc(m_data, bytes);
        } else {
            bytes = MappedBytes(bytes);
            if (oldBytes >= kMapped) {
                p = RemapBlock(m_data, oldBytes, bytes);
            } else {
                p = MapBlock(bytes);
                if (p && m_size > 0)
                    std::memcpy(p, m_data, m_size * sizeof(T));
                if (p)
                    std::free(m_data);
            }
        }
        if (p == nullptr)
            throw std::bad_alloc();
        m_data = static_cast<T*>(p);
        m_capacity = bytes / sizeof(T);
    }

    void Release() {
        if (m_data == nullptr)
            return;
        const size_t bytes = m_capacity * sizeof(T);
        if (bytes >= kMapped) {
            UnmapBlock(m_data, bytes);
        } else {
            std::free(m_data);
        }
        m_data = nullptr;
    }

    T* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

}  // namespace pf
