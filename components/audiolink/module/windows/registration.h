// Where COM finds the component on Windows: the class key
// Software\Classes\CLSID\{CLSID_AudioLink} with its InprocServer32 (this
// DLL's full path, ThreadingModel Apartment), for the machine (under
// HKEY_LOCAL_MACHINE: regsvr32 in an administrator's prompt) or for the
// user alone (under HKEY_CURRENT_USER: `regsvr32 /n /i:user`, no
// administrator needed; COM reads the user's classes before the machine's).
//
// Called from regsvr32's thread (DllRegisterServer, DllUnregisterServer,
// DllInstall); each call opens and closes its own keys.
#pragma once

#include <string>

#include "platform/com.h"

namespace audiolink {

enum class RegistrationScope { kMachine, kUser };

// The scope DllInstall's command line names: "user" or "machine" (any
// case), the machine when it is empty. False for anything else.
bool ParseRegistrationScope(const wchar_t* commandLine, RegistrationScope* scope);

// S_OK once the class key names modulePath; else the system's error as an
// HRESULT (E_ACCESSDENIED's Win32 twin for a machine-wide registration
// without an administrator's rights).
HRESULT RegisterLinkClass(RegistrationScope scope, const std::wstring& modulePath);

// S_OK when the class key is gone (or was never there); S_FALSE, leaving
// it, when it names another server than modulePath: unregistering this
// DLL never takes away another component registered for the class since.
HRESULT UnregisterLinkClass(RegistrationScope scope, const std::wstring& modulePath);

}  // namespace audiolink
