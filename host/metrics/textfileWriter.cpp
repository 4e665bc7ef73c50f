/*
 * Compares a freshly made metrics text with the one last written and replaces the file when they
 * differ. A thread started by start() does this about once a second, and the destructor does it a
 * last time after joining that thread. mStopLock guards only the stop flag, while mLock serialises
 * the writers and what they remember.
 */
#include "textfileWriter.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "fileSystem.h"
#include "logLevels.h"
#include "platform/durableFile.h"
#include "platform/fileStatus.h"

namespace vorn {
namespace host {

namespace {
constexpr auto kLookEvery = std::chrono::seconds(1);
}  // namespace

textfileWriter::textfileWriter(std::string folder, std::function<std::string()> text,
                               std::function<void(int, const std::string&)> say)
    : mFolder(std::move(folder)), mText(std::move(text)), mSay(std::move(say)) {
  if (!mFolder.empty() && mFolder.back() != '/' && mFolder.back() != '\\') {
    mFolder += kPathSeparator;
  }
  mPath = mFolder + kMetricsFileName;
}

textfileWriter::~textfileWriter() {
  {
    // The flag is set under the lock that run() waits with, so the wake-up cannot fall between its
    // test and its sleep.
    std::lock_guard<std::mutex> guard(mStopLock);
    mStopping = true;
  }
  mStop.notify_all();
  if (mThread.joinable()) mThread.join();
  writeIfChanged();
}

void textfileWriter::start() { mThread = std::thread(&textfileWriter::run, this); }

void textfileWriter::run() {
  std::unique_lock<std::mutex> guard(mStopLock);
  while (!mStopping) {
    // Released during the write, so the destructor can set the flag while a slow disk is still
    // busy.
    guard.unlock();
    writeIfChanged();
    guard.lock();
    mStop.wait_for(guard, kLookEvery, [this] { return mStopping; });
  }
}

bool textfileWriter::writeIfChanged() {
  std::string text = mText();
  std::lock_guard<std::mutex> guard(mLock);
  if (text == mWritten) return false;
  if (!isPathExist(mFolder)) {
    // node_exporter not installed (yet): nothing to write for, and no error.
    if (!mFolderMissing) {
      mSay(kLogInfo, "metrics folder " + mFolder + " is not there: no metrics file until it is");
    }
    mFolderMissing = true;
    return false;
  }
  mFolderMissing = false;
  // Line feeds alone, on Windows too: the text format takes no carriage return.
  if (!replaceFileBytes(mPath, text, kMetricsFileMode)) {
    if (!mFailing) {
      mSay(kLogError, "metrics file " + mPath + " not written (" + std::strerror(errno) +
                          "); tried again every second");
    }
    mFailing = true;
    return false;
  }
  if (mFailing) mSay(kLogInfo, "metrics file " + mPath + " written again");
  mFailing = false;
  // Kept only after a success: after a failed write the same text still counts as changed at the
  // next look.
  mWritten = std::move(text);
  return true;
}

}  // namespace host
}  // namespace vorn
