// Test support: a UDP relay on loopback that plays a bad network between A
// and B. It takes A's datagrams on one socket and sends them on to B from
// another (B's target), dropping, duplicating, holding back and delaying
// them by a seeded random draw; B's datagrams back are dropped. It can also
// slip packets of its own into B's stream.
//
// Start/Stop from the test thread; the counters are final after Stop. The
// relay thread alone uses inject (given to Start, fixed from then on) and
// the counters while it runs. Another thread may send from toB until Stop
// closes it: such a thread must be joined before Stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

struct RelayFaults {
  double loss = 0;       // chance a datagram is dropped
  double duplicate = 0;  // chance a passed one is sent twice
  double reorder = 0;    // chance a passed one is held back by holdMs
  int holdMs = 0;
  int jitterMs = 0;  // every datagram delayed by 0..jitterMs
  unsigned seed = 1;
};

struct RelayCounts {
  int received = 0;  // datagrams from A
  int dropped = 0;
  int forwarded = 0;   // distinct datagrams sent on to B
  int duplicated = 0;  // extra copies sent
};

// Called on the relay thread for each datagram passed (A's, as it came);
// may append extra datagrams to send to B right after it.
using InjectFn =
    std::function<void(const std::vector<uint8_t>& passed, std::vector<std::vector<uint8_t>>*)>;

struct UdpRelay {
  int fromA = -1;  // socket A sends to
  int toB = -1;    // socket sending to B: B's target
  int portFromA = 0;
  int portToB = 0;
  int bPort = 0;
  RelayFaults faults;
  RelayCounts counts;
  std::atomic<bool> stop{false};
  std::thread thread;
  InjectFn inject;
};

bool StartRelay(UdpRelay* relay, int bPort, const RelayFaults& faults, InjectFn inject = {});
void StopRelay(UdpRelay* relay);
