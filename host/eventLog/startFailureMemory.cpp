/*
 * Decides across process starts whether a failed start is reported or only counted. A small JSON
 * file is the only state: failed() reads and rewrites it, succeeded() reads and deletes it.
 */
#include "eventLog/startFailureMemory.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/durableFile.h"
#include "platform/safeOpen.h"

namespace vorn {
namespace host {

namespace {

constexpr long long kMaxFileBytes = 4096;

struct remembered {
  bool known = false;  // the file was there and read
  int64_t reportedAt = 0;
  long notReported = 0;
};

remembered readMemory(const std::string& path) {
  remembered memory;
  openedFile opened = openRegularFileForReading(path, kMaxFileBytes);
  if (!opened.file) return memory;
  std::string text(static_cast<size_t>(opened.size), '\0');
  // Cut to what was really read, so that a short read leaves no zero bytes behind the JSON.
  text.resize(fread(&text[0], 1, text.size(), opened.file.get()));
  // With exceptions off, bad JSON gives a discarded value, which the object check below turns into
  // "nothing remembered".
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return memory;
  auto at = document.find("reportedAt");
  auto count = document.find("notReported");
  if (at == document.end() || !at->is_number_integer() || count == document.end() ||
      !count->is_number_integer()) {
    return memory;
  }
  memory.known = true;
  memory.reportedAt = at->get<int64_t>();
  memory.notReported = count->get<long>();
  return memory;
}

bool writeMemory(const std::string& path, int64_t reportedAt, long notReported) {
  nlohmann::ordered_json document = {{"reportedAt", reportedAt}, {"notReported", notReported}};
  return replaceFileContent(path, document.dump() + "\n");
}

}  // namespace

startFailureMemory::startFailureMemory(std::string path, iClock& clock)
    : mPath(std::move(path)), mClock(clock) {}

bool startFailureMemory::failed(long& notReported) {
  remembered memory = readMemory(mPath);
  int64_t now = mClock.wallSeconds();
  notReported = memory.notReported;
  // With a report at 1000, a failure at 1599 is counted and one at 1600 is reported.
  bool withinWindow = memory.known && now >= memory.reportedAt &&
                      now - memory.reportedAt < kStartFailureWindowSeconds;
  // Silence depends on the new count being written; if that fails, control falls through to a
  // report. The old reportedAt is kept, so repeated failures do not extend the window.
  if (withinWindow && writeMemory(mPath, memory.reportedAt, memory.notReported + 1)) return false;
  writeMemory(mPath, now, 0);
  return true;
}

long startFailureMemory::succeeded() {
  remembered memory = readMemory(mPath);
  // Removed only after reading, since the count is still to be returned.
  std::remove(mPath.c_str());
  return memory.notReported;
}

}  // namespace host
}  // namespace vorn
