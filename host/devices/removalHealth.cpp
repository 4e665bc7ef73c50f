/*
 * Watches from its own thread whether key removals can reach the plug-in, and reports when the
 * answer changes. Each round fetches fresh facts, adds the remembered lost key and turns them into
 * one sentence, empty when all is well. A lost removal wakes the thread early; otherwise it looks
 * every second.
 */
#include "removalHealth.h"

#include "deploymentCheck.h"
#include "logText.h"
#include "platform/smartCardServiceHint.h"

namespace vorn {
namespace host {

namespace {

constexpr auto kLookEvery = std::chrono::seconds(1);
constexpr const char* kRepair =
    "check settings.json against host.json with plugin-host --check; on an installed "
    "package dpkg-reconfigure sso-customization repairs it";

}  // namespace

// The first match wins: a removal actually lost outranks a late login, which outranks a missing
// card service.
std::string removalProblem(const removalFacts& facts) {
  std::string prefix = "removals are not delivered: ";
  if (!facts.pluginLoggedIn && !facts.lostKey.empty()) {
    return prefix + "the plug-in is not logged in (the removal of key " +
           escapeControlText(facts.lostKey) + " reached no plug-in session); " + kRepair;
  }
  if (!facts.pluginLoggedIn && facts.loginGraceOver && facts.endpoints > 0) {
    return prefix + "the plug-in has not logged in although " + std::to_string(facts.endpoints) +
           " endpoint(s) are configured; " + kRepair;
  }
  if (facts.pcscState.rfind("no service", 0) == 0) {
    return prefix + "no PC/SC service (" + facts.pcscState + "): " + kSmartCardServiceQuestion;
  }
  return "";
}

removalHealth::removalHealth(std::function<removalFacts()> facts,
                             std::function<void(const std::string&)> changed)
    : mFacts(std::move(facts)), mChanged(std::move(changed)) {
  mThread = std::thread([this] {
    std::unique_lock<std::mutex> guard(mLock);
    while (!mStopping) {
      // evaluate() takes mLock itself, so holding it here would deadlock.
      guard.unlock();
      evaluate();
      guard.lock();
      // mLook stays set if a removal is lost during evaluate(), so this wait then returns at once.
      mWake.wait_for(guard, kLookEvery, [this] { return mStopping || mLook; });
      mLook = false;
    }
  });
}

removalHealth::~removalHealth() {
  {
    std::lock_guard<std::mutex> guard(mLock);
    mStopping = true;
  }
  // The callbacks may still run until join() returns, so what they use must outlive this object.
  mWake.notify_all();
  mThread.join();
}

void removalHealth::removalLost(const std::string& keyNumber) {
  std::lock_guard<std::mutex> guard(mLock);
  mLostKey = keyNumber;
  mLook = true;
  mWake.notify_all();
}

std::string removalHealth::problem() {
  std::lock_guard<std::mutex> guard(mLock);
  return mProblem;
}

void removalHealth::evaluate() {
  removalFacts facts = mFacts();
  std::string finding;
  {
    std::lock_guard<std::mutex> guard(mLock);
    // A login mends a loss: removals from then on reach the plug-in.
    if (facts.pluginLoggedIn) mLostKey.clear();
    facts.lostKey = mLostKey;
    finding = removalProblem(facts);
    if (finding == mProblem) return;
    mProblem = finding;
  }
  // Called without the lock, so the callback may call problem().
  mChanged(finding);
}

}  // namespace host
}  // namespace vorn
