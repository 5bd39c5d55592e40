#pragma once
// One owner type for the operating system's handles: move-only, closes what it holds when it
// goes, and hands it over with release(). What a handle is and how it closes comes from a
// traits type, so this header needs no system header: a Win32 HANDLE is held as void*, and
// the closing functions live in the file that knows the system.

#include <utility>

namespace vh::platform {

// Traits: `Native`, `static Native invalid()` and `static void close(Native)`.
template <class Traits>
class UniqueHandle {
 public:
  using Native = typename Traits::Native;

  UniqueHandle() = default;
  explicit UniqueHandle(Native handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Native get() const { return handle_; }
  explicit operator bool() const { return handle_ != Traits::invalid(); }
  // The caller owns the handle from now on.
  Native release() { return std::exchange(handle_, Traits::invalid()); }
  // Closes what is held (its close error ignored) and holds `handle` instead.
  void reset(Native handle = Traits::invalid()) {
    Native old = std::exchange(handle_, handle);
    if (old != Traits::invalid()) Traits::close(old);
  }

 private:
  Native handle_ = Traits::invalid();
};

#ifdef _WIN32
// A kernel HANDLE closed with CloseHandle. Both of the system's "no handle" values
// (INVALID_HANDLE_VALUE from CreateFileW, NULL from most others) are stored as null, so a
// failed call never yields an owner that looks open.
struct Win32HandleTraits {
  using Native = void*;
  static Native invalid() { return nullptr; }
  static void close(Native handle);
};
class Handle : public UniqueHandle<Win32HandleTraits> {
 public:
  Handle() = default;
  explicit Handle(void* handle);
};
#else
// A file descriptor closed with close().
struct FdTraits {
  using Native = int;
  static Native invalid() { return -1; }
  static void close(Native fd);
};
using Fd = UniqueHandle<FdTraits>;
#endif

}  // namespace vh::platform
