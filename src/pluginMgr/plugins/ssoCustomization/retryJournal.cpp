#include "retryJournal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fileSystem.h"
#include "jsonMember.h"
#include "jsonText.h"
#include "platform/durableFile.h"
#include "platform/ownerOnlyAccess.h"
#include "platform/safeOpen.h"
#include "platform/win32.h"

namespace vorn {
namespace ssoCustomization {

namespace {

int64_t decimalOf(const jsonDocument& object, const char* key) {
  return static_cast<int64_t>(std::strtoll(textMember(object, key).c_str(), nullptr, 10));
}

// A JSON string on one line (control characters escaped).
std::string quoted(const std::string& text) { return serializePretty(jsonDocument(text)); }

std::string systemError(int error) {
  return error == 0 ? std::string("unknown error") : std::string(strerror(error));
}

std::string decimal(uint64_t value) {
  return std::to_string(static_cast<unsigned long long>(value));
}

// The list as an earlier version kept it: one document {"retries": [...]}.
bool readWholeDocument(const std::string& text, std::map<uint64_t, retryRecord>& live) {
  jsonDocument document;
  if (!parseJsonText(text, false, document) || !document.is_object()) return false;
  auto list = document.find("retries");
  if (list == document.end() || !list->is_array()) return false;
  uint64_t id = 0;
  for (const jsonDocument& item : *list) {
    if (!item.is_object()) continue;
    retryRecord record{textMember(item, "appName"), textMember(item, "devNumber"),
                       decimalOf(item, "deadline"), 0};
    if (!record.appName.empty()) live[++id] = record;
  }
  return true;
}

}  // namespace

tRetryJournal::~tRetryJournal() { close(); }

void tRetryJournal::close() { mFile.reset(); }

void tRetryJournal::read(const std::string& path, std::map<uint64_t, retryRecord>& live,
                         size_t& skipped, std::string* why, bool* unreadable) {
  live.clear();
  skipped = 0;
  std::string text;
  if (outcome read = readFileText(path, text, kMaxSmallFileBytes, unreadable); !read) {
    if (why != nullptr && isPathExist(path)) *why = read.why();
    return;
  }
  if (readWholeDocument(text, live)) return;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    jsonDocument record;
    if (!parseJsonText(line, false, record) || !record.is_object()) {
      ++skipped;  // cut short by a crash, or damaged
      continue;
    }
    uint64_t added = std::strtoull(textMember(record, "add").c_str(), nullptr, 10);
    uint64_t done = std::strtoull(textMember(record, "done").c_str(), nullptr, 10);
    retryRecord entry{textMember(record, "appName"), textMember(record, "devNumber"),
                      decimalOf(record, "deadline"), decimalOf(record, "window")};
    if (added != 0 && !entry.appName.empty()) {
      live[added] = entry;
    } else if (done != 0) {
      live.erase(done);
    } else {
      ++skipped;
    }
  }
}

bool tRetryJournal::rewrite(const std::string& path, const std::map<uint64_t, retryRecord>& live) {
  std::string text;
  for (const auto& entry : live) text += addLine(entry.first, entry.second);
  close();
  mPath = path;
  mRecords = 0;
  errno = 0;
  if (!replaceFileContent(path, text)) {
    mLastError = systemError(errno);
    return false;
  }
  mBytesWritten += text.size();
  mRecords = live.size();
  return true;
}

bool tRetryJournal::append(const std::string& lines, size_t records) {
  // Never through a link planted in the file's place.
  errno = 0;
  if (mFile == nullptr && !mPath.empty())
    mFile = std::move(openRegularFileForAppending(mPath, kOwnerOnlyMode).file);
  if (mFile == nullptr) {
    mLastError = systemError(errno);
    return false;
  }
  bool written = fwrite(lines.data(), 1, lines.size(), mFile.get()) == lines.size();
  written = fflush(mFile.get()) == 0 && written;
  written = _commit(_fileno(mFile.get())) == 0 && written;
  if (!written) {
    // The file may end in part of a line now: the next write rewrites it whole.
    mLastError = systemError(errno);
    close();
    return false;
  }
  mBytesWritten += lines.size();
  mRecords += records;
  return true;
}

std::string tRetryJournal::addLine(uint64_t id, const retryRecord& record) {
  return "{\"add\": \"" + decimal(id) + "\", \"appName\": " + quoted(record.appName) +
         ", \"devNumber\": " + quoted(record.devNumber) + ", \"deadline\": \"" +
         std::to_string(static_cast<long long>(record.deadline)) + "\", \"window\": \"" +
         std::to_string(static_cast<long long>(record.windowSeconds)) + "\"}\n";
}

std::string tRetryJournal::doneLine(uint64_t id) { return "{\"done\": \"" + decimal(id) + "\"}\n"; }

}  // namespace ssoCustomization
}  // namespace vorn
