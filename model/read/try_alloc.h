#pragma once
// Growing a container without letting an allocation failure escape as an
// exception: readers report it with their own message and give up the load.
#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

template <class T>
bool TryResize(std::vector<T>& v, size_t n) {
  try {
    v.resize(n);
    return true;
  } catch (const std::exception&) {  // bad_alloc or length_error
  }
  return false;
}

template <class T>
bool TryAssign(std::vector<T>& v, size_t n, const T& value) {
  try {
    v.assign(n, value);
    return true;
  } catch (const std::exception&) {  // bad_alloc or length_error
  }
  return false;
}

template <class T>
bool TryReserve(std::vector<T>& v, size_t n) {
  try {
    v.reserve(n);
    return true;
  } catch (const std::exception&) {  // bad_alloc or length_error
  }
  return false;
}
