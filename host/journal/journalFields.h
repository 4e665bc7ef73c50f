// The journal's fields of one log line: its priority, and for the lines that
// tell what became of a logout or an upload a MESSAGE_ID of the event's kind
// (fixed, so a journal can be searched for it) with the application and the
// key the line names, so that `journalctl SSO_APP=crm` finds an
// application's lines. The line's text stays as it is.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vorn {
namespace host {

// The MESSAGE_ID of each kind of event (journalctl MESSAGE_ID=...).
constexpr const char* kJournalKeyRemoved = "9a7410dcf9d84de08b9501b9631fed96";
constexpr const char* kJournalLogoutPosted = "2f15b2fc3570464d9762650a299737e0";
constexpr const char* kJournalLogoutFailed = "080d44c8e6774390a33c8e11647da172";
constexpr const char* kJournalLogoutKept = "f8d42d2830664cc28a7e1d6c325c1ba1";
constexpr const char* kJournalLogoutDropped = "55b8f881cc604b77be7e9d7aef82164c";
constexpr const char* kJournalUploadResult = "0f2e6c7345c543ea9a846a076772abcf";

using journalField = std::pair<std::string, std::string>;

// The MESSAGE_ID of the kind of event the line tells (one of the above), or
// nullptr for a line of no such kind; told as journalFieldsOf tells it.
const char* journalMessageIdOf(const std::string& text);

// MESSAGE, PRIORITY (3 for level 16, 6 for the rest), SYSLOG_IDENTIFIER and,
// where the line has them, MESSAGE_ID, SSO_APP and SSO_KEY. The kind is told
// by the words the line begins with (after the plug-in's "[...]>> " prefix),
// which are the program's own, never by text from outside further on.
std::vector<journalField> journalFieldsOf(int level, const std::string& text);

// The fields as one datagram of the journal's native protocol: NAME=value and
// a line end each; a value holding a line end as NAME, a line end, its length
// in 8 bytes little-endian, the value and a line end.
std::string journalDatagram(const std::vector<journalField>& fields);

// Where journald takes datagrams of its native protocol.
constexpr const char* kJournalSocketPath = "/run/systemd/journal/socket";

}  // namespace host
}  // namespace vorn
