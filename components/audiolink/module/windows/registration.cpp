#include "module/windows/registration.h"

#include <memory>
#include <type_traits>

#include "contract/audio_link.h"

namespace audiolink {
namespace {

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

HKEY RootOf(RegistrationScope scope) {
  return scope == RegistrationScope::kUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

std::wstring ClassKeyPath() {
  wchar_t clsid[40];
  StringFromGUID2(CLSID_AudioLink, clsid, 40);
  return std::wstring(L"Software\\Classes\\CLSID\\") + clsid;
}

LONG SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
}

// The server the class key names now; empty when there is none.
std::wstring RegisteredServer(HKEY root) {
  const std::wstring path = ClassKeyPath() + L"\\InprocServer32";
  wchar_t value[1024];
  DWORD bytes = sizeof value - sizeof(wchar_t);
  DWORD type = 0;
  HKEY raw = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) return {};
  const Key key(raw);
  if (RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value),
                       &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  value[bytes / sizeof(wchar_t)] = L'\0';
  return value;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

bool ParseRegistrationScope(const wchar_t* commandLine, RegistrationScope* scope) {
  if (commandLine == nullptr || *commandLine == L'\0' ||
      CompareStringOrdinal(commandLine, -1, L"machine", -1, TRUE) == CSTR_EQUAL) {
    *scope = RegistrationScope::kMachine;
    return true;
  }
  if (CompareStringOrdinal(commandLine, -1, L"user", -1, TRUE) == CSTR_EQUAL) {
    *scope = RegistrationScope::kUser;
    return true;
  }
  return false;
}

HRESULT RegisterLinkClass(RegistrationScope scope, const std::wstring& modulePath) {
  const std::wstring classPath = ClassKeyPath();
  HKEY raw = nullptr;
  LONG result = RegCreateKeyExW(RootOf(scope), classPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, &raw, nullptr);
  if (result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result);
  const Key classKey(raw);
  result = SetText(classKey.get(), nullptr, L"AudioLink");
  if (result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result);
  result = RegCreateKeyExW(classKey.get(), L"InprocServer32", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                           &raw, nullptr);
  if (result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result);
  const Key serverKey(raw);
  result = SetText(serverKey.get(), nullptr, modulePath);
  if (result == ERROR_SUCCESS) result = SetText(serverKey.get(), L"ThreadingModel", L"Apartment");
  return result == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(result);
}

HRESULT UnregisterLinkClass(RegistrationScope scope, const std::wstring& modulePath) {
  const HKEY root = RootOf(scope);
  const std::wstring registered = RegisteredServer(root);
  if (!registered.empty() && !SamePath(registered, modulePath)) return S_FALSE;
  const std::wstring classPath = ClassKeyPath();
  // A key that is not there is already unregistered.
  for (const std::wstring& path : {classPath + L"\\InprocServer32", classPath}) {
    const LONG result = RegDeleteKeyW(root, path.c_str());
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
      return HRESULT_FROM_WIN32(result);
  }
  return S_OK;
}

}  // namespace audiolink
