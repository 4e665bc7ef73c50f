/*
 * Keeps a short numbered history of status bodies and lets callers block until one for their
 * terminal appears. record() appends and wakes the waiters, which rescan the deque under the one
 * mutex. A caller that takes cursor() first and passes it to waitFor() also finds a message
 * recorded in between.
 */
#include "uploadStatusBoard.h"

#include "jsonMember.h"
#include <nlohmann/json.hpp>

namespace vorn {
namespace host {

namespace {

constexpr size_t kKeptMessages = 256;

}  // namespace

void uploadStatusBoard::record(const std::string& jsonBody) {
  // With exceptions off, malformed JSON yields a discarded value instead of a throw.
  nlohmann::json body = nlohmann::json::parse(jsonBody, nullptr, false);
  std::string terminalID = textMember(body, "terminalID");
  std::lock_guard<std::mutex> guard(mLock);
  mMessages.push_back(statusMessage{mNextPosition++, terminalID, jsonBody});
  if (mMessages.size() > kKeptMessages) mMessages.pop_front();
  mArrived.notify_all();
}

int64_t uploadStatusBoard::cursor() {
  std::lock_guard<std::mutex> guard(mLock);
  // The newest position handed out, 0 before the first message; findAfter() looks strictly beyond
  // it.
  return mNextPosition - 1;
}

// The caller must hold mLock. The oldest match wins, and jsonBody stays untouched on false.
bool uploadStatusBoard::findAfter(const std::string& terminalID, int64_t afterCursor,
                                  std::string& jsonBody) const {
  for (const statusMessage& message : mMessages) {
    if (message.position > afterCursor && message.terminalID == terminalID) {
      jsonBody = message.jsonBody;
      return true;
    }
  }
  return false;
}

bool uploadStatusBoard::waitFor(const std::string& terminalID, int64_t afterCursor,
                                std::chrono::milliseconds timeout, std::string& jsonBody) {
  std::unique_lock<std::mutex> guard(mLock);
  mArrived.wait_for(guard, timeout,
                    [&] { return mClosed || findAfter(terminalID, afterCursor, jsonBody); });
  return !mClosed && findAfter(terminalID, afterCursor, jsonBody);
}

void uploadStatusBoard::close() {
  std::lock_guard<std::mutex> guard(mLock);
  mClosed = true;
  mArrived.notify_all();
}

bool uploadStatusBoard::closed() {
  std::lock_guard<std::mutex> guard(mLock);
  return mClosed;
}

}  // namespace host
}  // namespace vorn
