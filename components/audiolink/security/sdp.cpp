#include "security/sdp.h"

namespace audiolink {
namespace {

// "IP4 1.2.3.4" or "IP6 ::1"; an IPv4-mapped address as IPv4.
std::string NetworkAddress(const Address& address, unsigned* port) {
  const Address mapped = AsIpv6(address);
  *port = PortOf(mapped);
  uint8_t four[4];
  if (Ipv4Of(mapped, four)) return "IP4 " + AddressText(Ipv4Address(four, 0));
  return "IP6 " + AddressText(mapped);
}

}  // namespace

std::string FormatSdp(const SdpStream& stream) {
  unsigned port = 0;
  const std::string address = NetworkAddress(stream.destination, &port);
  const bool keyed = !stream.keyText.empty();
  const std::string ssrc = std::to_string(stream.ssrc);
  std::string text = "v=0\r\n";
  text += "o=- " + ssrc + " 1 IN " + address + "\r\n";
  text += "s=linkctl\r\n";
  text += "c=IN " + address + "\r\n";
  text += "t=0 0\r\n";
  text += "m=audio " + std::to_string(port) + (keyed ? " RTP/SAVP" : " RTP/AVP") + " 111\r\n";
  text += "a=rtpmap:111 opus/48000/2\r\n";
  text += "a=fmtp:111 useinbandfec=1\r\n";
  text += "a=ptime:" + std::to_string(stream.frameMs) + "\r\n";
  if (keyed) text += "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + stream.keyText + "\r\n";
  text += "a=ssrc:" + ssrc + "\r\n";
  return text;
}

ReplaceResult WriteSdpFile(const char* path, const std::string& text) {
  return ReplaceFilePrivately(path, text.data(), text.size());
}

}  // namespace audiolink
