#include "journalFields.h"

#include <cstdint>

#include "logLevels.h"

namespace vorn {
namespace host {

namespace {

struct lineKind {
  const char* begins;
  const char* messageId;
};

constexpr lineKind kKinds[] = {
    {"key removed: ", kJournalKeyRemoved},
    {"logout posted, ", kJournalLogoutPosted},
    {"logout retry ok, ", kJournalLogoutPosted},
    {"logout failed, ", kJournalLogoutFailed},
    {"logout retry failed, ", kJournalLogoutFailed},
    {"logout kept for retry, ", kJournalLogoutKept},
    {"logouts kept for retry ", kJournalLogoutKept},  // counted, after a refusal or at the stop
    {"logout not posted, ", kJournalLogoutDropped},
    {"logout retry given up, ", kJournalLogoutDropped},
    {"logout retry dropped, ", kJournalLogoutDropped},
    {"logout retry list full ", kJournalLogoutDropped},
    {"logout retry list closed, ", kJournalLogoutDropped},
    {"logout retries dropped, ", kJournalLogoutDropped},
    {"logouts lost", kJournalLogoutDropped},     // counted: the lines held back, or at the stop
    {"logout of dev[", kJournalLogoutDropped},   // refused: the plug-in's queues were full
    {"removal of key ", kJournalLogoutDropped},  // dropped from a full session
    {"notification from plug-in: msgType=0x0fff0041", kJournalUploadResult},
};

// The line after the plug-in's prefix ("[file:line func=name]>> " or
// "[err=N][file:line]>> "); the host's own lines have none.
std::string bodyOf(const std::string& text) {
  if (text.empty() || text[0] != '[') return text;
  size_t end = text.find("]>> ");
  return end == std::string::npos ? text : text.substr(end + 4);
}

bool beginsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// The text between start and the first of the ends after it; empty without
// start, and empty when start is there twice: the program writes it once, so
// a second one came in with outside text (a key number holding
// "], appName = bank") and the field cannot be told from a forged one.
std::string between(const std::string& text, const std::string& start,
                    std::initializer_list<const char*> ends) {
  size_t from = text.find(start);
  if (from == std::string::npos || text.find(start, from + 1) != std::string::npos) {
    return std::string();
  }
  from += start.size();
  size_t to = text.size();
  for (const char* end : ends) {
    size_t at = text.find(end, from);
    if (at != std::string::npos && at < to) to = at;
  }
  return text.substr(from, to - from);
}

// The kind of event the line's body tells, or nullptr.
const char* messageIdOfBody(const std::string& body) {
  for (const lineKind& candidate : kKinds) {
    if (beginsWith(body, candidate.begins)) return candidate.messageId;
  }
  return nullptr;
}

}  // namespace

const char* journalMessageIdOf(const std::string& text) { return messageIdOfBody(bodyOf(text)); }

std::vector<journalField> journalFieldsOf(int level, const std::string& text) {
  std::vector<journalField> fields{{"MESSAGE", text},
                                   {"PRIORITY", level == kLogError ? "3" : "6"},
                                   {"SYSLOG_IDENTIFIER", "plugin-host"}};
  std::string body = bodyOf(text);
  const char* messageId = messageIdOfBody(body);
  if (messageId == nullptr) return fields;
  fields.emplace_back("MESSAGE_ID", messageId);
  std::string key;
  std::string app;
  if (messageId == kJournalKeyRemoved) {
    key = between(body, "devNumber=", {", devLable="});
  } else if (beginsWith(body, "removal of key ")) {
    key = between(body, "removal of key ", {" dropped for a session"});
  } else if (messageId != kJournalUploadResult) {
    key = between(body, "dev[", {"]"});
    app = between(body, "appName = ", {", ", ": ", " has no endpoint"});
  }
  if (!app.empty()) fields.emplace_back("SSO_APP", app);
  if (!key.empty()) fields.emplace_back("SSO_KEY", key);
  return fields;
}

std::string journalDatagram(const std::vector<journalField>& fields) {
  std::string datagram;
  for (const journalField& field : fields) {
    datagram += field.first;
    if (field.second.find('\n') == std::string::npos) {
      datagram += "=" + field.second + "\n";
      continue;
    }
    datagram += "\n";
    uint64_t length = field.second.size();
    for (int i = 0; i < 8; ++i) datagram += static_cast<char>((length >> (8 * i)) & 0xff);
    datagram += field.second + "\n";
  }
  return datagram;
}

}  // namespace host
}  // namespace vorn
