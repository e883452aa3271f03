// Windows' side of platform/thread_name.h. SetThreadDescription came with
// Windows 10 (version 1607): it is looked up at run time, so that the
// library imports only what Windows 7 has; without it no thread is named,
// quietly, as a name is only for the look.
#include "platform/thread_name.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "platform/windows/wide_text.h"

namespace audiolink {
namespace {

using DescribeFunction = HRESULT(WINAPI*)(HANDLE, const wchar_t*);

DescribeFunction Describe() {
  static const DescribeFunction function = [] {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found =
        kernel != nullptr ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<DescribeFunction>(reinterpret_cast<void (*)()>(found));
  }();
  return function;
}

}  // namespace

bool NameThisThread(const char* name) {
  // Windows keeps longer names; refused all the same, so that a name that
  // works here works on every system.
  if (std::strlen(name) > kMaxThreadName) return false;
  const DescribeFunction describe = Describe();
  if (describe == nullptr) return false;
  std::wstring wide;
  if (!WideFromUtf8(name, &wide)) return false;
  return SUCCEEDED(describe(GetCurrentThread(), wide.c_str()));
}

}  // namespace audiolink
