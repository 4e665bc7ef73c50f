// What of the host reaches the system's event log (on Windows the
// Application log, source sso-customization): the service started, stopped
// or could not start (with the reason), and the lines of the kinds the
// journal marks with a MESSAGE_ID that an administrator must hear of: a
// logout failed, kept for retry or dropped, and an upload's result. Each kind
// has a fixed event ID. A burst cannot flood the log: at most
// kEventsPerWindow events of one kind in kEventWindowMs, the rest counted in
// the next event of that kind or, at stop, in one event each. Every line
// stays in the host's log as before.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "eventLog/startFailureMemory.h"
#include "iClock.h"
#include "lineRateLimit.h"

namespace vorn {
namespace host {

enum class eventLevel { information, warning, error };

struct systemEvent {
  int id;
  eventLevel level;
  std::string text;
};

// The event IDs (the message file has one message for each).
constexpr int kEventStarted = 1000;
constexpr int kEventStopped = 1001;
constexpr int kEventStartFailed = 1002;
constexpr int kEventLogoutFailed = 2000;
constexpr int kEventLogoutKept = 2001;
constexpr int kEventLogoutDropped = 2002;
constexpr int kEventUploadSucceeded = 3000;
constexpr int kEventUploadFailed = 3001;

constexpr int kEventsPerWindow = 10;
constexpr int64_t kEventWindowMs = 10 * 60 * 1000;
// An event's text is the line's first this many bytes.
constexpr size_t kEventTextBytes = 4096;

class eventLogFeed {
 public:
  using reporter = std::function<void(const systemEvent&)>;
  // report: where the events go (an empty one: nowhere, the feed does
  // nothing); failures: what earlier starts that failed left unreported
  // (none: each failed start is reported); clock: the windows' time.
  explicit eventLogFeed(reporter report, std::unique_ptr<startFailureMemory> failures = nullptr,
                        iClock& clock = systemClock());

  // The host serves (how: what it serves).
  void started(const std::string& how);
  // The host ends as it was asked to; what each kind held back is reported first.
  void stopped(const std::string& how);
  // The host cannot start, for the reason given.
  void startFailed(const std::string& reason);
  // A line of the host's log (its text, without time and level); the kinds
  // above become events, the rest nothing.
  void line(int level, const std::string& text);

 private:
  struct lineKind {
    int id;
    eventLevel level;
    lineRateLimit limit;
  };
  lineKind* kindOf(const std::string& text);

  reporter mReport;
  std::unique_ptr<startFailureMemory> mFailures;
  std::vector<std::unique_ptr<lineKind>> mKinds;
};

}  // namespace host
}  // namespace vorn
