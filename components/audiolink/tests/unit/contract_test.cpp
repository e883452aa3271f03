// The component as any caller meets it: created through the class registry
// by its CLSID, driven through IAudioLink's function table, and judged by the
// HRESULT of every call (linkctl ignores them; other callers may not). Null
// devices, so that no sound card is needed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "contract/audio_link.h"
#include "platform/com.h"

namespace {

constexpr HRESULT kUnexpected = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT kNoTarget = static_cast<HRESULT>(0x8007139Fu);
constexpr HRESULT kNoDevice = static_cast<HRESULT>(0x80070037u);
constexpr HRESULT kPortInUse = static_cast<HRESULT>(0x80072740u);
constexpr HRESULT kFamilyUnsupported = static_cast<HRESULT>(0x8007273Fu);
constexpr HRESULT kBadKey = static_cast<HRESULT>(0x8007000Du);

// A UDP port nobody uses right now, and optionally the socket holding it.
int BindUdp(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(*port);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "no UDP port on this machine";
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

uint16_t FreePort() {
  uint16_t port = 0;
  close(BindUdp(&port));
  return port;
}

// A new BSTR of ASCII text.
BSTR Text(const std::string& ascii) {
  const std::u16string wide(ascii.begin(), ascii.end());
  return SysAllocString(wide.c_str());
}

class ContractTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before any thread of the component exists: nothing reads them meanwhile.
    setenv("COM_CLASS_PATH", LINKCTL_CLASS_DIR, 1);
    setenv("AUDIOLINK_CAPTURE", "null", 1);
    setenv("AUDIOLINK_PLAYBACK", "null", 1);
    unsetenv("AUDIOLINK_LOG");
    unsetenv("AUDIOLINK_STATS");
    unsetenv("AUDIOLINK_SRTP_KEY_FILE");
    unsetenv("AUDIOLINK_SDP");
    CoInitialize(nullptr);
  }

  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_AudioLink, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioLink,
                               reinterpret_cast<void**>(&link_)),
              S_OK);
  }
  void TearDown() override {
    if (link_ != nullptr) {
      EXPECT_EQ(link_->Release(), 0u);
    }
  }

  struct Step {
    const char* call;
    std::function<HRESULT(IAudioLink*)> make;
    HRESULT expected;
  };

  void Expect(const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].make(link_), steps[i].expected)
          << "step " << i + 1 << ": " << steps[i].call;
    }
  }

  IAudioLink* link_ = nullptr;
};

TEST_F(ContractTest, EveryCallSaysWhatItDid) {
  const uint16_t mine = FreePort(), peer = FreePort();
  BSTR target = Text("127.0.0.1:" + std::to_string(peer));
  BSTR unclosed = Text("[::1");
  BSTR empty = Text("");
  const std::vector<Step> steps = {
      // Nothing works before Open but Close, which has nothing to do.
      {"StartTX before Open", [](IAudioLink* l) { return l->StartTX(-1); }, kUnexpected},
      {"StartRX before Open", [](IAudioLink* l) { return l->StartRX(-1); }, kUnexpected},
      {"StopTX before Open", [](IAudioLink* l) { return l->StopTX(); }, kUnexpected},
      {"StopRX before Open", [](IAudioLink* l) { return l->StopRX(); }, kUnexpected},
      {"Close before Open", [](IAudioLink* l) { return l->Close(); }, S_FALSE},
      {"Open", [](IAudioLink* l) { return l->Open(); }, S_OK},
      {"Open again", [](IAudioLink* l) { return l->Open(); }, S_FALSE},
      // Options: linkctl's values exactly, others replaced by defaults.
      {"SetOptionsA 2 20 0 0", [](IAudioLink* l) { return l->SetOptionsA(2, 20, 0, 0); }, S_OK},
      {"SetOptionsA frame 7", [](IAudioLink* l) { return l->SetOptionsA(2, 7, 0, 0); }, S_FALSE},
      {"SetOptionsA 2 20 0 0", [](IAudioLink* l) { return l->SetOptionsA(2, 20, 0, 0); }, S_OK},
      {"SetOptionsB 2 20 0 0 0 0", [](IAudioLink* l) { return l->SetOptionsB(2, 20, 0, 0, 0, 0); },
       S_OK},
      {"SetOptionsB accept 3", [](IAudioLink* l) { return l->SetOptionsB(2, 20, 0, 0, 0, 3); },
       S_FALSE},
      {"SetOptionsB 2 20 0 0 0 0", [](IAudioLink* l) { return l->SetOptionsB(2, 20, 0, 0, 0, 0); },
       S_OK},
      {"SetNumber 0", [](IAudioLink* l) { return l->SetNumber(0); }, E_INVALIDARG},
      {"SetNumber 65536", [](IAudioLink* l) { return l->SetNumber(65536); }, E_INVALIDARG},
      {"SetNumber", [&](IAudioLink* l) { return l->SetNumber(mine); }, S_OK},
      {"StartTX without a target", [](IAudioLink* l) { return l->StartTX(-1); }, kNoTarget},
      {"SetTarget null", [](IAudioLink* l) { return l->SetTarget(nullptr, 6666); }, E_INVALIDARG},
      {"SetTarget empty", [&](IAudioLink* l) { return l->SetTarget(empty, 6666); }, E_INVALIDARG},
      {"SetTarget [::1", [&](IAudioLink* l) { return l->SetTarget(unclosed, 6666); }, E_INVALIDARG},
      {"SetTarget", [&](IAudioLink* l) { return l->SetTarget(target, 6666); }, S_OK},
      // Device indexes: -1 the configured device, below that none at all.
      {"StartTX -2", [](IAudioLink* l) { return l->StartTX(-2); }, E_INVALIDARG},
      {"StartRX -2", [](IAudioLink* l) { return l->StartRX(-2); }, E_INVALIDARG},
      {"StartRX 999", [](IAudioLink* l) { return l->StartRX(999); }, kNoDevice},
      {"StartTX 999", [](IAudioLink* l) { return l->StartTX(999); }, kNoDevice},
      {"StartRX", [](IAudioLink* l) { return l->StartRX(-1); }, S_OK},
      {"StartRX running", [](IAudioLink* l) { return l->StartRX(-1); }, S_FALSE},
      {"StartTX", [](IAudioLink* l) { return l->StartTX(-1); }, S_OK},
      {"StartTX running", [](IAudioLink* l) { return l->StartTX(-1); }, S_FALSE},
      // Volumes: 0..100, clamped; the device index is only checked.
      {"SetSpeakerVolume 50", [](IAudioLink* l) { return l->SetSpeakerVolume(-1, 50); }, S_OK},
      {"SetSpeakerVolume 101", [](IAudioLink* l) { return l->SetSpeakerVolume(-1, 101); }, S_FALSE},
      {"SetMicrophoneVolume -3", [](IAudioLink* l) { return l->SetMicrophoneVolume(-1, -3); },
       S_FALSE},
      {"SetMicrophoneVolume on device 0",
       [](IAudioLink* l) { return l->SetMicrophoneVolume(0, 30); }, S_OK},
      {"SetSpeakerVolume on device -2", [](IAudioLink* l) { return l->SetSpeakerVolume(-2, 50); },
       E_INVALIDARG},
      // Stops and restarts, twice over.
      {"StopRX", [](IAudioLink* l) { return l->StopRX(); }, S_OK},
      {"StopRX stopped", [](IAudioLink* l) { return l->StopRX(); }, S_FALSE},
      {"StopTX", [](IAudioLink* l) { return l->StopTX(); }, S_OK},
      {"StopTX stopped", [](IAudioLink* l) { return l->StopTX(); }, S_FALSE},
      {"StartRX again", [](IAudioLink* l) { return l->StartRX(-1); }, S_OK},
      {"StartTX again", [](IAudioLink* l) { return l->StartTX(-1); }, S_OK},
      {"a placeholder slot", [](IAudioLink* l) { return l->Reserved5(); }, E_NOTIMPL},
      {"Close", [](IAudioLink* l) { return l->Close(); }, S_OK},
      {"Close again", [](IAudioLink* l) { return l->Close(); }, S_FALSE},
      {"StartRX after Close", [](IAudioLink* l) { return l->StartRX(-1); }, kUnexpected},
      // Open again after Close, and the last Release while both run.
      {"Open after Close", [](IAudioLink* l) { return l->Open(); }, S_OK},
      {"StartRX reopened", [](IAudioLink* l) { return l->StartRX(-1); }, S_OK},
      {"StartTX reopened", [](IAudioLink* l) { return l->StartTX(-1); }, S_OK},
  };
  Expect(steps);
  SysFreeString(target);
  SysFreeString(unclosed);
  SysFreeString(empty);
}

TEST_F(ContractTest, ATakenPortIsSaidAndTheDirectionStartsOnceItIsFree) {
  uint16_t port = 0;
  const int holder = BindUdp(&port);
  Expect({{"Open", [](IAudioLink* l) { return l->Open(); }, S_OK},
          {"SetNumber", [&](IAudioLink* l) { return l->SetNumber(port); }, S_OK},
          {"StartRX on a taken port", [](IAudioLink* l) { return l->StartRX(-1); }, kPortInUse},
          {"StopRX, never started", [](IAudioLink* l) { return l->StopRX(); }, S_FALSE}});
  close(holder);
  Expect({{"StartRX on the freed port", [](IAudioLink* l) { return l->StartRX(-1); }, S_OK},
          {"Close", [](IAudioLink* l) { return l->Close(); }, S_OK}});
}

// Words in any order, any number of times, as a controller may send them:
// every call gives a success, and Close then stops everything (a stuck
// thread would hang here; the sanitizer build would see a leak).
TEST_F(ContractTest, StartsAndStopsInAnyOrderNeverFail) {
  BSTR target = Text("127.0.0.1");
  ASSERT_EQ(link_->Open(), S_OK);
  ASSERT_EQ(link_->SetNumber(FreePort()), S_OK);
  ASSERT_EQ(link_->SetTarget(target, FreePort()), S_OK);
  const std::vector<std::function<HRESULT(IAudioLink*)>> words = {
      [](IAudioLink* l) { return l->StartRX(-1); },
      [](IAudioLink* l) { return l->StopRX(); },
      [](IAudioLink* l) { return l->StartTX(-1); },
      [](IAudioLink* l) { return l->StopTX(); },
      [](IAudioLink* l) {  // pause
        const HRESULT rx = l->StopRX();
        return FAILED(rx) ? rx : l->StopTX();
      },
      [](IAudioLink* l) {  // resume
        const HRESULT rx = l->StartRX(-1);
        return FAILED(rx) ? rx : l->StartTX(-1);
      },
      [](IAudioLink* l) { return l->SetSpeakerVolume(-1, 40); },
  };
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    const size_t word = random() % words.size();
    ASSERT_TRUE(SUCCEEDED(words[word](link_))) << "word " << word << " at " << i;
  }
  EXPECT_EQ(link_->Close(), S_OK);
  SysFreeString(target);
}

// Whether this machine gives the link a socket that sends to IPv6 and
// IPv4 alike (an IPv6 socket taking IPv4-mapped addresses).
bool DualStack() {
  const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  const int no = 0;
  const bool dual = setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no) == 0;
  close(fd);
  return dual;
}

// Once the socket is open, a target is taken only when the socket can send
// to its address family; without IPv6 an IPv6 target is refused as such.
TEST_F(ContractTest, ATargetIsTakenOnlyWhenTheSocketReachesItsFamily) {
  const HRESULT six = DualStack() ? S_OK : kFamilyUnsupported;
  BSTR four = Text("127.0.0.1");
  BSTR loop6 = Text("::1");
  Expect(
      {{"Open", [](IAudioLink* l) { return l->Open(); }, S_OK},
       {"SetNumber", [](IAudioLink* l) { return l->SetNumber(FreePort()); }, S_OK},
       {"StartRX", [](IAudioLink* l) { return l->StartRX(-1); }, S_OK},
       {"SetTarget ::1", [&](IAudioLink* l) { return l->SetTarget(loop6, FreePort()); }, six},
       {"SetTarget 127.0.0.1", [&](IAudioLink* l) { return l->SetTarget(four, FreePort()); }, S_OK},
       {"StartTX", [](IAudioLink* l) { return l->StartTX(-1); }, S_OK},
       {"SetTarget ::1 while TX runs",
        [&](IAudioLink* l) { return l->SetTarget(loop6, FreePort()); }, six},
       {"Close", [](IAudioLink* l) { return l->Close(); }, S_OK}});
  SysFreeString(four);
  SysFreeString(loop6);
}

// The kernel refuses datagrams to the broadcast address (no SO_BROADCAST):
// TX runs, but counts nothing as sent.
TEST_F(ContractTest, OnlyDatagramsTheKernelTookAreCountedSent) {
  const std::string path = testing::TempDir() + "audiolink_contract_stats.txt";
  std::remove(path.c_str());
  setenv("AUDIOLINK_STATS", path.c_str(), 1);  // no thread of the component runs yet
  BSTR broadcast = Text("255.255.255.255");
  ASSERT_EQ(link_->Open(), S_OK);
  unsetenv("AUDIOLINK_STATS");
  ASSERT_EQ(link_->SetNumber(FreePort()), S_OK);
  ASSERT_EQ(link_->SetTarget(broadcast, FreePort()), S_OK);
  ASSERT_EQ(link_->StartTX(-1), S_OK);
  // The first periodic line comes after a second of TX: enough frames tried.
  std::string line;
  for (int i = 0; i < 100 && line.empty(); ++i) {
    usleep(50000);
    std::ifstream stats(path);
    std::getline(stats, line);
  }
  EXPECT_EQ(link_->Close(), S_OK);
  std::ifstream stats(path);
  int lines = 0;
  while (std::getline(stats, line)) {
    ++lines;
    EXPECT_NE(line.find(" sent=0 "), std::string::npos) << line;
  }
  EXPECT_GE(lines, 2);
  std::remove(path.c_str());
  SysFreeString(broadcast);
}

// A key file named but unusable fails Open with ERROR_INVALID_DATA, and the
// link stays closed (it never runs in the clear instead); a good one opens
// it, and the SDP file then offers SRTP with that key, private to its owner.
TEST_F(ContractTest, OnlyAUsableKeyOpensTheLinkAndTheSdpCarriesIt) {
  const std::string directory = testing::TempDir();
  const std::string key = "AAcOFRwjKjE4P0ZNVFtiaXB3foWMk5qhqK+2vcTL";
  const struct {
    const char* what;
    std::string text;
    mode_t mode;
    HRESULT open;
  } cases[] = {
      {"good", key + "\n", 0600, S_OK},
      {"readable by others", key + "\n", 0644, kBadKey},
      {"malformed", key.substr(2) + "\n", 0600, kBadKey},
      {"the whole SDP attribute", "inline:" + key, 0600, kBadKey},
  };
  const std::string keyPath = directory + "audiolink_contract_key";
  const std::string sdpPath = directory + "audiolink_contract.sdp";
  BSTR target = Text("127.0.0.1:" + std::to_string(FreePort()));
  for (const auto& c : cases) {
    std::remove(keyPath.c_str());
    std::remove(sdpPath.c_str());
    std::ofstream(keyPath) << c.text;
    chmod(keyPath.c_str(), c.mode);
    // No thread of the component runs while the environment changes.
    setenv("AUDIOLINK_SRTP_KEY_FILE", keyPath.c_str(), 1);
    setenv("AUDIOLINK_SDP", sdpPath.c_str(), 1);
    EXPECT_EQ(link_->Open(), c.open) << c.what;
    unsetenv("AUDIOLINK_SRTP_KEY_FILE");
    if (c.open != S_OK) {
      EXPECT_EQ(link_->StartRX(-1), kUnexpected) << c.what;
      EXPECT_EQ(link_->Close(), S_FALSE) << c.what;
      unsetenv("AUDIOLINK_SDP");
      continue;
    }
    EXPECT_EQ(link_->SetNumber(FreePort()), S_OK);
    EXPECT_EQ(link_->SetTarget(target, 0), S_OK);
    EXPECT_EQ(link_->StartTX(-1), S_OK);
    unsetenv("AUDIOLINK_SDP");
    std::ifstream file(sdpPath);
    std::stringstream sdp;
    sdp << file.rdbuf();
    EXPECT_NE(sdp.str().find("RTP/SAVP 111\r\n"), std::string::npos) << sdp.str();
    EXPECT_NE(sdp.str().find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "\r\n"),
              std::string::npos)
        << sdp.str();
    struct stat status {};
    EXPECT_EQ(stat(sdpPath.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(link_->Close(), S_OK);
  }
  // A key file that is not there fails the same way.
  setenv("AUDIOLINK_SRTP_KEY_FILE", (directory + "audiolink_no_such_key").c_str(), 1);
  EXPECT_EQ(link_->Open(), kBadKey);
  unsetenv("AUDIOLINK_SRTP_KEY_FILE");
  EXPECT_EQ(link_->Open(), S_OK);  // unset: in the clear, as before
  EXPECT_EQ(link_->Close(), S_OK);
  std::remove(keyPath.c_str());
  std::remove(sdpPath.c_str());
  SysFreeString(target);
}

TEST_F(ContractTest, OffersOnlyItsInterfaces) {
  void* out = &out;
  EXPECT_EQ(link_->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(link_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(link_));
  EXPECT_EQ(unknown->Release(), 1u);
}

}  // namespace
