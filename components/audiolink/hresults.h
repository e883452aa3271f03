// The failure codes the component returns besides those of platform/com.h.
//
// Success codes: S_OK when the call did what it was asked, S_FALSE when there
// was nothing to do (already running, already stopped) or a value was
// clamped or replaced by its default. Failures leave the state unchanged.
#pragma once

#include "platform/com.h"

namespace audiolink {

// Start before Open, or the like: the object is not in a state for the call.
constexpr HRESULT kNotOpen = static_cast<HRESULT>(0x8000FFFFu);  // E_UNEXPECTED
// StartTX without a target.
constexpr HRESULT kNoTarget = static_cast<HRESULT>(0x8007139Fu);  // ERROR_INVALID_STATE
// The audio device could not be opened.
constexpr HRESULT kDeviceUnavailable = static_cast<HRESULT>(0x80070037u);  // ERROR_DEV_NOT_EXIST
// The RX port is taken by another socket.
constexpr HRESULT kPortInUse = static_cast<HRESULT>(0x80072740u);  // WSAEADDRINUSE
// The target is of an address family the link's socket cannot send to
// (IPv6 on a machine without it, or IPv4 on an IPv6-only socket).
constexpr HRESULT kFamilyUnsupported = static_cast<HRESULT>(0x8007273Fu);  // WSAEAFNOSUPPORT
// AUDIOLINK_SRTP_KEY_FILE is set but names no usable key: a file that
// cannot be read, is not a regular file, is open to its group or others, or
// does not hold the key's text. Open fails; the link never goes clear.
constexpr HRESULT kBadKey = static_cast<HRESULT>(0x8007000Du);  // ERROR_INVALID_DATA
// The target name does not resolve.
constexpr HRESULT kHostNotFound = static_cast<HRESULT>(0x80072AF9u);  // WSAHOST_NOT_FOUND
// The name server gave no answer in time: the name may or may not resolve.
constexpr HRESULT kNameServerSilent = static_cast<HRESULT>(0x80072AFAu);  // WSATRY_AGAIN

}  // namespace audiolink
