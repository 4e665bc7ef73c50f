/*
 * Writes the host's events to the Windows event log: the constructor opens a source, report()
 * writes one event through it and the destructor closes it. Elsewhere the class does nothing and
 * report() returns false.
 */
#include "platform/eventLogSource.h"

#ifdef _WIN32
#include "platform/windowsHeaders.h"

#include "eventMessages.h"  // compiled from eventMessages.mc
#endif

namespace vorn {
namespace host {

#ifdef _WIN32

namespace {

// The message file has a message for each event ID the feed reports.
static_assert(SSO_EVENT_STARTED == kEventStarted && SSO_EVENT_STOPPED == kEventStopped &&
                  SSO_EVENT_START_FAILED == kEventStartFailed &&
                  SSO_EVENT_LOGOUT_FAILED == kEventLogoutFailed &&
                  SSO_EVENT_LOGOUT_KEPT == kEventLogoutKept &&
                  SSO_EVENT_LOGOUT_DROPPED == kEventLogoutDropped &&
                  SSO_EVENT_UPLOAD_SUCCEEDED == kEventUploadSucceeded &&
                  SSO_EVENT_UPLOAD_FAILED == kEventUploadFailed,
              "eventMessages.mc and eventLogFeed.h name the same event IDs");

// The first call only measures, the second converts. The lengths are given without a terminator,
// so none is counted: the two bytes of é make one wchar_t. Empty text measures 0 and skips the
// second call.
std::wstring wideText(const std::string& utf8) {
  int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(length > 0 ? static_cast<size_t>(length) : 0, L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
  }
  return wide;
}

WORD eventType(eventLevel level) {
  switch (level) {
    case eventLevel::error:
      return EVENTLOG_ERROR_TYPE;
    case eventLevel::warning:
      return EVENTLOG_WARNING_TYPE;
    default:
      return EVENTLOG_INFORMATION_TYPE;
  }
}

}  // namespace

eventLogSource::eventLogSource(const char* name, bool open) {
  // When Windows refuses the source the handle is null, and report() then returns false without
  // trying.
  if (open) mHandle = RegisterEventSourceW(nullptr, wideText(name).c_str());
}

eventLogSource::~eventLogSource() {
  if (mHandle != nullptr) DeregisterEventSource(mHandle);
}

bool eventLogSource::report(const systemEvent& event) {
  if (mHandle == nullptr) return false;
  std::wstring text = wideText(event.text);
  // The text goes in as the one insertion string of the message with the event's ID; it must live
  // until the call returns.
  const wchar_t* strings[] = {text.c_str()};
  return ReportEventW(mHandle, eventType(event.level), 0, static_cast<DWORD>(event.id), nullptr, 1,
                      0, strings, nullptr) != 0;
}

#else

eventLogSource::eventLogSource(const char*, bool) {}

eventLogSource::~eventLogSource() {}

bool eventLogSource::report(const systemEvent&) { return false; }

#endif

}  // namespace host
}  // namespace vorn
