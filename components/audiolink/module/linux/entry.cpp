// The shared object's entry point on Linux: DllGetClassObject, its only
// export (the platform's CoCreateInstance never unloads a server).
#include "module/class_factory.h"

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid,
                                                                            REFIID iid,
                                                                            void** out) {
  return audiolink::GetLinkClassObject(clsid, iid, out);
}
