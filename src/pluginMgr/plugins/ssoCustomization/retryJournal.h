// The file of the logout retry list. Each change is one line appended (a JSON
// object: {"add": id, ...} or {"done": id}); once the file holds far more
// lines than live entries it is rewritten whole, durably, and after a write
// that failed (a line cut short by a full disk is never appended to). A line
// cut short by a crash is ignored when the file is read again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "ownedFile.h"

namespace vorn {
namespace ssoCustomization {

struct retryRecord {
  std::string appName;
  std::string devNumber;
  int64_t deadline = 0;       // seconds since 1970
  int64_t windowSeconds = 0;  // how long it was kept for (0: not known, an earlier file)
};

class tRetryJournal {
 public:
  tRetryJournal() = default;
  ~tRetryJournal();
  tRetryJournal(const tRetryJournal&) = delete;
  tRetryJournal& operator=(const tRetryJournal&) = delete;

  // Reads the entries the file holds, by id (also the earlier one-document
  // form). skipped counts lines that could not be read; why, when given, says
  // why a file that is there could not be read at all, and unreadable whether
  // that was the system's refusal (readFileText's) rather than what it is.
  static void read(const std::string& path, std::map<uint64_t, retryRecord>& live, size_t& skipped,
                   std::string* why = nullptr, bool* unreadable = nullptr);
  // Rewrites the file with just these entries, durably, and appends from there.
  bool rewrite(const std::string& path, const std::map<uint64_t, retryRecord>& live);
  // Appends the lines and flushes them to the disk; false when that fails.
  bool append(const std::string& lines, size_t records);

  static std::string addLine(uint64_t id, const retryRecord& record);
  static std::string doneLine(uint64_t id);

  // Lines in the file since it was last rewritten.
  size_t records() const { return mRecords; }
  uint64_t bytesWritten() const { return mBytesWritten; }
  // Why the last write failed, as the system said it.
  const std::string& lastError() const { return mLastError; }

 private:
  void close();

  std::string mPath;
  ownedFile mFile;
  size_t mRecords = 0;
  uint64_t mBytesWritten = 0;
  std::string mLastError;
};

}  // namespace ssoCustomization
}  // namespace vorn
