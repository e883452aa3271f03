// Whose RTCP report this end believes.
#include "net/rtcp_belief.h"

#include "net/group.h"

namespace audiolink {
namespace {

bool FromStream(const ReportContext& context, const ReportArrival& arrival) {
  return context.haveStream && SameAddress(arrival.from, context.streamFrom, false);
}

// Whether a receiver (not the locked stream) may be heard from here.
bool ReporterAddress(const ReportContext& context, const ReportArrival& arrival) {
  if (context.target == nullptr) return false;
  if (IsGroup(*context.target)) {
    return arrival.to.length != 0 && SameAddress(arrival.to, *context.target, false);
  }
  return !context.haveStream && SameAddress(arrival.from, *context.target, false);
}

}  // namespace

Belief BelieveReportAddress(const ReportContext& context, const ReportArrival& arrival) {
  if (FromStream(context, arrival) || ReporterAddress(context, arrival)) return Belief::kStream;
  return context.haveStream ? Belief::kStranger : Belief::kNoStream;
}

Belief BelieveReport(const ReportContext& context, const ReportArrival& arrival, Auth auth,
                     uint32_t reportingSsrc, bool blockAboutUs) {
  const Belief address = BelieveReportAddress(context, arrival);
  if (address != Belief::kStream) return address;
  if (auth == Auth::kForged || auth == Auth::kReplayed) return Belief::kUnauthentic;
  if (reportingSsrc == context.ourSsrc) return Belief::kOwn;
  if (FromStream(context, arrival) && reportingSsrc == context.streamSsrc) return Belief::kStream;
  if (!ReporterAddress(context, arrival)) return Belief::kOtherSsrc;
  // The unicast target's receiver, before our stream reaches it (a
  // GStreamer rtpbin's first reports), reports on nothing yet: taken, with
  // nothing to read. A group's other listeners are about nothing of ours.
  if (blockAboutUs || !IsGroup(*context.target)) return Belief::kReporter;
  return Belief::kOtherSsrc;
}

}  // namespace audiolink
