#include "module/class_factory.h"

#include <atomic>

#include "com_guard.h"
#include "contract/audio_link.h"
#include "link_object.h"
#include "module/module_count.h"

namespace audiolink {
namespace {

class LinkFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is static: counting keeps the rules, nothing is freed.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return Guarded([&] { return CreateLinkObject(iid, out); });
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    CountModuleUse(lock ? 1 : -1);
    return S_OK;
  }

 private:
  std::atomic<ULONG> references_{1};
};

LinkFactory factory;

}  // namespace

HRESULT GetLinkClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return Guarded([&] {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_AudioLink) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, out);
  });
}

}  // namespace audiolink
