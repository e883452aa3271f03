// SRTP with the pre-shared key: the key file's text and checks, protection
// and its refusals, the latching rule, and the SDP file.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "link_state.h"
#include "net/latch.h"
#include "net/rtp.h"
#include "rx_path.h"
#include "security/sdp.h"
#include "security/srtp_key.h"
#include "security/srtp_session.h"

namespace audiolink {
namespace {

// A key text and its bytes (0x00, 0x07, ... 0xCB).
SrtpKey KeyOf(uint8_t seed) {
  SrtpKey key;
  for (size_t i = 0; i < kSrtpKeyBytes; ++i) key.bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return key;
}
const std::string kKeyText = EncodeBase64(KeyOf(0).bytes, kSrtpKeyBytes);

// --- Base64 --------------------------------------------------------------
struct Base64Case {
  const char* text;
  long size;  // -1: refused
  const char* bytes;
};

TEST(Base64, DecodesOnlyStrictText) {
  const Base64Case cases[] = {
      {"", 0, ""},
      {"TWFu", 3, "Man"},
      {"TWE=", 2, "Ma"},
      {"TQ==", 1, "M"},
      {"aGVsbG8gd29ybGQ=", 11, "hello world"},
      {"+/+/", 3, "\xfb\xff\xbf"},
      {"TWF", -1, ""},         // not a whole group
      {"TWFuT", -1, ""},       // nor here
      {"TW=u", -1, ""},        // padding inside
      {"T===", -1, ""},        // three padding characters
      {"====", -1, ""},        // nothing but padding
      {"TQ==TWFu", -1, ""},    // padding before the end
      {"TR==", -1, ""},        // bits set past the data
      {"TWF=", -1, ""},        // the same with one padding character
      {"TW-u", -1, ""},        // the URL-safe alphabet is not this one
      {"TW u", -1, ""},        // white space
      {"TWFu\n", -1, ""},      // a line end too
      {"TW\xc3\xa4", -1, ""},  // bytes outside ASCII
  };
  for (const Base64Case& c : cases) {
    uint8_t out[32];
    const long got = DecodeBase64(c.text, std::strlen(c.text), out, sizeof out);
    EXPECT_EQ(got, c.size) << '"' << c.text << '"';
    if (got >= 0 && got == c.size) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(got)), c.bytes)
          << c.text;
    }
  }
  // Never past capacity.
  uint8_t two[2];
  EXPECT_EQ(DecodeBase64("TWFu", 4, two, sizeof two), -1);
  EXPECT_EQ(DecodeBase64("TWE=", 4, two, sizeof two), 2);
}

TEST(Base64, EncodingDecodesBack) {
  uint8_t bytes[40];
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t size = 0; size <= sizeof bytes; ++size) {
    const std::string text = EncodeBase64(bytes, size);
    uint8_t back[40];
    ASSERT_EQ(DecodeBase64(text.data(), text.size(), back, sizeof back), static_cast<long>(size))
        << text;
    EXPECT_EQ(std::memcmp(back, bytes, size), 0) << text;
  }
  EXPECT_EQ(EncodeBase64(reinterpret_cast<const uint8_t*>("Ma"), 2), "TWE=");
}

// --- The key file --------------------------------------------------------
struct KeyTextCase {
  std::string what;
  std::string text;
  KeyText verdict;
};

// What held key material is wiped when its scope ends, however it ends.
TEST(SrtpKey, WipeOnExitWipesOnEveryWayOut) {
  uint8_t buffer[kSrtpKeyBytes];
  auto fill = [&] { std::memset(buffer, 0xA5, sizeof buffer); };
  auto wiped = [&] {
    for (uint8_t byte : buffer) {
      if (byte != 0) return false;
    }
    return true;
  };
  fill();
  { const WipeOnExit wipe(buffer, sizeof buffer); }
  EXPECT_TRUE(wiped()) << "at the scope's end";
  fill();
  auto early = [&](bool leave) {
    const WipeOnExit wipe(buffer, sizeof buffer);
    if (leave) return 1;
    return 2;
  };
  EXPECT_EQ(early(true), 1);
  EXPECT_TRUE(wiped()) << "at an early return";
  fill();
  try {
    const WipeOnExit wipe(buffer, sizeof buffer);
    throw std::runtime_error("out");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(wiped()) << "when an exception leaves";
}

TEST(SrtpKey, TextIsTheKeyAndTrailingWhiteSpaceOnly) {
  ASSERT_EQ(kKeyText.size(), kSrtpKeyTextChars);
  const KeyTextCase cases[] = {
      {"the key", kKeyText, KeyText::kValid},
      {"a line end", kKeyText + "\n", KeyText::kValid},
      {"CRLF", kKeyText + "\r\n", KeyText::kValid},
      {"spaces and tabs", kKeyText + " \t \n\n", KeyText::kValid},
      {"leading space", " " + kKeyText, KeyText::kNotBase64},
      {"the SDP's prefix", "inline:" + kKeyText, KeyText::kNotBase64},
      {"a lifetime after it", kKeyText + "|2^20", KeyText::kNotBase64},
      {"a second line", kKeyText + "\n" + kKeyText + "\n", KeyText::kNotBase64},
      {"a NUL after it", kKeyText + std::string(1, '\0'), KeyText::kNotBase64},
      {"a character short", kKeyText.substr(0, 39), KeyText::kNotBase64},
      {"a group short", kKeyText.substr(0, 36), KeyText::kWrongLength},
      {"a group more", kKeyText + "AAAA", KeyText::kWrongLength},
      {"32 bytes", EncodeBase64(KeyOf(3).bytes, 30) + EncodeBase64(KeyOf(3).bytes, 2),
       KeyText::kWrongLength},
      {"28 bytes, padded to 40", EncodeBase64(KeyOf(3).bytes, 28), KeyText::kWrongLength},
      {"padding inside", EncodeBase64(KeyOf(1).bytes, 1) + kKeyText.substr(4), KeyText::kNotBase64},
      {"empty", "", KeyText::kWrongLength},
      {"white space only", "\n", KeyText::kWrongLength},
  };
  for (const KeyTextCase& c : cases) {
    SrtpKey key = KeyOf(9);
    EXPECT_EQ(ParseKeyText(c.text.data(), c.text.size(), &key), c.verdict) << c.what;
    if (c.verdict == KeyText::kValid) {
      EXPECT_EQ(std::memcmp(key.bytes, KeyOf(0).bytes, kSrtpKeyBytes), 0) << c.what;
    }
  }
}

TEST(SrtpKey, OnlyARegularFileOnlyItsOwnerMayUse) {
  const struct {
    mode_t mode;
    KeyFile verdict;
  } cases[] = {
      {S_IFREG | 0600, KeyFile::kValid},        {S_IFREG | 0400, KeyFile::kValid},
      {S_IFREG | 0700, KeyFile::kValid},        {S_IFREG | 0640, KeyFile::kOpenToOthers},
      {S_IFREG | 0604, KeyFile::kOpenToOthers}, {S_IFREG | 0620, KeyFile::kOpenToOthers},
      {S_IFREG | 0602, KeyFile::kOpenToOthers}, {S_IFREG | 0610, KeyFile::kOpenToOthers},
      {S_IFREG | 0644, KeyFile::kOpenToOthers}, {S_IFDIR | 0700, KeyFile::kNotRegular},
      {S_IFIFO | 0600, KeyFile::kNotRegular},   {S_IFCHR | 0600, KeyFile::kNotRegular},
      {S_IFSOCK | 0600, KeyFile::kNotRegular},  {S_IFLNK | 0600, KeyFile::kNotRegular},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeKeyFileMode(c.mode), c.verdict) << std::oct << c.mode;
  }
}

class KeyFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/audiolink-key-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + directory_ + "'").c_str()); }
  std::string Write(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = directory_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
    return path;
  }
  std::string directory_;
};

// Real files: a FIFO is refused without blocking (nobody writes to it).
TEST_F(KeyFileTest, ReadsOnlyASafeFileHoldingAKey) {
  const std::string fifo = directory_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = directory_ + "/link";
  ASSERT_EQ(symlink("good", link.c_str()), 0);
  const struct {
    std::string path;
    KeyFile verdict;
  } cases[] = {
      {Write("good", kKeyText + "\n", 0600), KeyFile::kValid},
      {Write("readonly", kKeyText, 0400), KeyFile::kValid},
      {link, KeyFile::kValid},  // what counts is the file it names
      {Write("shared", kKeyText + "\n", 0644), KeyFile::kOpenToOthers},
      {Write("group", kKeyText + "\n", 0660), KeyFile::kOpenToOthers},
      {Write("long", kKeyText + std::string(300, ' '), 0600), KeyFile::kTooLong},
      {Write("bad", kKeyText.substr(1) + "!\n", 0600), KeyFile::kMalformed},
      {Write("empty", "", 0600), KeyFile::kMalformed},
      {fifo, KeyFile::kNotRegular},
      {directory_, KeyFile::kNotRegular},
      {"/dev/null", KeyFile::kNotRegular},
      {directory_ + "/missing", KeyFile::kUnreadable},
      {"", KeyFile::kUnreadable},
  };
  for (const auto& c : cases) {
    SrtpKey key = KeyOf(9);
    EXPECT_EQ(ReadKeyFile(c.path.c_str(), &key), c.verdict) << c.path;
    const bool same = std::memcmp(key.bytes, KeyOf(0).bytes, kSrtpKeyBytes) == 0;
    EXPECT_EQ(same, c.verdict == KeyFile::kValid) << c.path;
  }
}

// --- Protection ----------------------------------------------------------
constexpr uint32_t kSenderSsrc = 0x11223344;
constexpr uint32_t kReceiverSsrc = 0x55667788;

// One end's session over KeyOf(seed), closed at the end of the test.
struct End {
  SrtpSession session;
  End(uint8_t seed, uint32_t ssrc) { EXPECT_TRUE(OpenSrtp(KeyOf(seed), ssrc, &session)); }
  ~End() { CloseSrtp(&session); }
};

using Bytes = std::vector<uint8_t>;

// An RTP packet of the sender's with a 40-byte payload, protected.
Bytes Protected(End* sender, uint16_t sequence, Bytes* clear = nullptr) {
  Bytes packet(kRtpHeaderSize + 40 + kSrtpTrailerRoom);
  WriteRtpHeader(packet.data(), false, kOpusPayloadType, sequence, sequence * 960u, kSenderSsrc);
  for (int i = 0; i < 40; ++i)
    packet[kRtpHeaderSize + static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  if (clear != nullptr) clear->assign(packet.begin(), packet.begin() + kRtpHeaderSize + 40);
  const int size = SrtpProtect(&sender->session, packet.data(), kRtpHeaderSize + 40);
  EXPECT_EQ(size, kRtpHeaderSize + 40 + kSrtpTagBytes);
  packet.resize(static_cast<size_t>(size));
  return packet;
}

Unprotect Take(End* receiver, Bytes packet, Bytes* clear = nullptr) {
  long size = static_cast<long>(packet.size());
  const Unprotect verdict = SrtpUnprotect(&receiver->session, packet.data(), &size);
  if (clear != nullptr && verdict == Unprotect::kPass) {
    clear->assign(packet.begin(), packet.begin() + size);
  }
  return verdict;
}

TEST(SrtpSession, RoundTripHidesThePayloadAndGivesItBack) {
  End sender(0, kSenderSsrc), receiver(0, kReceiverSsrc);
  for (uint16_t sequence : {65534, 65535, 0, 1}) {  // across the wrap
    Bytes clear, back;
    const Bytes wire = Protected(&sender, sequence, &clear);
    EXPECT_NE(Bytes(wire.begin() + kRtpHeaderSize, wire.begin() + kRtpHeaderSize + 40),
              Bytes(clear.begin() + kRtpHeaderSize, clear.end()));
    ASSERT_EQ(Take(&receiver, wire, &back), Unprotect::kPass) << sequence;
    EXPECT_EQ(back, clear);
  }
}

TEST(SrtpSession, RefusesTamperedForeignReplayedAndOwnPackets) {
  End sender(0, kSenderSsrc), receiver(0, kReceiverSsrc), stranger(5, kSenderSsrc);
  const Bytes wire = Protected(&sender, 100);
  // Any bit of header, payload or tag flipped.
  for (size_t at : {size_t{1}, size_t{3}, size_t{7}, size_t{11}, size_t{12}, size_t{40},
                    wire.size() - 10, wire.size() - 1}) {
    Bytes bent = wire;
    bent[at] ^= 0x10;
    EXPECT_EQ(Take(&receiver, bent), Unprotect::kUnauthentic) << "byte " << at;
  }
  Bytes cut(wire.begin(), wire.end() - 1);
  EXPECT_EQ(Take(&receiver, cut), Unprotect::kUnauthentic);
  EXPECT_EQ(Take(&receiver, Bytes(wire.begin(), wire.begin() + 21)), Unprotect::kUnauthentic);
  EXPECT_EQ(Take(&receiver, Bytes(1501, 0x80)), Unprotect::kUnauthentic);
  EXPECT_EQ(Take(&receiver, Protected(&stranger, 100)), Unprotect::kUnauthentic);
  // None of that moved the stream on: the real packet is still new.
  EXPECT_EQ(Take(&receiver, wire), Unprotect::kPass);
  EXPECT_EQ(Take(&receiver, wire), Unprotect::kReplayed);
  // Older than the replay window, never seen: refused too.
  const Bytes old = Protected(&sender, 101);
  for (uint16_t sequence = 102; sequence < 400; ++sequence) Protected(&sender, sequence);
  EXPECT_EQ(Take(&receiver, Protected(&sender, 400)), Unprotect::kPass);
  EXPECT_EQ(Take(&receiver, old), Unprotect::kReplayed);
  // The receiver's own stream, reflected back to it, authenticates but is
  // not the peer's.
  End reflector(0, kReceiverSsrc);
  Bytes own(kRtpHeaderSize + 20 + kSrtpTrailerRoom);
  WriteRtpHeader(own.data(), false, kOpusPayloadType, 7, 7, kReceiverSsrc);
  own.resize(static_cast<size_t>(SrtpProtect(&reflector.session, own.data(), kRtpHeaderSize + 20)));
  EXPECT_EQ(Take(&receiver, own), Unprotect::kOwnSsrc);
}

// --- Latching ------------------------------------------------------------
Address V4(uint32_t host, uint16_t port) {
  Address address{};
  auto* four = reinterpret_cast<sockaddr_in*>(&address.storage);
  four->sin_family = AF_INET;
  four->sin_port = htons(port);
  four->sin_addr.s_addr = htonl(host);
  address.length = sizeof *four;
  return address;
}

TEST(Latch, OnlyAuthenticatedStreamsMoveTx) {
  const Address target = V4(0x7F000001, 5000);
  const struct {
    const char* what;
    Protection protection;
    Address from;
    Latch verdict;
  } cases[] = {
      {"clear, the target", Protection::kClear, target, Latch::kKeep},
      {"clear, another port", Protection::kClear, V4(0x7F000001, 6000), Latch::kKeep},
      {"clear, another host", Protection::kClear, V4(0x7F000002, 5000), Latch::kKeep},
      {"SRTP, the target", Protection::kSrtp, target, Latch::kKeep},
      {"SRTP, the target IPv4-mapped", Protection::kSrtp, AsIpv6(target), Latch::kKeep},
      {"SRTP, another port", Protection::kSrtp, V4(0x7F000001, 6000), Latch::kFollow},
      {"SRTP, another host", Protection::kSrtp, V4(0x7F000002, 5000), Latch::kFollow},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecideLatch(c.protection, c.from, target), c.verdict) << c.what;
  const struct {
    Accept configured;
    Protection protection;
    Accept rule;
  } rules[] = {
      {Accept::kTargetAddressAndPort, Protection::kClear, Accept::kTargetAddressAndPort},
      {Accept::kTargetAddress, Protection::kClear, Accept::kTargetAddress},
      {Accept::kAnyone, Protection::kClear, Accept::kAnyone},
      {Accept::kTargetAddressAndPort, Protection::kSrtp, Accept::kTargetAddress},
      {Accept::kTargetAddress, Protection::kSrtp, Accept::kTargetAddress},
      {Accept::kAnyone, Protection::kSrtp, Accept::kAnyone},
  };
  for (const auto& r : rules) {
    EXPECT_EQ(SourceRule(r.configured, r.protection), r.rule) << static_cast<int>(r.configured);
  }
}

// The network thread's step with the key: a forged packet from the target's
// own port moves nothing, an authenticated one from another port of the
// target's address is played and TX follows it; a stranger's host is not
// taken at all.
TEST(Latch, TakeDatagramFollowsTheAuthenticatedPeer) {
  LinkState link;
  int error = 0;
  ASSERT_EQ(AcquireLinkParts(&link, PartsConfig{.jitter = JitterConfigFor(RxOptions{}),
                                                .frameSamples = FrameSamples(20)}),
            S_OK);
  link.rx.options.accept = SourceRule(Accept::kTargetAddressAndPort, Protection::kSrtp);
  ASSERT_TRUE(OpenSrtp(KeyOf(0), kReceiverSsrc, &link.srtp));
  const Address target = V4(0x7F000001, 5000), nat = V4(0x7F000001, 40000);
  link.target.address = target;
  link.target.valid = true;
  TargetView view;
  RefreshTarget(&link.target, &view);
  End peer(0, kSenderSsrc), forger(7, kSenderSsrc);
  OpusEncoder* encoder = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
  auto packet = [&](End* end, uint16_t sequence) {
    Bytes bytes(kMaxDatagram);
    std::vector<int16_t> pcm(960, 0);
    const int size = opus_encode(encoder, pcm.data(), 960, bytes.data() + kRtpHeaderSize, 1000);
    WriteRtpHeader(bytes.data(), false, kOpusPayloadType, sequence, sequence * 960u, kSenderSsrc);
    bytes.resize(
        static_cast<size_t>(SrtpProtect(&end->session, bytes.data(), kRtpHeaderSize + size)));
    return bytes;
  };
  StreamLock lock;
  auto take = [&](Bytes bytes, const Address& from) {
    TakeDatagram(&link, &lock, bytes.data(), static_cast<long>(bytes.size()), from, view, 0);
    RefreshTarget(&link.target, &view);
  };
  take(packet(&forger, 1), nat);
  EXPECT_FALSE(view.latched);
  EXPECT_EQ(link.stats.unauthentic.load(), 1u);
  // A new stream is believed at its second packet in a row.
  take(packet(&peer, 1), nat);
  EXPECT_FALSE(view.latched);
  take(packet(&peer, 2), nat);
  EXPECT_TRUE(view.latched);
  EXPECT_TRUE(SameAddress(Destination(view), nat, true));
  EXPECT_NE(QueueFront(link.rx.queue.get()), nullptr);
  take(packet(&peer, 3), V4(0x7F000002, 5000));
  EXPECT_EQ(link.stats.stranger.load(), 1u);
  take(packet(&peer, 4), target);
  EXPECT_TRUE(SameAddress(Destination(view), target, true));
  EXPECT_EQ(link.stats.unauthentic.load(), 1u);
  // A new target forgets the latch (as SetTarget does).
  {
    std::lock_guard<std::mutex> hold(link.target.mutex);
    link.target.latched = false;
    link.target.generation.fetch_add(1);
  }
  RefreshTarget(&link.target, &view);
  EXPECT_FALSE(view.latched);
  opus_encoder_destroy(encoder);
  ReleaseLinkParts(&link);
}

// --- SDP -----------------------------------------------------------------
TEST(Sdp, DescribesWhereTheStreamGoes) {
  SdpStream clear;
  clear.destination = V4(0xC0000201, 5004);  // 192.0.2.1
  clear.frameMs = 40;
  clear.ssrc = 305419896;
  EXPECT_EQ(FormatSdp(clear),
            "v=0\r\no=- 305419896 1 IN IP4 192.0.2.1\r\ns=linkctl\r\nc=IN IP4 192.0.2.1\r\n"
            "t=0 0\r\nm=audio 5004 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\n"
            "a=fmtp:111 useinbandfec=1\r\na=ptime:40\r\na=ssrc:305419896\r\n");
  SdpStream keyed = clear;
  keyed.destination = AsIpv6(clear.destination);  // as the socket reports a peer
  keyed.frameMs = 20;
  keyed.keyText = kKeyText;
  EXPECT_EQ(FormatSdp(keyed),
            "v=0\r\no=- 305419896 1 IN IP4 192.0.2.1\r\ns=linkctl\r\nc=IN IP4 192.0.2.1\r\n"
            "t=0 0\r\nm=audio 5004 RTP/SAVP 111\r\na=rtpmap:111 opus/48000/2\r\n"
            "a=fmtp:111 useinbandfec=1\r\na=ptime:20\r\n"
            "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" +
                kKeyText + "\r\na=ssrc:305419896\r\n");
  SdpStream six;
  auto* address = reinterpret_cast<sockaddr_in6*>(&six.destination.storage);
  address->sin6_family = AF_INET6;
  address->sin6_port = htons(6000);
  address->sin6_addr = in6addr_loopback;
  six.destination.length = sizeof *address;
  const std::string text = FormatSdp(six);
  EXPECT_NE(text.find("\r\nc=IN IP6 ::1\r\nt=0 0\r\nm=audio 6000 RTP/AVP 111\r\n"),
            std::string::npos)
      << text;
}

// Written whole and private, over whatever the path was: a FIFO nobody
// reads (no blocking), a link (not written through).
TEST_F(KeyFileTest, SdpFileReplacesWhatWasThere) {
  const std::string plain = directory_ + "/a.sdp";
  const std::string fifo = directory_ + "/fifo.sdp";
  const std::string link = directory_ + "/link.sdp";
  const std::string victim = Write("victim", "keep", 0644);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  for (const std::string& path : {plain, plain, fifo, link}) {
    ASSERT_TRUE(WriteSdpFile(path.c_str(), "v=0\r\n")) << path;
    struct stat status {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode)) << path;
    EXPECT_EQ(status.st_mode & 0777, 0600u) << path;
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "v=0\r\n") << path;
  }
  std::ifstream kept(victim);
  std::string word;
  kept >> word;
  EXPECT_EQ(word, "keep");
  EXPECT_FALSE(WriteSdpFile((directory_ + "/missing/a.sdp").c_str(), "v=0\r\n"));
  EXPECT_FALSE(WriteSdpFile(directory_.c_str(), "v=0\r\n"));  // a directory stays
  // No temporary file is left behind by any of it.
  int entries = 0;
  for (const auto& name : {"a.sdp", "fifo.sdp", "link.sdp", "victim"}) {
    entries += access((directory_ + "/" + name).c_str(), F_OK) == 0;
  }
  EXPECT_EQ(entries, 4);
  EXPECT_EQ(std::system(("test $(ls -A '" + directory_ + "' | wc -l) -eq 4").c_str()), 0);
}

}  // namespace
}  // namespace audiolink
