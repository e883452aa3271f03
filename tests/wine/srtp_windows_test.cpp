// Our SRTP transform on Windows' own CNG (tests/srtp-windows/), proven
// under Wine: srtp_cng.exe checks RFC 3711's test vectors through CNG,
// protects a fixed sequence of RTP packets and RTCP compounds, takes them
// back and refuses them tampered, replayed and under another key. Then the
// packets it made are checked here against Debian's libsrtp 2, with the
// Linux link's policy: libsrtp, given the same key and packets, must make
// the very same bytes (SRTP is deterministic given key, SSRC, sequence
// number and ROC), and must take every one of them back to the clear.
#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "case_runner.h"
#include "child_process.h"
#include "tests/support/srtp_fixed_packets.h"
#include "wine_machine.h"

namespace {

namespace fixed = audiolink::fixed_srtp;
using Bytes = std::vector<uint8_t>;
constexpr int kRunTimeoutMs = 120000;

struct SrtpDeleter {
  void operator()(srtp_ctx_t* context) const { srtp_dealloc(context); }
};
using SrtpPtr = std::unique_ptr<srtp_ctx_t, SrtpDeleter>;

// A libsrtp context as the Linux link makes it (srtp_session.cpp).
SrtpPtr Libsrtp(srtp_ssrc_type_t direction) {
  static const bool initialized = srtp_init() == srtp_err_status_ok;
  EXPECT_TRUE(initialized);
  uint8_t key[fixed::kKeyBytes];
  fixed::FixedKey(key);
  srtp_policy_t policy{};
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  policy.ssrc.type = direction;
  policy.key = key;
  policy.window_size = 128;
  policy.allow_repeat_tx = 0;
  srtp_t context = nullptr;
  EXPECT_EQ(srtp_create(&context, &policy), srtp_err_status_ok);
  return SrtpPtr(context);
}

struct WirePacket {
  fixed::Kind kind;
  Bytes bytes;
};

// The packets file: a kind byte, a 16-bit little-endian length, the bytes.
// Empty when the file is cut short anywhere or names another kind.
std::vector<WirePacket> ReadPackets(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<WirePacket> packets;
  size_t at = 0;
  while (at + 3 <= bytes.size()) {
    const uint8_t kind = bytes[at];
    const size_t size = bytes[at + 1] | static_cast<size_t>(bytes[at + 2]) << 8;
    at += 3;
    if (kind > 1 || at + size > bytes.size()) return {};
    packets.push_back({static_cast<fixed::Kind>(kind),
                       Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + size))});
    at += size;
  }
  if (at != bytes.size()) return {};
  return packets;
}

ChildResult RunSrtpCng(const std::string& packetsPath) {
  std::vector<std::string> environment = WineEnvironment("unregistered");
  ChildProcess program({WINE_ENV, WINE_PROGRAM, SRTP_CNG_EXE, WindowsPath(packetsPath)},
                       environment);
  return program.Finish("", kRunTimeoutMs);
}

TEST(SrtpWindows, CngPacketsAreLibsrtpsToTheByteAndLibsrtpTakesThemBack) {
  ASSERT_TRUE(std::filesystem::exists(SRTP_CNG_EXE)) << SRTP_CNG_EXE << " is missing";
  if (!MachineRuns32BitCode()) GTEST_SKIP() << kNo32BitCode;

  const std::string packetsPath = MakeScratchDirectory() + "/packets";
  const ChildResult run = RunSrtpCng(packetsPath);
  ASSERT_FALSE(run.timedOut);
  // Its own checks under Wine: the vectors, the round trip, the refusals.
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  SCOPED_TRACE(run.out);

  const std::vector<fixed::Packet> clear = fixed::FixedPackets();
  const std::vector<WirePacket> windows = ReadPackets(packetsPath);
  ASSERT_EQ(windows.size(), clear.size());
  SrtpPtr sender = Libsrtp(ssrc_any_outbound), receiver = Libsrtp(ssrc_any_inbound);
  for (size_t n = 0; n < clear.size(); ++n) {
    const bool rtp = clear[n].kind == fixed::Kind::kRtp;
    ASSERT_EQ(windows[n].kind, clear[n].kind) << "packet " << n;
    Bytes libsrtps = clear[n].bytes;
    libsrtps.resize(libsrtps.size() + SRTP_MAX_TRAILER_LEN);
    int length = static_cast<int>(clear[n].bytes.size());
    ASSERT_EQ(rtp ? srtp_protect(sender.get(), libsrtps.data(), &length)
                  : srtp_protect_rtcp(sender.get(), libsrtps.data(), &length),
              srtp_err_status_ok)
        << "packet " << n;
    libsrtps.resize(static_cast<size_t>(length));
    EXPECT_EQ(windows[n].bytes, libsrtps)
        << "packet " << n << " (" << (rtp ? "RTP" : "RTCP") << ") differs from libsrtp's";

    Bytes taken = windows[n].bytes;
    length = static_cast<int>(taken.size());
    ASSERT_EQ(rtp ? srtp_unprotect(receiver.get(), taken.data(), &length)
                  : srtp_unprotect_rtcp(receiver.get(), taken.data(), &length),
              srtp_err_status_ok)
        << "libsrtp refused packet " << n;
    taken.resize(static_cast<size_t>(length));
    EXPECT_EQ(taken, clear[n].bytes) << "packet " << n;
  }
}

}  // namespace
