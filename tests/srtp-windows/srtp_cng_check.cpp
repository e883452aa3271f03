// srtp_cng PACKETS: our SRTP transform (security/srtp_transform.h) on
// Windows' own CNG, proven.
//
// Checks RFC 3711's test vectors (appendix B.2, the AES-CM key stream;
// B.3, key derivation) through CNG; protects the fixed packets of
// tests/support/srtp_fixed_packets.h and writes them to PACKETS (each a
// kind byte, 0 for RTP and 1 for RTCP, a 16-bit little-endian length, then
// the bytes), for the Linux build to compare with libsrtp's; then takes
// them back with a second transform, and checks that every byte of them
// tampered with, each of them again, and each under another key is
// refused; and that 200 more packets cost no allocation.
//
// One thread, no state kept between runs. PACKETS is a Windows path.
// Standard output gets one line of figures; exit status 0 when everything
// held, 1 when anything did not (standard error says what), 2 on a bad
// command line, a file that cannot be written, or a transform that cannot
// be opened.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "security/srtp_cng.h"
#include "security/srtp_transform.h"
#include "tests/support/rfc3711_vectors.h"
#include "tests/support/srtp_fixed_packets.h"

namespace {

using audiolink::SrtpVerdict;
using Bytes = std::vector<uint8_t>;
namespace fixed = audiolink::fixed_srtp;
namespace rfc3711 = audiolink::rfc3711;

constexpr size_t kRoom = audiolink::kSrtcpIndexBytes + audiolink::kSrtpAuthTagBytes;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

Bytes FromHex(const char* hex) {
  Bytes bytes;
  for (size_t at = 0; hex[at] != 0 && hex[at + 1] != 0; at += 2) {
    bytes.push_back(static_cast<uint8_t>(HexDigit(hex[at]) << 4 | HexDigit(hex[at + 1])));
  }
  return bytes;
}

std::string ToHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

struct Tally {
  int passed = 0;
  int total = 0;
  void Count(bool held) {
    passed += held ? 1 : 0;
    ++total;
  }
  bool All() const { return passed == total; }
};

Tally KeystreamBlocks(audiolink::SrtpPrimitives* cng) {
  Tally tally;
  auto cipher = cng->MakeAes(FromHex(rfc3711::kKeystreamKey).data());
  const Bytes iv = FromHex(rfc3711::kKeystreamIv);
  for (const rfc3711::KeystreamBlock& expected : rfc3711::kKeystreamBlocks) {
    Bytes block(audiolink::kAesBlockBytes, 0);
    const bool made =
        cipher && audiolink::ApplySrtpKeystream(cipher.get(), iv.data(), expected.block,
                                                block.data(), block.size());
    const bool held = made && ToHex(block) == expected.hex;
    if (!held) {
      std::fprintf(stderr, "B.2 block %04X: %s, want %s\n", static_cast<unsigned>(expected.block),
                   made ? ToHex(block).c_str() : "CNG failed", expected.hex);
    }
    tally.Count(held);
  }
  return tally;
}

Tally DerivedKeys(audiolink::SrtpPrimitives* cng) {
  Tally tally;
  auto master = cng->MakeAes(FromHex(rfc3711::kMasterKey).data());
  const Bytes salt = FromHex(rfc3711::kMasterSalt);
  for (const rfc3711::DerivedKey& expected : rfc3711::kDerivedKeys) {
    Bytes key(std::strlen(expected.hex) / 2, 0);
    const bool made =
        master && audiolink::DeriveSrtpKey(master.get(), salt.data(),
                                           static_cast<audiolink::SrtpLabel>(expected.label),
                                           key.data(), key.size());
    const bool held = made && ToHex(key) == expected.hex;
    if (!held) {
      std::fprintf(stderr, "B.3 label %d: %s, want %s\n", expected.label,
                   made ? ToHex(key).c_str() : "CNG failed", expected.hex);
    }
    tally.Count(held);
  }
  return tally;
}

SrtpVerdict Protect(audiolink::SrtpTransform* sender, const fixed::Packet& packet, Bytes* out) {
  *out = packet.bytes;
  out->resize(packet.bytes.size() + kRoom);
  size_t size = 0;
  const SrtpVerdict verdict =
      packet.kind == fixed::Kind::kRtp
          ? audiolink::SrtpProtectRtp(sender, out->data(), packet.bytes.size(), out->size(), &size)
          : audiolink::SrtpProtectRtcp(sender, out->data(), packet.bytes.size(), out->size(),
                                       &size);
  out->resize(size);
  return verdict;
}

SrtpVerdict Unprotect(audiolink::SrtpTransform* receiver, fixed::Kind kind, Bytes packet,
                      Bytes* clear) {
  size_t size = packet.size();
  const SrtpVerdict verdict = kind == fixed::Kind::kRtp
                                  ? audiolink::SrtpUnprotectRtp(receiver, packet.data(), &size)
                                  : audiolink::SrtpUnprotectRtcp(receiver, packet.data(), &size);
  packet.resize(verdict == SrtpVerdict::kPass ? size : 0);
  if (clear != nullptr) *clear = packet;
  return verdict;
}

void PutLittleEndian16(Bytes& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

bool WriteFile(const char* path, const Bytes& bytes) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "wb"));
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
      std::fflush(file.get()) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return false;
  }
  return true;
}

// Packets through the transform on CNG with buffers of our own: how many
// times the global allocator was called meanwhile (none is right), or -1
// when a packet did not pass or the count does not work.
long AllocationsFor200Packets(audiolink::SrtpTransform* sender,
                              audiolink::SrtpTransform* receiver) {
  uint8_t rtp[1500] = {0x80, 111, 0, 0, 0, 0, 0, 0, 0x77, 0x66, 0x55, 0x44};
  uint8_t rtcp[200] = {0x80, 200, 0, 6, 0x77, 0x66, 0x55, 0x44};
  const uint64_t before = audiolink::AllocationsSoFar();
  bool passed = true;
  for (int n = 0; n < 100; ++n) {
    rtp[3] = static_cast<uint8_t>(n);
    size_t size = 0;
    passed =
        passed &&
        audiolink::SrtpProtectRtp(sender, rtp, 1000, sizeof rtp, &size) == SrtpVerdict::kPass &&
        audiolink::SrtpUnprotectRtp(receiver, rtp, &size) == SrtpVerdict::kPass &&
        audiolink::SrtpProtectRtcp(sender, rtcp, 28, sizeof rtcp, &size) == SrtpVerdict::kPass &&
        audiolink::SrtpUnprotectRtcp(receiver, rtcp, &size) == SrtpVerdict::kPass;
  }
  const uint64_t after = audiolink::AllocationsSoFar();
  return passed && audiolink::AllocationsAreCounted() ? static_cast<long>(after - before) : -1;
}

bool Open(audiolink::SrtpPrimitives* cng, const uint8_t* key, audiolink::SrtpTransform* transform) {
  const audiolink::SrtpOpen result = audiolink::OpenSrtpTransform(cng, key, transform);
  if (result != audiolink::SrtpOpen::kOpened) {
    std::fprintf(stderr, "cannot open the transform: %s\n", audiolink::SrtpOpenText(result));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: srtp_cng PACKETS\n");
    return 2;
  }
  audiolink::CngPrimitives cng;
  const Tally blocks = KeystreamBlocks(&cng);
  const Tally keys = DerivedKeys(&cng);

  uint8_t key[fixed::kKeyBytes], otherKey[fixed::kKeyBytes];
  fixed::FixedKey(key);
  fixed::FixedKey(otherKey);
  otherKey[3] ^= 0x04;
  audiolink::SrtpTransform sender, receiver, stranger;
  if (!Open(&cng, key, &sender) || !Open(&cng, key, &receiver) ||
      !Open(&cng, otherKey, &stranger)) {
    return 2;
  }

  const std::vector<fixed::Packet> packets = fixed::FixedPackets();
  std::vector<Bytes> wire(packets.size());
  Bytes file;
  Tally protectedOk, takenBack, tampered, replayed, foreign;
  for (size_t n = 0; n < packets.size(); ++n) {
    const SrtpVerdict verdict = Protect(&sender, packets[n], &wire[n]);
    if (verdict != SrtpVerdict::kPass) {
      std::fprintf(stderr, "packet %zu: %s\n", n, audiolink::SrtpVerdictText(verdict));
    }
    protectedOk.Count(verdict == SrtpVerdict::kPass);
    file.push_back(static_cast<uint8_t>(packets[n].kind));
    PutLittleEndian16(file, wire[n].size());
    file.insert(file.end(), wire[n].begin(), wire[n].end());
  }
  if (!WriteFile(argv[1], file)) return 2;

  for (size_t n = 0; n < packets.size(); ++n) {
    const fixed::Kind kind = packets[n].kind;
    // Under another key first, so that nothing of it is taken yet.
    foreign.Count(Unprotect(&stranger, kind, wire[n], nullptr) == SrtpVerdict::kUnauthentic);
    // Every byte tampered with, before the real one is taken.
    for (size_t at = 0; at < wire[n].size(); ++at) {
      Bytes bent = wire[n];
      bent[at] ^= 0x01;
      tampered.Count(Unprotect(&receiver, kind, bent, nullptr) != SrtpVerdict::kPass);
    }
    Bytes clear;
    const SrtpVerdict verdict = Unprotect(&receiver, kind, wire[n], &clear);
    takenBack.Count(verdict == SrtpVerdict::kPass && clear == packets[n].bytes);
    if (verdict != SrtpVerdict::kPass) {
      std::fprintf(stderr, "packet %zu back: %s\n", n, audiolink::SrtpVerdictText(verdict));
    }
  }
  for (size_t n = 0; n < packets.size(); ++n) {
    replayed.Count(Unprotect(&receiver, packets[n].kind, wire[n], nullptr) ==
                   SrtpVerdict::kReplayed);
  }
  const audiolink::SrtpCounters& counters = receiver.counters;
  const bool counted = counters.passed == static_cast<uint64_t>(takenBack.passed) &&
                       counters.replayed + counters.unauthentic + counters.malformed +
                               counters.tooOld + counters.unencrypted ==
                           static_cast<uint64_t>(tampered.total + replayed.total);
  const long allocations = AllocationsFor200Packets(&sender, &receiver);
  if (allocations != 0) std::fprintf(stderr, "200 packets: %ld allocations\n", allocations);
  std::printf(
      "CNG: B.2 %d/%d key stream blocks, B.3 %d/%d keys; %d/%d packets protected, %d/%d taken "
      "back; refused: %d/%d tampered, %d/%d replayed, %d/%d under another key; counted %s; "
      "%ld allocations in 200 more packets\n",
      blocks.passed, blocks.total, keys.passed, keys.total, protectedOk.passed, protectedOk.total,
      takenBack.passed, takenBack.total, tampered.passed, tampered.total, replayed.passed,
      replayed.total, foreign.passed, foreign.total, counted ? "right" : "wrong", allocations);
  const bool held = blocks.All() && keys.All() && protectedOk.All() && takenBack.All() &&
                    tampered.All() && replayed.All() && foreign.All() && counted &&
                    allocations == 0;
  return held ? 0 : 1;
}
