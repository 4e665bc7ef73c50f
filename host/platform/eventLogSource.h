// The system's event log as the host writes to it. On Windows an event
// source of the Application log, registered under the service's name (the
// installer registers its message file, plugin-host.exe's message table:
// one message per event ID, its text the event's). Elsewhere there is none:
// the journal has every line of the host with its kind (journalFields.h).
#pragma once

#include "eventLog/eventLogFeed.h"

namespace vorn {
namespace host {

class eventLogSource {
 public:
  // Opens the source named name when open is true (the host runs as a
  // service); otherwise, and on POSIX, the source stays closed.
  eventLogSource(const char* name, bool open);
  ~eventLogSource();
  eventLogSource(const eventLogSource&) = delete;
  eventLogSource& operator=(const eventLogSource&) = delete;

  bool isOpen() const { return mHandle != nullptr; }
  // Writes the event; false when the source is closed or the log refused it.
  bool report(const systemEvent& event);

 private:
  void* mHandle = nullptr;
};

}  // namespace host
}  // namespace vorn
