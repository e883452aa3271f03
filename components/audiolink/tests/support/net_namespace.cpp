#include "net_namespace.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string Failed(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

bool LoopbackUpWithMulticast(std::string* why) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = Failed("socket");
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool done = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (done) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_MULTICAST);
    done = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (!done) *why = Failed("lo up with MULTICAST");
  close(fd);
  return done;
}

bool RouteIpv4Groups(std::string* why) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = Failed("socket");
    return false;
  }
  rtentry route{};
  auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
  destination->sin_family = AF_INET;
  inet_pton(AF_INET, "224.0.0.0", &destination->sin_addr);
  auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
  mask->sin_family = AF_INET;
  inet_pton(AF_INET, "240.0.0.0", &mask->sin_addr);
  char device[] = "lo";
  route.rt_dev = device;
  route.rt_flags = RTF_UP;
  const bool done = ioctl(fd, SIOCADDRT, &route) == 0 || errno == EEXIST;
  if (!done) *why = Failed("route 224.0.0.0/4 dev lo");
  close(fd);
  return done;
}

// Without IPv6 in this kernel, the IPv4 groups alone.
bool RouteIpv6Groups(std::string* why) {
  const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno == EAFNOSUPPORT;
  in6_rtmsg route{};
  inet_pton(AF_INET6, "ff00::", &route.rtmsg_dst);
  route.rtmsg_dst_len = 8;
  route.rtmsg_ifindex = static_cast<int>(if_nametoindex("lo"));
  // A route on lo to anything but loopback addresses is made a rejecting
  // one, unless it is local.
  route.rtmsg_flags = RTF_UP | RTF_LOCAL;
  route.rtmsg_metric = 1;
  const bool done = ioctl(fd, SIOCADDRT, &route) == 0 || errno == EEXIST;
  if (!done) *why = Failed("route ff00::/8 dev lo");
  close(fd);
  return done;
}

}  // namespace

bool EnterMulticastNamespace(std::string* why) {
  if (unshare(CLONE_NEWNET) != 0) {
    *why = Failed("unshare(CLONE_NEWNET)");
    return false;
  }
  return LoopbackUpWithMulticast(why) && RouteIpv4Groups(why) && RouteIpv6Groups(why);
}
