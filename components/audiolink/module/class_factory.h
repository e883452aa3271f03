// The class object of CLSID_AudioLink, which each system's entry point
// (module/linux/entry.cpp, module/windows/entry.cpp) hands out from
// DllGetClassObject.
//
// The factory is static: it lives as long as the module, and its counts
// keep COM's rules without freeing anything. LockServer counts as a use of
// the module (module_count.h). Any thread; no exception leaves it.
#pragma once

#include "platform/com.h"

namespace audiolink {

// DllGetClassObject's work: S_OK with *out the factory's interface iid,
// CLASS_E_CLASSNOTAVAILABLE for another class, E_NOINTERFACE, E_POINTER.
HRESULT GetLinkClassObject(REFCLSID clsid, REFIID iid, void** out);

}  // namespace audiolink
