// The one place where C++ exceptions stop: every entry point of the
// component (the IAudioLink methods, the class factory, DllGetClassObject)
// runs its work through Guarded, since its callers know only HRESULTs and an
// exception unwinding into them ends the process.
//
// Guarded runs body on the caller's thread and returns its HRESULT;
// std::bad_alloc becomes E_OUTOFMEMORY, any other exception E_FAIL. The
// work must leave its state consistent when it throws (the guard cannot).
#pragma once

#include <new>

#include "platform/com.h"

namespace audiolink {

template <typename Body>
HRESULT Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace audiolink
