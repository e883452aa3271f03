#include "link_object.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "com_guard.h"
#include "hresults.h"
#include "link_state.h"
#include "log.h"
#include "module/module_count.h"
#include "net/group.h"
#include "net/name_lookup.h"
#include "net/target.h"
#include "platform/system_random.h"
#include "rtcp_link.h"
#include "rx_path.h"
#include "security/srtp_key.h"
#include "tx_path.h"
#include "voice/gain.h"

namespace audiolink {
namespace {

uint32_t RandomWord() {
  uint32_t value = 0;
  if (!SystemRandomBytes(&value, sizeof value)) {
    value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&value)) ^ 0x9E3779B9u;
  }
  return value;
}

class LinkObject final : public IAudioLink {
 public:
  LinkObject() { CountModuleUse(1); }
  LinkObject(const LinkObject&) = delete;
  LinkObject& operator=(const LinkObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IAudioLink) {
      *out = static_cast<IAudioLink*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      Close();  // guarded: whatever fails, the object goes
      delete this;
    }
    return left;
  }

  HRESULT STDMETHODCALLTYPE Open() override {
    return Guarded([&] { return OpenLink(); });
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    return Guarded([&] { return CloseLink(); });
  }

  HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }

  // Options apply at the next start of their direction.
  HRESULT STDMETHODCALLTYPE SetOptionsA(int32_t a, int32_t b, int32_t c, int32_t d) override {
    return Guarded([&] { return MakeTxOptions(a, b, c, d, &link_.txOptions) ? S_OK : S_FALSE; });
  }
  HRESULT STDMETHODCALLTYPE SetOptionsB(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e,
                                        int32_t f) override {
    return Guarded(
        [&] { return MakeRxOptions(a, b, c, d, e, f, &link_.rxOptions) ? S_OK : S_FALSE; });
  }
  HRESULT STDMETHODCALLTYPE SetTarget(BSTR target, int32_t port) override {
    return Guarded([&] { return SetTargetText(target, port); });
  }
  HRESULT STDMETHODCALLTYPE SetNumber(int32_t number) override {
    return Guarded([&] { return SetLocalPort(number); });
  }

  HRESULT STDMETHODCALLTYPE Reserved14() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved15() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved16() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved17() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved18() override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE StartTX(int32_t device) override {
    return Guarded([&] { return StartTransmit(&link_, device); });
  }
  HRESULT STDMETHODCALLTYPE StopTX() override {
    return Guarded([&] { return StopTransmit(&link_); });
  }
  HRESULT STDMETHODCALLTYPE StartRX(int32_t device) override {
    return Guarded([&] { return StartReceive(&link_, device); });
  }
  HRESULT STDMETHODCALLTYPE StopRX() override {
    return Guarded([&] { return StopReceive(&link_); });
  }

  // The gains are the link's, whatever the device: the index is only checked.
  HRESULT STDMETHODCALLTYPE SetSpeakerVolume(int32_t device, int32_t volume) override {
    return Guarded([&] { return SetVolume(&link_.speakerVolume, device, volume); });
  }
  HRESULT STDMETHODCALLTYPE SetMicrophoneVolume(int32_t device, int32_t volume) override {
    return Guarded([&] { return SetVolume(&link_.microphoneVolume, device, volume); });
  }

 private:
  // Only Release ends the object; the module may unload once it has.
  ~LinkObject() { CountModuleUse(-1); }

  // The work of the methods above; any of it may throw.
  HRESULT OpenLink() {
    if (link_.open) return S_FALSE;
    // With a key file named, the link is SRTP or nothing.
    const char* keyPath = std::getenv("AUDIOLINK_SRTP_KEY_FILE");
    SrtpKey key{};
    if (keyPath != nullptr) {
      const KeyFile verdict = ReadKeyFile(keyPath, &key);
      if (verdict != KeyFile::kValid) {
        Log("Open refused: the SRTP key file '%s' %s", keyPath, KeyFileProblem(verdict));
        return kBadKey;
      }
    }
    const uint32_t ssrc = RandomWord();
    if (keyPath != nullptr && !OpenSrtp(key, ssrc, &link_.srtp)) {
      Log("Open refused: SRTP cannot be set up");
      return E_OUTOFMEMORY;  // the key is wiped as it goes (srtp_key.h)
    }
    if (keyPath != nullptr) link_.keyText = EncodeBase64(key.bytes, sizeof key.bytes);
    // Until StartRX sets them for its options: 20 ms frames, held a frame.
    const PartsConfig parts{
        .playout = {.jitter = {.frameNs = 20000000,
                               .minFrames = 1,
                               .maxFrames = 10,
                               .windowFrames = 100,
                               .startNs = 20000000},
                    .frame = FrameSamples(20),
                    .sampleRate = kSampleRate},
    };
    const HRESULT acquired = AcquireLinkParts(&link_, parts);
    if (FAILED(acquired)) {
      ReleaseLinkParts(&link_);  // the SRTP contexts and the key's text
      return acquired;
    }
    // A fresh stream identity and random starting points (RFC 3550).
    link_.tx.ssrc = ssrc;
    link_.tx.sequence = static_cast<uint16_t>(RandomWord());
    link_.tx.timestamp = RandomWord();
    link_.tx.stoppedNs = 0;
    DrawCname(link_.cname);
    OpenEchoPathFromEnvironment(&link_.echo);
    link_.socketSettings = SocketSettingsFromEnvironment();
    ResetStats();
    link_.statsWriter.clock = link_.clock;
    if (!StartStats(&link_.statsWriter, &link_.stats)) Log("stats file cannot be written");
    {
      // The peer a past session latched onto is not this one's.
      std::lock_guard<std::mutex> hold(link_.target.mutex);
      link_.target.latched = false;
      link_.target.generation.fetch_add(1, std::memory_order_release);
    }
    link_.open = true;
    Log("opened, SSRC %08x, %s, DSCP %d", link_.tx.ssrc,
        Keyed(link_.srtp) ? "SRTP" : "in the clear", link_.socketSettings.dscp);
    return S_OK;
  }

  HRESULT CloseLink() {
    if (!link_.open) return S_FALSE;
    ReleaseLinkParts(&link_);
    CloseEchoPath(&link_.echo);
    StopStats(&link_.statsWriter, &link_.stats);
    link_.open = false;
    Log("closed");
    return S_OK;
  }

  // Takes effect at once, also for a running TX and RX's source filter.
  HRESULT SetTargetText(BSTR target, int32_t port) {
    std::string text;
    TargetText parts;
    if (!Utf8FromBstr(target, &text) || !SplitTarget(text, port, &parts)) {
      link_.targetProblem = "the last SetTarget was not a target";
      return E_INVALIDARG;
    }
    Address address;
    const HRESULT resolved = ResolveTarget(parts, &address);
    if (resolved == kNameServerSilent) {
      Log("target '%s': no answer from the name server within %lld ms", text.c_str(),
          static_cast<long long>(kResolveLimitNs / 1000000));
      link_.targetProblem = "target '" + text + "': no answer from the name server";
      return resolved;
    }
    if (FAILED(resolved)) {
      Log("target '%s' does not resolve", text.c_str());
      link_.targetProblem = "target '" + text + "' does not resolve";
      return resolved;
    }
    // Once the socket is open it is known what it can send to; before, the
    // start of TX checks.
    if (IsOpen(link_.socket) && !SocketReaches(link_.socket, address)) {
      Log("target '%s' is of an address family the socket cannot send to", text.c_str());
      link_.targetProblem = "target '" + text + "' is of an address family the socket cannot reach";
      return kFamilyUnsupported;
    }
    {
      std::lock_guard<std::mutex> hold(link_.target.mutex);
      link_.target.address = address;
      link_.target.valid = true;
      link_.target.latched = false;
      link_.target.generation.fetch_add(1, std::memory_order_release);
    }
    link_.targetProblem.clear();
    Log("target %s port %u%s", parts.host.c_str(), static_cast<unsigned>(parts.port),
        IsGroup(address) ? " (a multicast group)" : "");
    FollowTargetGroup(&link_);
    return S_OK;
  }

  // The RX port; applies when the socket is next opened (at a start while
  // both directions are stopped).
  HRESULT SetLocalPort(int32_t number) {
    if (number < 1 || number > 65535) return E_INVALIDARG;
    link_.localPort = static_cast<uint16_t>(number);
    return S_OK;
  }

  static HRESULT SetVolume(std::atomic<int>* target, int32_t device, int32_t volume) {
    if (device < -1) return E_INVALIDARG;
    const int clamped = ClampVolume(volume);
    target->store(clamped, std::memory_order_relaxed);
    return clamped == volume ? S_OK : S_FALSE;
  }

  void ResetStats() {
    LinkStats& s = link_.stats;
#define AUDIOLINK_STATS_RESET(field, key, kind) s.field.store(0);
    AUDIOLINK_STATS(AUDIOLINK_STATS_RESET)
#undef AUDIOLINK_STATS_RESET
  }

  std::atomic<ULONG> references_{1};
  LinkState link_;
};

}  // namespace

HRESULT CreateLinkObject(REFIID iid, void** out) {
  *out = nullptr;
  return Guarded([&] {
    auto* object = new LinkObject;
    const HRESULT result = object->QueryInterface(iid, out);
    object->Release();
    return result;
  });
}

}  // namespace audiolink
