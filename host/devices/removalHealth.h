// Whether key removals can reach the SSO endpoints, as the service manager's
// status line (systemctl status) and the host's status show it: a removal
// that reached no plug-in session, a plug-in that has not logged in although
// endpoints are configured, or no PC/SC service to watch the readers, each
// gives "removals are not delivered: ..." until it is mended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vorn {
namespace host {

// What the finding is made of.
struct removalFacts {
  bool pluginLoggedIn = false;
  int endpoints = 0;            // configured in SSOconf.ini
  bool loginGraceOver = false;  // the plug-in has had its time to log in
  std::string lostKey;          // the last removal that reached no plug-in session, since a login
  std::string pcscState;        // the smart-card watch's state; empty when not watched
};

// "" when removals are delivered, else the text beginning "removals are not delivered: ".
std::string removalProblem(const removalFacts& facts);

class removalHealth {
 public:
  // facts: gathers the current facts but lostKey; changed: the new finding
  // ("" when mended), called from the health's own thread.
  removalHealth(std::function<removalFacts()> facts,
                std::function<void(const std::string&)> changed);
  // Ends its thread within a second.
  ~removalHealth();

  // A removal of this key reached no plug-in session.
  void removalLost(const std::string& keyNumber);
  // The finding as last made.
  std::string problem();

 private:
  void evaluate();

  std::function<removalFacts()> mFacts;
  std::function<void(const std::string&)> mChanged;
  std::mutex mLock;
  std::condition_variable mWake;
  bool mStopping = false;  // under mLock
  std::string mLostKey;    // under mLock
  std::string mProblem;    // under mLock
  bool mLook = false;      // under mLock: a loss to look at now
  std::thread mThread;
};

}  // namespace host
}  // namespace vorn
