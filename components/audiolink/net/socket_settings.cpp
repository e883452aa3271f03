#include "net/socket_settings.h"

#include <cstdlib>
#include <cstring>

#include "log.h"

namespace audiolink {
namespace {

SettingVerdict ParseSmall(const char* text, int low, int high, int* out) {
  if (text == nullptr || *text == '\0') return SettingVerdict::kUnset;
  int value = 0;
  int digits = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || ++digits > 3) return SettingVerdict::kInvalid;
    value = value * 10 + (*c - '0');
  }
  if (value < low || value > high) return SettingVerdict::kInvalid;
  *out = value;
  return SettingVerdict::kValid;
}

// Logs and counts an option's refusal.
int Counted(const SocketResult& result, const char* what, int value, const char* consequence) {
  if (result.ok()) return 0;
  Log("%s %d cannot be set on UDP socket: %s; %s", what, value, SocketErrorText(result).c_str(),
      consequence);
  return 1;
}

}  // namespace

SettingVerdict ParseDscp(const char* text, int* out) {
  return ParseSmall(text, 0, 63, out);
}

SettingVerdict ParseMulticastHops(const char* text, int* out) {
  return ParseSmall(text, 0, 255, out);
}

SettingVerdict ParseInterfaceName(const char* text, std::string* out) {
  if (text == nullptr || *text == '\0') return SettingVerdict::kUnset;
  const size_t length = std::strlen(text);
  if (length > kMaxInterfaceName || std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0) {
    return SettingVerdict::kInvalid;
  }
  for (const char* c = text; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) <= ' ' || *c == '/' || *c == 0x7F) {
      return SettingVerdict::kInvalid;
    }
  }
  *out = text;
  return SettingVerdict::kValid;
}

SocketSettings SocketSettingsFromEnvironment() {
  SocketSettings settings;
  const char* dscp = std::getenv("AUDIOLINK_DSCP");
  if (ParseDscp(dscp, &settings.dscp) == SettingVerdict::kInvalid) {
    Log("AUDIOLINK_DSCP '%s' is not a number within 0..63; packets are marked %d", dscp,
        settings.dscp);
  }
  const char* hops = std::getenv("AUDIOLINK_MULTICAST_TTL");
  if (ParseMulticastHops(hops, &settings.multicastHops) == SettingVerdict::kInvalid) {
    Log("AUDIOLINK_MULTICAST_TTL '%s' is not a number within 0..255; group packets go %d hop", hops,
        settings.multicastHops);
  }
  const char* name = std::getenv("AUDIOLINK_MULTICAST_IF");
  if (ParseInterfaceName(name, &settings.multicastInterface) == SettingVerdict::kInvalid) {
    Log("AUDIOLINK_MULTICAST_IF '%s' is no interface name; the system picks the interface", name);
  }
  return settings;
}

unsigned MulticastInterfaceIndex(const SocketSettings& settings) {
  if (settings.multicastInterface.empty()) return 0;
  const unsigned index = InterfaceIndex(settings.multicastInterface.c_str());
  if (index == 0) {
    Log("AUDIOLINK_MULTICAST_IF '%s' names no interface here; the system picks the interface",
        settings.multicastInterface.c_str());
  }
  return index;
}

int ApplySocketSettings(const UdpSocket& socket, const SocketSettings& settings,
                        unsigned interfaceIndex) {
  const SocketHandle& handle = socket.handle;
  const bool six = socket.family == IpFamily::kIpv6;
  const bool four = socket.family == IpFamily::kIpv4 || socket.mapsIpv4;
  constexpr IpFamily kV4 = IpFamily::kIpv4, kV6 = IpFamily::kIpv6;
  // The DSCP is the class's upper six bits; ECN's two stay the kernel's.
  const int traffic = settings.dscp << 2;
  const char* unmarked = "packets go unmarked";
  int failed = 0;
  if (settings.dscp != 0) {
    if (four)
      failed += Counted(SetTrafficClass(handle, kV4, traffic), "DSCP (IP_TOS)", traffic, unmarked);
    if (six) {
      failed +=
          Counted(SetTrafficClass(handle, kV6, traffic), "DSCP (IPV6_TCLASS)", traffic, unmarked);
    }
  }
  const int hops = settings.multicastHops;
  const char* hopsLost = "group packets go with the system's hop limit";
  const char* loopLost = "receivers on this host may not hear the group";
  if (four) {
    failed += Counted(SetMulticastHops(handle, kV4, hops), "IP_MULTICAST_TTL", hops, hopsLost);
    failed += Counted(SetMulticastLoop(handle, kV4, true), "IP_MULTICAST_LOOP", 1, loopLost);
  }
  if (six) {
    failed += Counted(SetMulticastHops(handle, kV6, hops), "IPV6_MULTICAST_HOPS", hops, hopsLost);
    failed += Counted(SetMulticastLoop(handle, kV6, true), "IPV6_MULTICAST_LOOP", 1, loopLost);
  }
  if (interfaceIndex != 0) {
    const char* routed = "group packets leave as the routes say";
    if (four) {
      const SocketResult set = SetMulticastInterface(handle, kV4, interfaceIndex);
      if (!set.ok()) {
        Log("IP_MULTICAST_IF %u cannot be set on UDP socket: %s; %s", interfaceIndex,
            SocketErrorText(set).c_str(), routed);
        ++failed;
      }
    }
    if (six) {
      failed += Counted(SetMulticastInterface(handle, kV6, interfaceIndex), "IPV6_MULTICAST_IF",
                        static_cast<int>(interfaceIndex), routed);
    }
  }
  return failed;
}

}  // namespace audiolink
