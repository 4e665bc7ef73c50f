// Keeps the metrics file of node_exporter's textfile collector up to date:
// <folder>/sso-customization.prom, replaced whole (a temporary file renamed
// over it, never through a link), so a scrape never reads half of it. It is
// written at start, whenever the text changed (looked at once a second, so
// at most once a second) and once more when the writer stops.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vorn {
namespace host {

constexpr const char* kMetricsFileName = "sso-customization.prom";
// The scrape runs as another user (node_exporter's): the file is readable by all.
constexpr int kMetricsFileMode = 0644;

class textfileWriter {
 public:
  // text: the metrics now; say: where its lines go (level, text).
  textfileWriter(std::string folder, std::function<std::string()> text,
                 std::function<void(int, const std::string&)> say);
  // Stops the thread, when started, and writes once more.
  ~textfileWriter();

  // Looks once a second from now on, on a thread of its own.
  void start();
  // Writes the text when it differs from what was last written; true when it wrote.
  bool writeIfChanged();

  const std::string& path() const { return mPath; }

 private:
  void run();

  std::string mFolder;
  std::string mPath;
  std::function<std::string()> mText;
  std::function<void(int, const std::string&)> mSay;
  std::string mWritten;         // the text last written
  bool mFailing = false;        // the last write failed (said once until one succeeds)
  bool mFolderMissing = false;  // said once until it is there
  std::mutex mLock;             // mWritten, mFailing, mFolderMissing; and the stop
  std::mutex mStopLock;
  std::condition_variable mStop;
  bool mStopping = false;
  std::thread mThread;
};

}  // namespace host
}  // namespace vorn
