#include "security/srtp_transform.h"

#include <cstring>

namespace audiolink {
namespace {

constexpr size_t kRtpFixedHeader = 12;
constexpr size_t kRtcpFixedHeader = 8;  // the first header and the sender's SSRC
constexpr uint32_t kEncryptedBit = 0x80000000u;
constexpr uint32_t kMaxKeystreamBlocks = 1u << 16;

uint32_t WordAt(const uint8_t* data) {
  return uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
}

void PutWord(uint8_t* data, uint32_t value) {
  data[0] = static_cast<uint8_t>(value >> 24);
  data[1] = static_cast<uint8_t>(value >> 16);
  data[2] = static_cast<uint8_t>(value >> 8);
  data[3] = static_cast<uint8_t>(value);
}

// A block that held key material (an IV holds the session salt), wiped
// however its scope ends.
struct WipedBlock {
  uint8_t bytes[kAesBlockBytes] = {};
  WipedBlock() = default;
  WipedBlock(const WipedBlock&) = delete;
  WipedBlock& operator=(const WipedBlock&) = delete;
  ~WipedBlock() { WipeSrtpBytes(bytes, sizeof bytes); }
};

// The key stream's IV (RFC 3711 4.1.1): the session salt, the SSRC XORed
// in at bytes 4-7 and the 48-bit index at bytes 8-13; the last two bytes
// count blocks.
void MakeIv(const uint8_t* salt, uint32_t ssrc, uint64_t index, uint8_t* iv) {
  std::memcpy(iv, salt, kSrtpSessionSaltBytes);
  iv[14] = iv[15] = 0;
  for (int i = 0; i < 4; ++i) iv[4 + i] ^= static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  for (int i = 0; i < 6; ++i) iv[8 + i] ^= static_cast<uint8_t>(index >> (40 - 8 * i));
}

// Whether the first size bytes of a and b are equal, in a time that does
// not depend on where they differ.
bool SameTag(const uint8_t* a, const uint8_t* b, size_t size) {
  uint8_t difference = 0;
  for (size_t i = 0; i < size; ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

// Where an RTP packet's payload starts (past the CSRCs and the header
// extension), or 0 when its header does not fit in size bytes.
size_t RtpPayloadStart(const uint8_t* packet, size_t size) {
  if (size < kRtpFixedHeader) return 0;
  size_t start = kRtpFixedHeader + 4 * size_t{static_cast<uint8_t>(packet[0] & 0x0F)};
  if (size < start) return 0;
  if ((packet[0] & 0x10) != 0) {
    if (size < start + 4) return 0;
    start += 4 + 4 * size_t{static_cast<uint16_t>(packet[start + 2] << 8 | packet[start + 3])};
    if (size < start) return 0;
  }
  return start;
}

SrtpStream* FindStream(SrtpTransform* transform, uint32_t ssrc) {
  for (SrtpStream& stream : transform->streams) {
    if (stream.slot == SrtpStreamSlot::kTaken && stream.ssrc == ssrc) return &stream;
  }
  return nullptr;
}

SrtpStream* FreeStream(SrtpTransform* transform) {
  for (SrtpStream& stream : transform->streams) {
    if (stream.slot == SrtpStreamSlot::kFree) return &stream;
  }
  return nullptr;
}

SrtpStream* TakeStream(SrtpStream* slot, uint32_t ssrc) {
  *slot = SrtpStream{};
  slot->slot = SrtpStreamSlot::kTaken;
  slot->ssrc = ssrc;
  return slot;
}

// The stream of ssrc, made when new; null when every slot is taken.
SrtpStream* StreamFor(SrtpTransform* transform, uint32_t ssrc) {
  if (SrtpStream* stream = FindStream(transform, ssrc)) return stream;
  SrtpStream* slot = FreeStream(transform);
  return slot == nullptr ? nullptr : TakeStream(slot, ssrc);
}

SrtpVerdict ReplayVerdict(ReplayCheck check) {
  switch (check) {
    case ReplayCheck::kNew:
      return SrtpVerdict::kPass;
    case ReplayCheck::kSeen:
      return SrtpVerdict::kReplayed;
    case ReplayCheck::kTooOld:
      return SrtpVerdict::kTooOld;
  }
  return SrtpVerdict::kMalformed;
}

SrtpVerdict CountUnprotect(SrtpTransform* transform, SrtpVerdict verdict) {
  SrtpCounters& counters = transform->counters;
  switch (verdict) {
    case SrtpVerdict::kPass:
      ++counters.passed;
      break;
    case SrtpVerdict::kReplayed:
      ++counters.replayed;
      break;
    case SrtpVerdict::kTooOld:
      ++counters.tooOld;
      break;
    case SrtpVerdict::kUnauthentic:
      ++counters.unauthentic;
      break;
    case SrtpVerdict::kCryptoFailed:
      ++counters.cryptoFailed;
      break;
    case SrtpVerdict::kNoStream:
      ++counters.noStream;
      break;
    case SrtpVerdict::kUnencrypted:
      ++counters.unencrypted;
      break;
    default:
      ++counters.malformed;
      break;
  }
  return verdict;
}

SrtpVerdict CountProtect(SrtpTransform* transform, SrtpVerdict verdict) {
  if (verdict != SrtpVerdict::kPass) ++transform->counters.protectRefused;
  return verdict;
}

// The 80-bit tag of the parts, into tag.
bool Tag(SrtpHmac* auth, const SrtpBytes* parts, size_t count, uint8_t* tag) {
  uint8_t full[kSha1Bytes];
  const bool signedOk = auth->Sign(parts, count, full);
  std::memcpy(tag, full, kSrtpAuthTagBytes);
  WipeSrtpBytes(full, sizeof full);
  return signedOk;
}

SrtpVerdict UnprotectRtp(SrtpTransform* transform, uint8_t* data, size_t* size) {
  if (transform->state != SrtpTransformState::kOpen) return SrtpVerdict::kClosed;
  const size_t length = *size;
  if (length > kSrtpMaxPacketBytes) return SrtpVerdict::kMalformed;
  const size_t start = RtpPayloadStart(data, length);
  if (start == 0) return SrtpVerdict::kMalformed;
  const uint32_t ssrc = WordAt(data + 8);
  const uint16_t sequence = static_cast<uint16_t>(data[2] << 8 | data[3]);
  // A stream not seen yet is judged from a fresh state, as libsrtp judges
  // it from its template; it is made only once the packet proves authentic.
  SrtpStream* stream = FindStream(transform, ssrc);
  const RtpReplay fresh;
  const RtpReplay& replay = stream != nullptr ? stream->rtp : fresh;
  const RtpIndexGuess guess = GuessRtpIndex(replay, sequence);
  const SrtpVerdict seen = ReplayVerdict(CheckRtpReplay(replay, guess.delta));
  if (seen != SrtpVerdict::kPass) return seen;
  // Past 2^48 packets (never, at 50 a second) a stream takes nothing more.
  if (guess.index > kSrtpMaxIndex) return SrtpVerdict::kExhausted;
  // libsrtp checks this after the replay window, so a short packet of a
  // sequence number seen is a replay to it too.
  if (length < start + kSrtpAuthTagBytes) return SrtpVerdict::kMalformed;
  const size_t body = length - kSrtpAuthTagBytes;
  uint8_t roc[4];
  PutWord(roc, static_cast<uint32_t>(guess.index >> 16));
  const SrtpBytes parts[] = {{data, body}, {roc, sizeof roc}};
  uint8_t tag[kSrtpAuthTagBytes];
  if (!Tag(transform->rtpAuth.get(), parts, 2, tag)) return SrtpVerdict::kCryptoFailed;
  if (!SameTag(tag, data + body, kSrtpAuthTagBytes)) return SrtpVerdict::kUnauthentic;
  if (stream == nullptr) {
    SrtpStream* slot = FreeStream(transform);
    if (slot == nullptr) return SrtpVerdict::kNoStream;
    stream = TakeStream(slot, ssrc);
  }
  WipedBlock iv;
  MakeIv(transform->rtpSalt, ssrc, guess.index, iv.bytes);
  if (!ApplySrtpKeystream(transform->rtpCipher.get(), iv.bytes, 0, data + start, body - start)) {
    return SrtpVerdict::kCryptoFailed;
  }
  AcceptRtpIndex(&stream->rtp, guess.delta);
  *size = body;
  return SrtpVerdict::kPass;
}

SrtpVerdict ProtectRtp(SrtpTransform* transform, uint8_t* packet, size_t size, size_t capacity,
                       size_t* protectedSize) {
  if (transform->state != SrtpTransformState::kOpen) return SrtpVerdict::kClosed;
  if (size > kSrtpMaxPacketBytes - kSrtpAuthTagBytes) return SrtpVerdict::kMalformed;
  const size_t start = RtpPayloadStart(packet, size);
  if (start == 0) return SrtpVerdict::kMalformed;
  if (capacity < size + kSrtpAuthTagBytes) return SrtpVerdict::kNoSpace;
  SrtpStream* stream = StreamFor(transform, WordAt(packet + 8));
  if (stream == nullptr) return SrtpVerdict::kNoStream;
  const uint16_t sequence = static_cast<uint16_t>(packet[2] << 8 | packet[3]);
  // As libsrtp: a sequence number already sent is refused, never a key
  // stream used twice.
  const RtpIndexGuess guess = GuessRtpIndex(stream->rtp, sequence);
  const SrtpVerdict seen = ReplayVerdict(CheckRtpReplay(stream->rtp, guess.delta));
  if (seen != SrtpVerdict::kPass) return seen;
  if (guess.index > kSrtpMaxIndex) return SrtpVerdict::kExhausted;
  WipedBlock iv;
  MakeIv(transform->rtpSalt, stream->ssrc, guess.index, iv.bytes);
  if (!ApplySrtpKeystream(transform->rtpCipher.get(), iv.bytes, 0, packet + start, size - start)) {
    return SrtpVerdict::kCryptoFailed;
  }
  AcceptRtpIndex(&stream->rtp, guess.delta);
  uint8_t roc[4];
  PutWord(roc, static_cast<uint32_t>(guess.index >> 16));
  const SrtpBytes parts[] = {{packet, size}, {roc, sizeof roc}};
  if (!Tag(transform->rtpAuth.get(), parts, 2, packet + size)) return SrtpVerdict::kCryptoFailed;
  *protectedSize = size + kSrtpAuthTagBytes;
  return SrtpVerdict::kPass;
}

SrtpVerdict UnprotectRtcp(SrtpTransform* transform, uint8_t* data, size_t* size) {
  if (transform->state != SrtpTransformState::kOpen) return SrtpVerdict::kClosed;
  const size_t length = *size;
  if (length > kSrtpMaxPacketBytes ||
      length < kRtcpFixedHeader + kSrtcpIndexBytes + kSrtpAuthTagBytes) {
    return SrtpVerdict::kMalformed;
  }
  const uint32_t ssrc = WordAt(data + 4);
  const size_t body = length - kSrtpAuthTagBytes;
  const size_t clearEnd = body - kSrtcpIndexBytes;
  const uint32_t trailer = WordAt(data + clearEnd);
  const uint32_t index = trailer & kSrtcpMaxIndex;
  // The profile encrypts every compound: one in the clear (the E bit
  // clear) is refused before anything else, as libsrtp refuses it.
  if ((trailer & kEncryptedBit) == 0) return SrtpVerdict::kUnencrypted;
  SrtpStream* stream = FindStream(transform, ssrc);
  const RtcpReplay fresh;
  const SrtpVerdict seen =
      ReplayVerdict(CheckRtcpReplay(stream != nullptr ? stream->rtcp : fresh, index));
  if (seen != SrtpVerdict::kPass) return seen;
  const SrtpBytes parts[] = {{data, body}};
  uint8_t tag[kSrtpAuthTagBytes];
  if (!Tag(transform->rtcpAuth.get(), parts, 1, tag)) return SrtpVerdict::kCryptoFailed;
  if (!SameTag(tag, data + body, kSrtpAuthTagBytes)) return SrtpVerdict::kUnauthentic;
  if (stream == nullptr) {
    SrtpStream* slot = FreeStream(transform);
    if (slot == nullptr) return SrtpVerdict::kNoStream;
    stream = TakeStream(slot, ssrc);
  }
  WipedBlock iv;
  MakeIv(transform->rtcpSalt, ssrc, index, iv.bytes);
  if (!ApplySrtpKeystream(transform->rtcpCipher.get(), iv.bytes, 0, data + kRtcpFixedHeader,
                          clearEnd - kRtcpFixedHeader)) {
    return SrtpVerdict::kCryptoFailed;
  }
  AcceptRtcpIndex(&stream->rtcp, index);
  *size = clearEnd;
  return SrtpVerdict::kPass;
}

SrtpVerdict ProtectRtcp(SrtpTransform* transform, uint8_t* packet, size_t size, size_t capacity,
                        size_t* protectedSize) {
  constexpr size_t kAdded = kSrtcpIndexBytes + kSrtpAuthTagBytes;
  if (transform->state != SrtpTransformState::kOpen) return SrtpVerdict::kClosed;
  if (size < kRtcpFixedHeader || size > kSrtpMaxPacketBytes - kAdded) {
    return SrtpVerdict::kMalformed;
  }
  if (capacity < size + kAdded) return SrtpVerdict::kNoSpace;
  SrtpStream* stream = StreamFor(transform, WordAt(packet + 4));
  if (stream == nullptr) return SrtpVerdict::kNoStream;
  if (stream->rtcpSent >= kSrtcpMaxIndex) return SrtpVerdict::kExhausted;
  const uint32_t index = ++stream->rtcpSent;
  WipedBlock iv;
  MakeIv(transform->rtcpSalt, stream->ssrc, index, iv.bytes);
  if (!ApplySrtpKeystream(transform->rtcpCipher.get(), iv.bytes, 0, packet + kRtcpFixedHeader,
                          size - kRtcpFixedHeader)) {
    return SrtpVerdict::kCryptoFailed;
  }
  PutWord(packet + size, kEncryptedBit | index);
  const SrtpBytes parts[] = {{packet, size + kSrtcpIndexBytes}};
  if (!Tag(transform->rtcpAuth.get(), parts, 1, packet + size + kSrtcpIndexBytes)) {
    return SrtpVerdict::kCryptoFailed;
  }
  *protectedSize = size + kAdded;
  return SrtpVerdict::kPass;
}

SrtpOpen MakeKeys(SrtpPrimitives* primitives, const uint8_t* masterKey, SrtpTransform* transform) {
  const uint8_t* masterSalt = masterKey + kSrtpMasterKeyBytes;
  std::unique_ptr<SrtpAes> master = primitives->MakeAes(masterKey);
  if (!master) return SrtpOpen::kMasterKeyRefused;
  uint8_t rtpKey[kAes128KeyBytes], rtcpKey[kAes128KeyBytes];
  uint8_t rtpAuth[kSrtpAuthKeyBytes], rtcpAuth[kSrtpAuthKeyBytes];
  const bool derived =
      DeriveSrtpKey(master.get(), masterSalt, SrtpLabel::kRtpCipher, rtpKey, sizeof rtpKey) &&
      DeriveSrtpKey(master.get(), masterSalt, SrtpLabel::kRtpAuth, rtpAuth, sizeof rtpAuth) &&
      DeriveSrtpKey(master.get(), masterSalt, SrtpLabel::kRtpSalt, transform->rtpSalt,
                    kSrtpSessionSaltBytes) &&
      DeriveSrtpKey(master.get(), masterSalt, SrtpLabel::kRtcpCipher, rtcpKey, sizeof rtcpKey) &&
      DeriveSrtpKey(master.get(), masterSalt, SrtpLabel::kRtcpAuth, rtcpAuth, sizeof rtcpAuth) &&
      DeriveSrtpKey(master.get(), masterSalt, SrtpLabel::kRtcpSalt, transform->rtcpSalt,
                    kSrtpSessionSaltBytes);
  master.reset();
  SrtpOpen result = SrtpOpen::kDerivationFailed;
  if (derived) {
    transform->rtpCipher = primitives->MakeAes(rtpKey);
    transform->rtcpCipher = primitives->MakeAes(rtcpKey);
    transform->rtpAuth = primitives->MakeHmac(rtpAuth, sizeof rtpAuth);
    transform->rtcpAuth = primitives->MakeHmac(rtcpAuth, sizeof rtcpAuth);
    const bool made =
        transform->rtpCipher && transform->rtcpCipher && transform->rtpAuth && transform->rtcpAuth;
    result = made ? SrtpOpen::kOpened : SrtpOpen::kSessionKeyRefused;
  }
  WipeSrtpBytes(rtpKey, sizeof rtpKey);
  WipeSrtpBytes(rtcpKey, sizeof rtcpKey);
  WipeSrtpBytes(rtpAuth, sizeof rtpAuth);
  WipeSrtpBytes(rtcpAuth, sizeof rtcpAuth);
  return result;
}

}  // namespace

SrtpTransform::~SrtpTransform() {
  CloseSrtpTransform(this);
}

const char* SrtpVerdictText(SrtpVerdict verdict) {
  switch (verdict) {
    case SrtpVerdict::kPass:
      return "passed";
    case SrtpVerdict::kReplayed:
      return "a replay";
    case SrtpVerdict::kTooOld:
      return "older than the replay window";
    case SrtpVerdict::kUnauthentic:
      return "not authentic";
    case SrtpVerdict::kMalformed:
      return "malformed";
    case SrtpVerdict::kUnencrypted:
      return "SRTCP in the clear";
    case SrtpVerdict::kNoStream:
      return "a new SSRC with every stream taken";
    case SrtpVerdict::kNoSpace:
      return "no room for the tag";
    case SrtpVerdict::kExhausted:
      return "the stream's index space is used up";
    case SrtpVerdict::kCryptoFailed:
      return "the crypto library failed";
    case SrtpVerdict::kClosed:
      return "SRTP is not open";
  }
  return "?";
}

const char* SrtpOpenText(SrtpOpen result) {
  switch (result) {
    case SrtpOpen::kOpened:
      return "opened";
    case SrtpOpen::kMasterKeyRefused:
      return "the crypto library refused the master key";
    case SrtpOpen::kDerivationFailed:
      return "the crypto library failed deriving the session keys";
    case SrtpOpen::kSessionKeyRefused:
      return "the crypto library refused a session key";
  }
  return "?";
}

SrtpOpen OpenSrtpTransform(SrtpPrimitives* primitives, const uint8_t* masterKey,
                           SrtpTransform* transform) {
  CloseSrtpTransform(transform);
  const SrtpOpen result = MakeKeys(primitives, masterKey, transform);
  if (result != SrtpOpen::kOpened) {
    CloseSrtpTransform(transform);
    return result;
  }
  transform->state = SrtpTransformState::kOpen;
  return result;
}

void CloseSrtpTransform(SrtpTransform* transform) {
  transform->state = SrtpTransformState::kClosed;
  transform->rtpCipher.reset();
  transform->rtcpCipher.reset();
  transform->rtpAuth.reset();
  transform->rtcpAuth.reset();
  WipeSrtpBytes(transform->rtpSalt, sizeof transform->rtpSalt);
  WipeSrtpBytes(transform->rtcpSalt, sizeof transform->rtcpSalt);
  for (SrtpStream& stream : transform->streams) stream = SrtpStream{};
  transform->counters = SrtpCounters{};
}

SrtpVerdict SrtpProtectRtp(SrtpTransform* transform, uint8_t* packet, size_t size, size_t capacity,
                           size_t* protectedSize) {
  return CountProtect(transform, ProtectRtp(transform, packet, size, capacity, protectedSize));
}

SrtpVerdict SrtpUnprotectRtp(SrtpTransform* transform, uint8_t* data, size_t* size) {
  return CountUnprotect(transform, UnprotectRtp(transform, data, size));
}

SrtpVerdict SrtpProtectRtcp(SrtpTransform* transform, uint8_t* packet, size_t size, size_t capacity,
                            size_t* protectedSize) {
  return CountProtect(transform, ProtectRtcp(transform, packet, size, capacity, protectedSize));
}

SrtpVerdict SrtpUnprotectRtcp(SrtpTransform* transform, uint8_t* data, size_t* size) {
  return CountUnprotect(transform, UnprotectRtcp(transform, data, size));
}

bool ApplySrtpKeystream(SrtpAes* cipher, const uint8_t* iv, uint32_t firstBlock, uint8_t* data,
                        size_t size) {
  const size_t blocks = (size + kAesBlockBytes - 1) / kAesBlockBytes;
  if (firstBlock > kMaxKeystreamBlocks || blocks > kMaxKeystreamBlocks - firstBlock) return false;
  WipedBlock counter, stream;
  std::memcpy(counter.bytes, iv, kAesBlockBytes);
  bool ok = true;
  for (size_t block = 0; block < blocks && ok; ++block) {
    const uint32_t number = firstBlock + static_cast<uint32_t>(block);
    counter.bytes[14] = static_cast<uint8_t>(iv[14] ^ (number >> 8));
    counter.bytes[15] = static_cast<uint8_t>(iv[15] ^ number);
    ok = cipher->EncryptBlock(counter.bytes, stream.bytes);
    const size_t at = block * kAesBlockBytes;
    const size_t count = size - at < kAesBlockBytes ? size - at : kAesBlockBytes;
    for (size_t i = 0; i < count && ok; ++i) data[at + i] ^= stream.bytes[i];
  }
  return ok;
}

bool DeriveSrtpKey(SrtpAes* master, const uint8_t* masterSalt, SrtpLabel label, uint8_t* out,
                   size_t size) {
  // x = the label at byte 7 (the key id's first byte, the 48-bit index
  // being 0 with a derivation rate of 0) XOR the master salt; the IV is x
  // times 2^16.
  WipedBlock iv;
  std::memcpy(iv.bytes, masterSalt, kSrtpMasterSaltBytes);
  iv.bytes[7] ^= static_cast<uint8_t>(label);
  std::memset(out, 0, size);
  return ApplySrtpKeystream(master, iv.bytes, 0, out, size);
}

void WipeSrtpBytes(void* data, size_t size) {
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

}  // namespace audiolink
