/*
 * Plays the plug-in's host inside the test process: one object serves as context, host, logger and
 * notify service, and records what the plug-in calls. The plug-in may call from its own threads,
 * so mLock guards the records and the queue of scripted notifications. mChanged wakes both the
 * tests waiting for a record and the plug-in waiting in registerNotify. Tests read the records as
 * copies, and the plug-in is released before the members it calls into are destroyed.
 */
#include "inProcessHost.h"
#include "resultCodes.h"

#include <cstdarg>
#include <stdexcept>

namespace vorn {
namespace testSupport {

namespace {

constexpr const char* kLoginAnswer =
    "{\"sessionID\": \"42\", \"ticket\": \"t-42\", \"timeout\": \"1800\", \"notifyPort\": \"0\"}";

}  // namespace

// The default handler accepts every login. A handler set in its place has to fill in errCode
// itself, since login() takes its result from that field.
inProcessHost::inProcessHost() {
  onLogin = [](tMsgRequest*, tMsgResponse* response) {
    response->errCode = 0;
    response->jsonBody->assign(kLoginAnswer);
  };
}

// Waits are ended first because a plug-in thread may be blocked in registerNotify; a release that
// joins this thread would otherwise never return. After releasePlugin mPlugin is null, so nothing
// is released twice.
inProcessHost::~inProcessHost() {
  if (mPlugin != nullptr) {
    endWaits();
    release(mPlugin);
  }
}

// The library is opened on the first call only, and later calls reuse its exports. Only the latest
// plug-in is remembered, so an earlier one has to be released before the next is created.
iPlugin* inProcessHost::createPlugin() {
  if (mLibrary.create == nullptr) {
    outcome loaded = mLibrary.open(SSO_PLUGIN_PATH, "ssoCustomization");
    if (!loaded) throw std::runtime_error(loaded.why());
  }
  mPlugin = mLibrary.create(this);
  return mPlugin;
}

iPlugin* inProcessHost::createPlugin(const std::function<iPlugin*(iPluginContext*)>& make,
                                     std::function<void(iPlugin*)> release) {
  mRelease = std::move(release);
  mPlugin = make(this);
  return mPlugin;
}

// An empty mRelease means the library's export is used, also when the caller of the second
// createPlugin passed an empty function.
void inProcessHost::release(iPlugin* plugin) {
  if (mRelease) {
    mRelease(plugin);
  } else {
    mLibrary.release(plugin);
  }
}

// The limit is only compared afterwards and interrupts nothing: a release of 2500 ms under a limit
// of 2000 ms returns false after 2500 ms. Pending registerNotify calls are not ended here, unlike
// in the destructor.
bool inProcessHost::releasePlugin(std::chrono::milliseconds limit) {
  auto started = std::chrono::steady_clock::now();
  release(mPlugin);
  mPlugin = nullptr;
  return std::chrono::steady_clock::now() - started < limit;
}

std::vector<logLine> inProcessHost::lines() {
  std::lock_guard<std::mutex> guard(mLock);
  return mLines;
}

// The condition is tested before the first sleep, so a line logged earlier returns true at once.
bool inProcessHost::waitForLine(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(mLock);
  return mChanged.wait_for(guard, timeout, [&] {
    for (const logLine& line : mLines) {
      if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

bool inProcessHost::waitForLineCount(const std::string& text, size_t count,
                                     std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(mLock);
  return mChanged.wait_for(guard, timeout, [&] {
    size_t found = 0;
    // The comparison adds 0 or 1, so a line that holds the text twice still counts once.
    for (const logLine& line : mLines) found += line.text.find(text) != std::string::npos;
    return found >= count;
  });
}

size_t inProcessHost::countLines(const std::string& text) {
  std::lock_guard<std::mutex> guard(mLock);
  size_t count = 0;
  for (const logLine& line : mLines) count += line.text.find(text) != std::string::npos;
  return count;
}

std::vector<recordedRequest> inProcessHost::logins() {
  std::lock_guard<std::mutex> guard(mLock);
  return mLogins;
}

void inProcessHost::pushNotify(const notifyAnswer& answer) {
  std::lock_guard<std::mutex> guard(mLock);
  mNotifyQueue.push_back(answer);
  // Tests and registerNotify sleep on the same condition variable; waking only one could pick a
  // waiter whose condition does not hold and leave the right one asleep.
  mChanged.notify_all();
}

// The flag is not set back, so later calls do not block either. Answers still queued are handed
// out first; only an empty queue gives the failure.
void inProcessHost::endWaits() {
  std::lock_guard<std::mutex> guard(mLock);
  mWaitsEnded = true;
  mChanged.notify_all();
}

int inProcessHost::registerNotifyCalls() {
  std::lock_guard<std::mutex> guard(mLock);
  return mRegisterNotifyCalls;
}

// Only the pointer is kept, so the clock must outlive the calls stamped with it. Earlier calls get
// no time: with a clock given after the first of three logins, loginTimes() holds two entries and
// logins() three.
void inProcessHost::stampWith(iClock& clock) {
  std::lock_guard<std::mutex> guard(mLock);
  mStampClock = &clock;
}

std::vector<int64_t> inProcessHost::loginTimes() {
  std::lock_guard<std::mutex> guard(mLock);
  return mLoginTimes;
}

std::vector<int64_t> inProcessHost::registerNotifyTimes() {
  std::lock_guard<std::mutex> guard(mLock);
  return mRegisterNotifyTimes;
}

std::vector<std::string> inProcessHost::sentNotifications() {
  std::lock_guard<std::mutex> guard(mLock);
  return mSent;
}

bool inProcessHost::waitForNotifications(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(mLock);
  return mChanged.wait_for(guard, timeout, [&] { return mSent.size() >= count; });
}

std::vector<recordedRequest> inProcessHost::routedRequests() {
  std::lock_guard<std::mutex> guard(mLock);
  return mRoutedRequests;
}

std::vector<std::string> inProcessHost::routedPlugins() {
  std::lock_guard<std::mutex> guard(mLock);
  return mRouted;
}

bool inProcessHost::login(tMsgRequest* request, tMsgResponse* response) {
  {
    std::lock_guard<std::mutex> guard(mLock);
    mLogins.push_back(recordedRequest{request->reqid, request->msgType, request->version,
                                      request->extend, request->jsonBody->toString()});
    if (mStampClock != nullptr) mLoginTimes.push_back(mStampClock->steadyMilliseconds());
    mChanged.notify_all();
  }
  // Called after mLock is released, so a handler may itself use logins() or waitForLine() without
  // a deadlock. The login is already recorded, so a test can see it while the handler still
  // blocks.
  onLogin(request, response);
  return response->errCode == 0;
}

// pluginName is recorded but does not choose the target. Without a plug-in the result is false and
// response stays untouched.
bool inProcessHost::routeRequest(const char* pluginName, tSessionTicket* ticket,
                                 tMsgRequest* request, tMsgResponse* response) {
  {
    std::lock_guard<std::mutex> guard(mLock);
    mRouted.push_back(pluginName);
    mRoutedRequests.push_back(recordedRequest{request->reqid, request->msgType, request->version,
                                              request->extend, request->jsonBody->toString()});
  }
  // mLock must be free here: the plug-in may log while it handles the request, and log() takes the
  // same mutex.
  return mPlugin != nullptr && mPlugin->onRequest(ticket, request, response);
}

void inProcessHost::log(int level, const char* format, ...) {
  char text[8192];
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  // Longer text is cut to 8191 characters and the closing zero, so a wait for text beyond that
  // point does not succeed.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> guard(mLock);
  mLines.push_back(logLine{level, text, format});
  mChanged.notify_all();
}

// The call is counted and stamped before it blocks, which lets a test tell that the plug-in has
// started waiting. Each queued answer serves one call.
bool inProcessHost::registerNotify(tSessionTicket* /*ticket*/, tMsgResponse* notification) {
  std::unique_lock<std::mutex> guard(mLock);
  ++mRegisterNotifyCalls;
  if (mStampClock != nullptr) mRegisterNotifyTimes.push_back(mStampClock->steadyMilliseconds());
  mChanged.notify_all();
  // The wait gives up mLock while asleep; otherwise pushNotify and endWaits could not get in to
  // end it.
  mChanged.wait(guard, [this] { return mWaitsEnded || !mNotifyQueue.empty(); });
  if (mNotifyQueue.empty()) {
    notification->errCode = vorn::kCodeSessionMissing;
    return false;
  }
  notifyAnswer answer = mNotifyQueue.front();
  mNotifyQueue.pop_front();
  notification->errCode = answer.errCode;
  notification->msgType = answer.msgType;
  notification->jsonBody->assign(answer.jsonBody.c_str());
  return answer.ok;
}

void inProcessHost::sendNotify(tMsgResponse* notification) {
  std::lock_guard<std::mutex> guard(mLock);
  char header[128];
  // Even with the longest values the header takes 106 characters, so it fits the buffer. msgType
  // is padded to eight hex digits: 18 appears as 0x00000012.
  snprintf(header, sizeof header, "respid=%d msgType=0x%08x version=%d errCode=%d extend=%lld ",
           notification->respid, static_cast<unsigned>(notification->msgType),
           notification->version, notification->errCode,
           static_cast<long long>(notification->extend));
  mSent.push_back(header + notification->jsonBody->toString());
  mChanged.notify_all();
}

// Calls the plug-in directly, so the request does not appear in routedRequests(). The ticket,
// request and response live only for this call, which is why the outcome carries copies.
requestOutcome sendRequest(iPlugin* plugin, int32_t msgType, const std::string& body,
                           int32_t reqid) {
  tSessionTicket ticket;
  ticket.sessionID = 1;
  ticket.ticket = "t";
  tMsgRequest request;
  request.reqid = reqid;
  request.msgType = msgType;
  request.jsonBody->assign(body.c_str());
  tMsgResponse response;
  bool result = plugin->onRequest(&ticket, &request, &response);
  return requestOutcome{result, response.respid, response.msgType, response.errCode,
                        response.jsonBody->toString()};
}

}  // namespace testSupport
}  // namespace vorn
