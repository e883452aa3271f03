// Test support: a network namespace of the test's own, with loopback able
// to carry multicast, so that group tests neither need nor touch the host's
// interfaces.
//
// EnterMulticastNamespace moves the calling thread (the test's main thread:
// call it before starting any other thread or child) into a new network
// namespace, brings `lo` up with the MULTICAST flag and routes 224.0.0.0/4
// and ff00::/8 to it (the IPv6 one as a local route, as `ip -6 route add
// local ff00::/8 dev lo` makes it: the kernel rejects any other route on lo
// that is not to a loopback address). Every child and thread started from that thread
// afterwards lives there; the namespace goes when the last of them ends.
// Needs root (CAP_SYS_ADMIN, CAP_NET_ADMIN); false with the reason when it
// cannot be made, for the test to skip.
#pragma once

#include <string>

bool EnterMulticastNamespace(std::string* why);
