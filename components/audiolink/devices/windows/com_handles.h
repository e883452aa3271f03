// Owning handles for what the WASAPI devices hold of the system: COM
// interfaces (released once), memory COM hands out (CoTaskMemFree), event
// handles (closed once), and a thread's membership of the multithreaded
// apartment (left as it was joined).
//
// Threads: a handle is released on the thread that obtained it; the
// devices keep each on their own stream thread (wasapi_device.cpp), the
// apartment with them, declared first so that it is left last.
#pragma once

// windows.h before the COM headers.
#include <windows.h>

#include <objbase.h>

#include <memory>
#include <type_traits>

namespace audiolink {

struct ComRelease {
  void operator()(IUnknown* unknown) const { unknown->Release(); }
};
template <typename Interface>
using ComPtr = std::unique_ptr<Interface, ComRelease>;

struct CoTaskMemRelease {
  void operator()(void* memory) const { CoTaskMemFree(memory); }
};
template <typename Type>
using CoTaskMem = std::unique_ptr<Type, CoTaskMemRelease>;

struct HandleClose {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using EventHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleClose>;

// The calling thread in the multithreaded apartment for as long as this
// lives: only on threads the devices start themselves, never a caller's
// (whose apartment is its own business). joined says why when it failed.
class MtaMembership {
 public:
  MtaMembership() : joined_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~MtaMembership() {
    if (SUCCEEDED(joined_)) CoUninitialize();
  }
  MtaMembership(const MtaMembership&) = delete;
  MtaMembership& operator=(const MtaMembership&) = delete;
  HRESULT joined() const { return joined_; }

 private:
  HRESULT joined_;
};

}  // namespace audiolink
