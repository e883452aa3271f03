#include "net/rx_vet.h"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>

#include "net/group.h"

namespace audiolink {
namespace {

uint32_t SsrcAt(const uint8_t* data) {
  return uint32_t{data[8]} << 24 | uint32_t{data[9]} << 16 | uint32_t{data[10]} << 8 | data[11];
}

constexpr int kMostAhead = 32;

int64_t MediaNs(int64_t samples) {
  return samples * 1000000000 / kSampleRate;
}

int64_t Floor(const VetState& state) {
  return state.haveBefore ? std::min(state.floorNow, state.floorBefore) : state.floorNow;
}

int64_t EarlySlackNs(const VetState& state, const RxRules& rules) {
  const auto jitterNs = static_cast<int64_t>(state.jitter * 1e9 / kSampleRate);
  return std::clamp(3 * jitterNs + 2 * MediaNs(rules.frameSamples), kEarlySlackMinNs,
                    kEarlySlackMaxNs);
}

void NoteTransit(VetState* state, int64_t transit, int64_t now) {
  if (now - state->blockStartNs >= kVetBlockNs) {
    state->floorBefore = state->floorNow;
    state->haveBefore = true;
    state->floorNow = transit;
    state->blockStartNs = now;
  } else {
    state->floorNow = std::min(state->floorNow, transit);
  }
}

// Whether a packet of the locked stream fits what time explains.
bool Fits(const VetState& state, const RxRules& rules, const RtpPacket& p, int64_t now) {
  const int ahead = static_cast<int16_t>(static_cast<uint16_t>(p.sequence - state.maxSequence));
  const int64_t moved = static_cast<int32_t>(p.timestamp - state.maxTimestamp);
  const int64_t frame = rules.frameSamples;
  if (ahead < -kMisorder) return false;
  if (ahead > 0) {
    if (ahead >= kMostAhead) return false;
    if (MediaNs(ahead * frame) > now - state.maxArrivalNs + kJumpSlackNs) return false;
    // Each packet is a frame: the timestamp moves on by at least as many.
    if (moved < ahead * frame - frame / 2) return false;
  } else if (moved > ahead * frame + frame / 2) {
    return false;
  }
  const int64_t transit = now - MediaNs(state.maxMedia + moved);
  const int64_t floor = Floor(state);
  return transit >= floor - EarlySlackNs(state, rules) && transit <= floor + kLateSlackNs;
}

void Believe(VetState* state, const RtpPacket& p, int64_t now) {
  const int ahead = static_cast<int16_t>(static_cast<uint16_t>(p.sequence - state->maxSequence));
  const int64_t moved = static_cast<int32_t>(p.timestamp - state->maxTimestamp);
  NoteTransit(state, now - MediaNs(state->maxMedia + moved), now);
  if (ahead > 0) {
    state->maxSequence = p.sequence;
    state->maxTimestamp = p.timestamp;
    state->maxMedia += moved;
    state->maxArrivalNs = now;
  }
  const double transit = static_cast<double>(now - state->lastArrivalNs) * kSampleRate / 1e9 -
                         static_cast<int32_t>(p.timestamp - state->lastTimestamp);
  state->jitter += (std::abs(transit) - state->jitter) / 16;
  state->lastArrivalNs = now;
  state->lastTimestamp = p.timestamp;
  state->lastNs = now;
}

void DropHold(VetState* state) {
  if (!state->candidate.held) return;
  state->candidate = Candidate{};
  ++state->unconfirmed;
}

// Whether p, of the held packet's SSRC, follows it in sequence and time.
bool Follows(const Candidate& held, const RxRules& rules, const RtpPacket& p, int64_t now) {
  const int ahead = static_cast<uint16_t>(p.sequence - held.sequence);
  if (ahead < 1 || ahead > 4) return false;
  const int64_t moved = static_cast<int32_t>(p.timestamp - held.timestamp);
  const int64_t frame = rules.frameSamples;
  if (moved < ahead * frame - frame / 2) return false;
  return MediaNs(moved - ahead * frame - frame / 2) <= now - held.arrivalNs;
}

// p confirms the held packet, or is held in its place.
Verdict ConfirmOrHold(VetState* state, const RxRules& rules, const RtpPacket& p, int64_t now) {
  const Candidate held = state->candidate;
  if (held.held && held.ssrc == p.ssrc && Follows(held, rules, p, now)) {
    const int64_t moved = static_cast<int32_t>(p.timestamp - held.timestamp);
    const int64_t heldTransit = held.arrivalNs - MediaNs(held.timestamp);
    const uint64_t unconfirmed = state->unconfirmed;
    *state = VetState{};
    state->unconfirmed = unconfirmed;
    state->phase = StreamPhase::kLocked;
    state->ssrc = p.ssrc;
    state->maxSequence = p.sequence;
    state->maxTimestamp = p.timestamp;
    state->maxMedia = int64_t{held.timestamp} + moved;
    state->maxArrivalNs = now;
    state->floorNow = std::min(heldTransit, now - MediaNs(state->maxMedia));
    state->blockStartNs = now;
    state->lastArrivalNs = now;
    state->lastTimestamp = p.timestamp;
    state->lastNs = now;
    return Verdict::kNewStream;
  }
  DropHold(state);
  state->candidate = {true, p.ssrc, p.sequence, p.timestamp, now};
  return Verdict::kHeld;
}

}  // namespace

bool AddressAccepted(Accept accept, const Address* target, const Address& from, const Address& to) {
  if (target != nullptr && IsGroup(*target)) {
    return to.length != 0 && SameAddress(to, *target, false);
  }
  if (accept == Accept::kAnyone) return true;
  if (target == nullptr) return false;
  return SameAddress(from, *target, accept == Accept::kTargetAddressAndPort);
}

Vetting VetDatagram(VetState* state, const RxRules& rules, const Arrival& arrival) {
  Vetting out{};
  if (!AddressAccepted(rules.accept, arrival.target, arrival.from, arrival.to)) {
    out.verdict = Verdict::kStranger;
    return out;
  }
  if (rules.ownSsrc && arrival.data != nullptr &&
      arrival.size >= static_cast<size_t>(kRtpHeaderSize) && arrival.data[0] >> 6 == 2 &&
      SsrcAt(arrival.data) == *rules.ownSsrc) {
    out.verdict = Verdict::kOwn;
    return out;
  }
  if (arrival.auth == Auth::kForged || arrival.auth == Auth::kReplayed) {
    out.verdict = arrival.auth == Auth::kForged ? Verdict::kUnauthentic : Verdict::kReplayed;
    return out;
  }
  RtpPacket& p = out.packet;
  if (arrival.data == nullptr || arrival.size > static_cast<size_t>(kMaxDatagram) ||
      !ParseRtp(arrival.data, arrival.size, &p) || p.payloadType != kOpusPayloadType ||
      opus_packet_get_nb_samples(p.payload, static_cast<opus_int32>(p.payloadSize), kSampleRate) !=
          rules.frameSamples) {
    out.verdict = Verdict::kJunk;
    return out;
  }
  const int64_t now = arrival.nowNs;
  if (state->candidate.held && now - state->candidate.arrivalNs > kConfirmNs) DropHold(state);
  if (state->phase != StreamPhase::kNone && p.ssrc == state->ssrc) {
    if (!Fits(*state, rules, p, now)) {
      out.verdict = ConfirmOrHold(state, rules, p, now);
      return out;
    }
    // The stream has reached a jump held in its own SSRC: it was not one.
    const Candidate& held = state->candidate;
    if (held.held && held.ssrc == p.ssrc &&
        static_cast<int16_t>(static_cast<uint16_t>(p.sequence - held.sequence)) >= 0) {
      DropHold(state);
    }
    // The stream goes on past its BYE: it was not its own.
    const bool onward =
        static_cast<int16_t>(static_cast<uint16_t>(p.sequence - state->maxSequence)) > 0;
    if (onward) state->phase = StreamPhase::kLocked;
    Believe(state, p, now);
    out.verdict = Verdict::kStream;
    return out;
  }
  if (state->phase == StreamPhase::kLocked && now - state->lastNs <= rules.relockNs) {
    out.verdict = Verdict::kForeign;
    return out;
  }
  out.verdict = ConfirmOrHold(state, rules, p, now);
  return out;
}

bool VetStreamEnded(VetState* state, uint32_t ssrc) {
  if (state->phase != StreamPhase::kLocked || state->ssrc != ssrc) return false;
  state->phase = StreamPhase::kEnded;
  return true;
}

}  // namespace audiolink
