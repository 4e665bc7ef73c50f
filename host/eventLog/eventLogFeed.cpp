/*
 * Turns the host's start, stop and failed start, and log lines whose message ID marks a logout or
 * upload outcome, into events for one reporter. A line is matched to its kind, must pass that
 * kind's own rate limit, and carries the count of those held back before it. Failed starts are
 * thinned out by a memory kept on disk instead, since each one may be a new process. Without a
 * reporter, no limit or memory is touched.
 */
#include "eventLog/eventLogFeed.h"

#include <cstring>

#include "journal/journalFields.h"
#include "logText.h"

namespace vorn {
namespace host {

namespace {

// Whether the upload's status body in the line says done ("upLoadStatus"
// "1", however spaced). Outside text (a terminal ID) reaches the line with its
// quotes escaped, so it cannot hold the member's name as it stands.
bool uploadDone(const std::string& text) {
  const std::string member = "\"upLoadStatus\":";
  size_t at = text.find(member);
  if (at == std::string::npos) return false;
  // Spaces between the colon and the value are skipped. The closing quote is compared too, so a
  // value of "10" is not taken for "1".
  at = text.find_first_not_of(' ', at + member.size());
  return at != std::string::npos && text.compare(at, 3, "\"1\"") == 0;
}

// Empty for a count of zero, so callers can append the result unconditionally.
std::string notReportedNote(long count, const char* what) {
  if (count <= 0) return std::string();
  return " (" + std::to_string(count) + " more " + what +
         " before this one were not reported in the event log: see the host's log)";
}

}  // namespace

eventLogFeed::eventLogFeed(reporter report, std::unique_ptr<startFailureMemory> failures,
                           iClock& clock)
    : mReport(std::move(report)), mFailures(std::move(failures)) {
  for (auto kind : {std::make_pair(kEventLogoutFailed, eventLevel::warning),
                    std::make_pair(kEventLogoutKept, eventLevel::warning),
                    std::make_pair(kEventLogoutDropped, eventLevel::error),
                    std::make_pair(kEventUploadSucceeded, eventLevel::information),
                    std::make_pair(kEventUploadFailed, eventLevel::error)}) {
    // kindOf() hands out raw pointers to these entries; the list is filled only here, so they stay
    // valid as long as the feed.
    mKinds.push_back(std::unique_ptr<lineKind>(new lineKind{
        kind.first, kind.second, lineRateLimit(kEventsPerWindow, kEventWindowMs, clock)}));
  }
}

eventLogFeed::lineKind* eventLogFeed::kindOf(const std::string& text) {
  const char* messageId = journalMessageIdOf(text);
  // By their text: each translation unit may hold its own copy of the constants.
  auto is = [messageId](const char* kind) {
    return messageId != nullptr && std::strcmp(messageId, kind) == 0;
  };
  // No kind has the ID 0, so a line that matches nothing below ends as nullptr.
  int id = 0;
  if (is(kJournalLogoutFailed)) {
    id = kEventLogoutFailed;
  } else if (is(kJournalLogoutKept)) {
    id = kEventLogoutKept;
  } else if (is(kJournalLogoutDropped)) {
    id = kEventLogoutDropped;
  } else if (is(kJournalUploadResult)) {
    // Both upload results share one message ID, so the text decides; a line without a readable
    // status counts as failed.
    id = uploadDone(text) ? kEventUploadSucceeded : kEventUploadFailed;
  }
  for (auto& kind : mKinds) {
    if (kind->id == id) return kind.get();
  }
  return nullptr;
}

void eventLogFeed::line(int, const std::string& text) {
  if (!mReport) return;
  lineKind* kind = kindOf(text);
  long suppressed = 0;
  if (kind == nullptr || !kind->limit.allow(suppressed)) return;
  // The text is cut before the note is added, so a long line cannot push the count out of the
  // event.
  mReport({kind->id, kind->level,
           boundedPrefix(text, kEventTextBytes) +
               notReportedNote(suppressed, "event(s) of this kind")});
}

void eventLogFeed::started(const std::string& how) {
  if (!mReport) return;
  long failedBefore = mFailures ? mFailures->succeeded() : 0;
  mReport({kEventStarted, eventLevel::information,
           "sso-customization started: " + escapeControlText(how) +
               notReportedNote(failedBefore, "failed start(s)")});
}

void eventLogFeed::stopped(const std::string& how) {
  if (!mReport) return;
  for (auto& kind : mKinds) {
    // No later line will carry these counts, so they are taken now and reported ahead of the stop
    // event.
    long held = kind->limit.takeSuppressed();
    if (held > 0) {
      mReport({kind->id, kind->level,
               std::to_string(held) +
                   " more event(s) of this kind were not reported in the event log: see the "
                   "host's log"});
    }
  }
  mReport({kEventStopped, eventLevel::information,
           "sso-customization stopped: " + escapeControlText(how)});
}

void eventLogFeed::startFailed(const std::string& reason) {
  if (!mReport) return;
  long notReported = 0;
  // The call both decides and records: on false this failure has been counted for a later event.
  // Without a memory the count stays 0 and the failure is reported.
  if (mFailures && !mFailures->failed(notReported)) return;
  mReport({kEventStartFailed, eventLevel::error,
           "sso-customization could not start: " +
               boundedPrefix(escapeControlText(reason), kEventTextBytes) +
               notReportedNote(notReported, "failed start(s)")});
}

}  // namespace host
}  // namespace vorn
