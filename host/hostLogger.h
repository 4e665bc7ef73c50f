#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "iHost.h"

namespace vorn {
namespace host {

// Appends each line, with time and level, to the daily log file
// <logDir>YYYYMMDD_TAVI.log and to stderr.
class hostLogger : public iLogger {
 public:
  explicit hostLogger(std::string logDirectory);
  ~hostLogger();

  void log(int level, const char* format, ...) override
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;
  // The same for a finished text. Control characters in it are escaped.
  void write(int level, const std::string& text);

  const std::string& logDirectory() const { return mLogDirectory; }

 private:
  std::mutex mLock;
  std::string mLogDirectory;
  std::string mOpenFileName;
  FILE* mFile = nullptr;
};

}  // namespace host
}  // namespace vorn
