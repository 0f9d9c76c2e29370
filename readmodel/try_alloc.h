#pragma once
// Growing a container without letting an allocation failure escape as an
// exception: readers report it with their own message and give up the load.
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

// An allocator that leaves a value-less element uninitialised (a float keeps
// whatever the memory held), for the large key arrays a bake fills
// completely right after sizing them: zeroing them first would touch every
// page twice.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Key times and values: sized, then every element written.
using KeyFloats = std::vector<float, DefaultInitAllocator<float>>;

template <class T>
bool TryResize(std::vector<T>& v, size_t n) {
  try {
    v.resize(n);
    return true;
  } catch (const std::exception&) {  // bad_alloc or length_error
  }
  return false;
}

// New elements are value-initialised (zero), as with a plain vector.
template <class T>
bool TryResize(std::vector<T, DefaultInitAllocator<T>>& v, size_t n) {
  try {
    v.resize(n, T{});
    return true;
  } catch (const std::exception&) {  // bad_alloc or length_error
  }
  return false;
}

// New elements are left uninitialised: the caller writes every one of them
// before anything reads them.
template <class T>
bool TryResizeForOverwrite(std::vector<T, DefaultInitAllocator<T>>& v, size_t n) {
  try {
    v.resize(n);
    return true;
  } catch (const std::exception&) {  // bad_alloc or length_error
  }
  return false;
}

template <class T, class A>
bool TryAssign(std::vector<T, A>& v, size_t n, const T& value) {
  try {
    v.assign(n, value);
    return true;
  } catch (const std::exception&) {  // bad_alloc or length_error
  }
  return false;
}

template <class T, class A>
bool TryReserve(std::vector<T, A>& v, size_t n) {
  try {
    v.reserve(n);
    return true;
  } catch (const std::exception&) {  // bad_alloc or length_error
  }
  return false;
}
