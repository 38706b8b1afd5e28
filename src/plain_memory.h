#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

// Memory taken straight from malloc, null when there is none. Not through
// the C++ runtime's operator new, not even its nothrow form: that one calls
// the throwing form and catches, and an exception needs memory of its own,
// which under a tight address space the runtime may never have had, and then
// the program aborts where it should have said that memory was short.

// A base for the program's objects that are taken on the heap: `new
// (std::nothrow) T` and `new (std::nothrow) T[n]` take their memory from
// malloc, and delete gives it back there. Any other new of them does not
// compile.
struct PlainlyAllocated
{
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept
    {
        return std::malloc(size);
    }
    static void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
    {
        return std::malloc(size);
    }
    static void operator delete(void* memory) noexcept { std::free(memory); }
    static void operator delete[](void* memory) noexcept { std::free(memory); }
    static void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
    static void operator delete[](void* memory, const std::nothrow_t&) noexcept
    {
        std::free(memory);
    }
};

struct FreeMemory
{
    void operator()(void* memory) const noexcept { std::free(memory); }
};

// `count` values of a plain type, such as bytes or positions, uninitialised
// as new T[count] leaves them.
template <class T> using PlainArray = std::unique_ptr<T[], FreeMemory>;

template <class T> PlainArray<T> plain_array(std::size_t count)
{
    static_assert(std::is_trivial<T>::value, "plain values only");
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
        return nullptr;
    }
    return PlainArray<T>(static_cast<T*>(std::malloc(count > 0 ? count * sizeof(T) : 1)));
}
