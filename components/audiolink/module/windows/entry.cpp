// The DLL's entry points on Windows, exported under their undecorated names
// (linkctl-audiolink.def): DllGetClassObject and DllCanUnloadNow for COM,
// DllRegisterServer and DllUnregisterServer for the machine
// (`regsvr32 linkctl-audiolink.dll`, `regsvr32 /u ...`), DllInstall for
// either scope (`regsvr32 /n /i:user ...`, `regsvr32 /u /n /i:user ...`).
#include <string>

#include "com_guard.h"
#include "module/class_factory.h"
#include "module/module_count.h"
#include "module/windows/registration.h"

namespace {

// Any object of this DLL, to find the module it lies in.
const int moduleAnchor = 0;

// This DLL's full path, wherever it was loaded from; empty when the system
// cannot say.
std::wstring ModulePath() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&moduleAnchor), &module))
    return {};
  // Long paths: the buffer grows to the system's bound of 32,767.
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    std::wstring path(size, L'\0');
    const DWORD length = GetModuleFileNameW(module, &path[0], size);
    if (length == 0) return {};
    if (length < size) return path.substr(0, length);
  }
  return {};
}

HRESULT Register(audiolink::RegistrationScope scope) {
  return audiolink::Guarded([&] {
    const std::wstring path = ModulePath();
    if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
    return audiolink::RegisterLinkClass(scope, path);
  });
}

HRESULT Unregister(audiolink::RegistrationScope scope) {
  return audiolink::Guarded([&] {
    const std::wstring path = ModulePath();
    if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
    return audiolink::UnregisterLinkClass(scope, path);
  });
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  return audiolink::GetLinkClassObject(clsid, iid, out);
}

STDAPI DllCanUnloadNow() {
  return audiolink::ModuleInUse() ? S_FALSE : S_OK;
}

STDAPI DllRegisterServer() {
  return Register(audiolink::RegistrationScope::kMachine);
}

STDAPI DllUnregisterServer() {
  return Unregister(audiolink::RegistrationScope::kMachine);
}

STDAPI DllInstall(BOOL install, LPCWSTR commandLine) {
  audiolink::RegistrationScope scope;
  if (!audiolink::ParseRegistrationScope(commandLine, &scope)) return E_INVALIDARG;
  return install ? Register(scope) : Unregister(scope);
}
