/*
 * Stamps each message and sends it to the dated file, to an optional observer, and to the journal
 * socket or else a queue for stderr. The file is written on the calling thread under mLock, while
 * stderr has its own thread that shares only the queue and the queue's lock. While a callLines
 * lives, its thread's file lines are gathered and written at the latest when the outermost one
 * ends. File and queue are both bounded, and what exceeds them is counted.
 */
#include "hostLogger.h"

#include <chrono>
#include <cstdarg>
#include <ctime>
#include <filesystem>
#include <vector>

#include "journal/journalFields.h"
#include "logLevels.h"
#include "logText.h"
#include "platform/safeOpen.h"
#include "platform/standardError.h"
#include "timeUtil.h"

#include <algorithm>

namespace vorn {
namespace host {

namespace {

constexpr int kLogFileMode = 0640;
// The logger's own end waits this long for stderr to take what is queued.
constexpr auto kStderrDrainLimit = std::chrono::milliseconds(200);
// Lines reach stderr in batches: the writer, woken by a first line, takes what
// arrives within this time (or a batch's worth) in one write, so a busy host
// does not wake it once per line.
constexpr auto kStderrGather = std::chrono::milliseconds(20);
constexpr size_t kStderrBatchLines = 256;

// "YYYYMMDD" of the given local calendar time.
std::string dayOf(const struct tm& local) {
  char day[16];
  strftime(day, sizeof day, "%Y%m%d", &local);
  return day;
}

}  // namespace

hostLogger::hostLogger(std::string logDirectory, logLimits limits, lineObserver alsoTo)
    : mLogDirectory(std::move(logDirectory)), mLimits(limits), mAlsoTo(std::move(alsoTo)) {
  if (!mLimits.journalSocket.empty()) mJournal = std::make_unique<unixDatagram>();
  // The writer gets its own reference to the queue and no pointer to the logger, so it can outlive
  // the logger.
  mStderrWriter = std::thread(writeStderr, mStderr);
}

hostLogger::~hostLogger() {
  {
    std::unique_lock<std::mutex> guard(mStderr->lock);
    mStderr->stopping = true;
    mStderr->changed.notify_all();
    // What is queued gets a moment to reach stderr; a reader that takes
    // nothing cannot hold the exit.
    mStderr->changed.wait_for(guard, kStderrDrainLimit,
                              [this] { return mStderr->lines.empty() && mStderr->idle; });
  }
  // Detached, not joined: the writer may be stuck in a write that stderr does not take, and a join
  // would wait for it.
  mStderrWriter.detach();
}

void hostLogger::writeStderr(std::shared_ptr<stderrQueue> queue) {
  std::unique_lock<std::mutex> guard(queue->lock);
  while (true) {
    queue->waiting = true;
    queue->changed.wait(guard, [&] { return queue->stopping || !queue->lines.empty(); });
    queue->waiting = false;
    // The wait ended with nothing queued, so the logger is stopping. Lines still queued at that
    // point are written first, and the loop ends on a later pass.
    if (queue->lines.empty()) return;
    queue->changed.wait_for(guard, kStderrGather, [&] {
      return queue->stopping || queue->lines.size() >= kStderrBatchLines;
    });
    // The batch is swapped out so that the write runs without the lock and other threads can go on
    // queueing.
    std::deque<std::string> lines;
    lines.swap(queue->lines);
    queue->bytes = 0;
    size_t dropped = queue->dropped;
    queue->dropped = 0;
    // The queue is empty now but its lines are not yet written; the destructor needs idle as well
    // to know that they are.
    queue->idle = false;
    guard.unlock();
    if (dropped > 0) {
      writeToStandardError("(" + std::to_string(dropped) +
                           " log lines not shown here: stderr was not taking them)\n");
    }
    std::string text;
    for (const std::string& line : lines) text += line;
    writeToStandardError(text);
    guard.lock();
    queue->idle = true;
    queue->changed.notify_all();
  }
}

void hostLogger::log(int level, const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  // The first vsnprintf only measures and uses up its argument list, so it works on a copy.
  va_list measure;
  va_copy(measure, args);
  int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::vector<char> text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  if (length > 0) vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  write(level, text.data());
}

void hostLogger::openDay(const std::string& day) {
  mFile.reset();
  std::string previous = mOpenDay;
  long long dropped = mDroppedToday;
  // Set even if the open below fails, so that the following lines of the same day do not each try
  // again.
  mOpenDay = day;
  mDroppedToday = 0;
  mFileBytes = 0;
  // Never through a link planted in the file's place, never a FIFO.
  openedFile opened = openRegularFileForAppending(mLogDirectory + day + "_TAVI.log", kLogFileMode);
  mFile = std::move(opened.file);
  if (mFile) {
    // Starting from the file's present size makes a restarted host count earlier lines towards the
    // daily limit.
    fseek(mFile.get(), 0, SEEK_END);
    mFileBytes = ftell(mFile.get());
    if (dropped > 0) {
      fprintf(mFile.get(),
              "(%lld lines of %s were not written: that day's log had reached %lld MiB)\n", dropped,
              previous.c_str(), mLimits.dailyBytes >> 20);
    }
  }
  removeOldFiles(day);
}

void hostLogger::removeOldFiles(const std::string& today) {
  if (mLimits.keepDays <= 0) return;
  struct tm cutoff =
      localCalendar(currentTime64() - static_cast<int64_t>(mLimits.keepDays) * 86400);
  // With keepDays 7 on 20240310 this is 20240303: that day's file stays, 20240302 goes.
  std::string oldest = dayOf(cutoff);
  std::error_code error;
  // With the error code, a directory that cannot be opened gives no entries instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(mLogDirectory, error)) {
    std::string name = entry.path().filename().string();
    // YYYYMMDD_TAVI.log, by its name: the days compare as text.
    if (name.size() != 17 || name.compare(8, 9, "_TAVI.log") != 0) continue;
    if (name.compare(0, 8, oldest) < 0 && name.compare(0, 8, today) != 0) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

hostLogger::gather& hostLogger::threadGather() {
  // One per thread, so no lock is needed, but shared by every logger used on that thread; hence it
  // records whose lines it holds.
  thread_local gather gathered;
  return gathered;
}

void hostLogger::writeGathered(gather& gathered) {
  if (gathered.logger != nullptr && !gathered.lines.empty()) {
    gathered.logger->writeToDayFile(gathered.lines);
  }
  gathered.lines.clear();
  // Released so that another logger can gather in what remains of the call.
  gathered.logger = nullptr;
}

hostLogger::callLines::callLines() { ++threadGather().depth; }

hostLogger::callLines::~callLines() {
  gather& gathered = threadGather();
  // Scopes may nest; only the outermost one writes.
  if (--gathered.depth == 0) writeGathered(gathered);
}

void hostLogger::writeToDayFile(const std::vector<dayLine>& lines) {
  std::lock_guard<std::mutex> guard(mLock);
  std::string out;
  auto flushOut = [&] {
    if (!out.empty() && mFile) {
      fputs(out.c_str(), mFile.get());
      fflush(mFile.get());
    }
    out.clear();
  };
  for (const dayLine& entry : lines) {
    if (entry.day != mOpenDay) {
      // What is collected belongs to the day still open, so it must be written before openDay()
      // replaces the file.
      flushOut();
      openDay(entry.day);
    }
    // Without a file the line is passed over here and not counted as dropped; write() still offers
    // it to the observer and to the journal or stderr.
    if (!mFile) continue;
    if (mFileBytes + static_cast<long long>(entry.text.size()) <= mLimits.dailyBytes) {
      out += entry.text;
      // Counted when collected, not when written, so the limit also holds within one batch.
      mFileBytes += static_cast<long long>(entry.text.size());
    } else {
      // Only the first line dropped since the day was opened leaves this notice; openDay() names
      // the total in the next file it opens.
      if (mDroppedToday == 0) {
        char reached[160];
        snprintf(reached, sizeof reached,
                 "%s [ERROR] today's log has reached %lld MiB: further lines are counted, not "
                 "written\n",
                 entry.stamp.c_str(), mLimits.dailyBytes >> 20);
        out += reached;
      }
      ++mDroppedToday;
    }
  }
  flushOut();
}

void hostLogger::write(int level, const std::string& raw) {
  // One line per call, whatever the text holds.
  std::string text = escapeControlText(raw);
  auto now = std::chrono::system_clock::now();
  int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  struct tm local = localCalendar(seconds);
  char stamp[64];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const char* levelName = level == kLogError ? "ERROR" : level == kLogInfo ? "INFO" : "LOG";
  char head[96];
  snprintf(head, sizeof head, "%s.%03d [%s] ", stamp, millis, levelName);
  std::string line = head + text + "\n";

  // "YYYY-MM-DD HH:MM:SS.mmm" of the head, for the line saying the day is full.
  dayLine entry{dayOf(local), std::string(head).substr(0, 23), line};
  gather& gathered = threadGather();
  // The gathered lines belong to one logger at a time; a second logger on the same thread writes
  // straight to its file.
  if (gathered.depth > 0 && (gathered.logger == nullptr || gathered.logger == this)) {
    gathered.logger = this;
    gathered.lines.push_back(std::move(entry));
    if (level == kLogError) writeGathered(gathered);
  } else {
    writeToDayFile({entry});
  }
  // Called with no lock of the logger held, and with the escaped text.
  if (mAlsoTo) mAlsoTo(level, text);
  if (mJournal &&
      mJournal->sendTo(mLimits.journalSocket, journalDatagram(journalFieldsOf(level, text)))) {
    return;
  }
  // Replaces the stamped line for stderr only; the day file already has its own copy.
  if (mLimits.journal) line = std::string(level == kLogError ? "<3>" : "<6>") + text + "\n";
  std::lock_guard<std::mutex> guard(mStderr->lock);
  // A full queue refuses the new line and keeps the older ones; the writer reports the count ahead
  // of its next batch.
  if (mStderr->lines.size() >= mLimits.stderrLines ||
      mStderr->bytes + line.size() > mLimits.stderrBytes) {
    ++mStderr->dropped;
    return;
  }
  mStderr->bytes += line.size();
  mStderr->lines.push_back(std::move(line));
  // A writer already gathering wakes by itself after kStderrGather, so it is notified early only
  // when the batch becomes full. Testing for equality does that once per batch, not for each line
  // beyond it.
  if (mStderr->waiting || mStderr->lines.size() == kStderrBatchLines) mStderr->changed.notify_all();
}

}  // namespace host
}  // namespace vorn
