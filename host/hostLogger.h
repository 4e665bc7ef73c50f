#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "iHost.h"
#include "ownedFile.h"
#include "platform/unixDatagram.h"

namespace vorn {
namespace host {

struct logLimits {
  long long dailyBytes = 48LL << 20;  // a day's file takes no more; later lines are counted
  int keepDays = 90;                  // dated files older than this are deleted (0: kept)
  size_t stderrLines = 4096;          // lines waiting for stderr; more are dropped and counted
  size_t stderrBytes = 4u << 20;      // and their bytes
  // stderr goes to the journal (JOURNAL_STREAM is set): its lines carry a
  // syslog priority ("<3>" errors, "<6>" the rest) instead of a time of their
  // own, which the journal adds. The daily file keeps its form.
  bool journal = false;
  // Where the lines go in the journal's native protocol, with their fields
  // (journalFields.h), instead of to stderr; empty: stderr. A line the
  // journal does not take at once goes to stderr as above.
  std::string journalSocket;
};

// Appends each line, with time and level, to the daily log file
// <logDir>YYYYMMDD_TAVI.log and to stderr. Writing a line never blocks on
// stderr: a thread of its own writes there, and a reader that does not drain
// it (a full pipe, a stopped terminal) costs dropped lines, with a count.
class hostLogger : public iLogger {
 public:
  // While one lives on a thread, the daily file's lines that thread writes
  // are gathered and written together, with one write, when it ends: a call's
  // lines, before its answer is sent. An error line is written at once (with
  // those gathered before it), so that what precedes a crash within the call
  // is on disk. stderr and the journal take each line as before.
  class callLines {
   public:
    callLines();
    ~callLines();
    callLines(const callLines&) = delete;
    callLines& operator=(const callLines&) = delete;
  };

 public:
  // Each line's text (without time and level) is also handed to alsoTo, if
  // given, on the writer's thread (the event log's feed takes its kinds).
  using lineObserver = std::function<void(int level, const std::string& text)>;
  explicit hostLogger(std::string logDirectory, logLimits limits = logLimits(),
                      lineObserver alsoTo = nullptr);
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
  // What the stderr writer shares with the logger; it outlives a writer left behind.
  struct stderrQueue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> lines;
    size_t bytes = 0;  // of lines
    size_t dropped = 0;
    bool stopping = false;
    bool idle = true;
    bool waiting = false;  // the writer waits for a first line: a new one wakes it
  };
  static void writeStderr(std::shared_ptr<stderrQueue> queue);
  // One line for the daily file, as write() made it.
  struct dayLine {
    std::string day;    // YYYYMMDD
    std::string stamp;  // "YYYY-MM-DD HH:MM:SS.mmm"
    std::string text;   // the whole line
  };
  // The lines to their days' files, each day's lines in one write.
  void writeToDayFile(const std::vector<dayLine>& lines);
  // This thread's lines while a callLines lives on it.
  struct gather {
    int depth = 0;  // callLines alive on the thread
    hostLogger* logger = nullptr;
    std::vector<dayLine> lines;
  };
  static gather& threadGather();
  static void writeGathered(gather& gathered);
  void openDay(const std::string& day);  // under mLock
  void removeOldFiles(const std::string& today);

  std::mutex mLock;
  std::string mLogDirectory;
  logLimits mLimits;
  std::string mOpenDay;
  ownedFile mFile;  // the open day's file, if any
  long long mFileBytes = 0;
  long long mDroppedToday = 0;
  std::shared_ptr<stderrQueue> mStderr = std::make_shared<stderrQueue>();
  lineObserver mAlsoTo;
  std::unique_ptr<unixDatagram> mJournal;  // only with limits.journalSocket
  std::thread mStderrWriter;
};

}  // namespace host
}  // namespace vorn
