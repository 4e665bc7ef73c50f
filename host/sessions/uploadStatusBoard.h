#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace vorn {
namespace host {

// The recent upload-status messages that plug-ins sent, for clients that wait
// for the outcome of an upload. Thread-safe.
class uploadStatusBoard {
 public:
  // Records one status body ({"terminalID", "upLoadStatus"}).
  void record(const std::string& jsonBody);
  // The position after the newest message.
  int64_t cursor();
  // Waits until a message for terminalID after the cursor arrives; false on time-out.
  bool waitFor(const std::string& terminalID, int64_t afterCursor,
               std::chrono::milliseconds timeout, std::string& jsonBody);
  // Ends every wait (with false), and every later one at once.
  void close();
  // Whether close() has been called: a wait that ended false ended for that.
  bool closed();

 private:
  struct statusMessage {
    int64_t position;
    std::string terminalID;
    std::string jsonBody;
  };
  bool findAfter(const std::string& terminalID, int64_t afterCursor, std::string& jsonBody) const;

  std::mutex mLock;
  std::condition_variable mArrived;
  std::deque<statusMessage> mMessages;
  int64_t mNextPosition = 1;
  bool mClosed = false;
};

}  // namespace host
}  // namespace vorn
