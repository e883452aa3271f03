// RunCommandLoop: the control protocol.
//
// Reads command words from standard input and drives the component through
// the LinkPtr, keeping the two volumes in the caller's Volumes; answers the
// two Get words on standard output as "%d\r", each written out at once.
// Returns after "close" or "stop", and at the end of the input (end of file,
// a read error or the byte 0x1A), which counts as "close". Runs on the link
// thread; the Volumes are that thread's alone while the loop runs.
#pragma once

#include <cstdint>

#include "link/link_ptr.h"

// The volumes the Set words change and the Get words answer with. A Set word
// without a number passes the volume held here again.
struct Volumes {
  int32_t speaker;
  int32_t microphone;
};

void RunCommandLoop(LinkPtr& link, Volumes& volumes);
