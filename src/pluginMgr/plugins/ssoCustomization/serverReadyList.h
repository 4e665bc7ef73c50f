// Which queue's post starts next: the queues that have a post waiting and
// none in flight, kept per server (scheme://host:port), and the servers that
// have such a queue and a free slot, taken in turn. Starting a post costs the
// same whatever the number of queues or servers: nothing is scanned.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn {
namespace ssoCustomization {

class tServerReadyList {
 public:
  explicit tServerReadyList(size_t perServer) : mPerServer(perServer) {}

  // The queue has a post for server waiting and none in flight: it goes
  // behind the server's other ready queues.
  void add(const std::string& queue, const std::string& server);
  // The queue that starts next, taking a slot of its server: the servers take
  // turns, and each server's queues take turns. A server for which mayStart
  // answers false is held back (its queues keep their places) until
  // releaseHeld(). False when no queue may start.
  bool next(std::string& queue, std::string& server,
            const std::function<bool(const std::string& server)>& mayStart = nullptr);
  // A transfer to the server ended: its slot is free again.
  void finished(const std::string& server);
  // Takes a ready queue out (its endpoint was removed).
  void remove(const std::string& queue, const std::string& server);
  // The servers held back by next() take their turns again.
  void releaseHeld();
  void clear();

  size_t inFlight(const std::string& server) const;
  size_t servers() const { return mServers.size(); }

 private:
  struct serverState {
    size_t inFlight = 0;
    std::deque<std::string> ready;
    bool listed = false;  // in mTurns
    bool held = false;    // in mHeld
  };
  // Lists the server for a turn when it has a ready queue and a free slot;
  // forgets it when nothing of it is left.
  void update(const std::string& name);

  size_t mPerServer;
  std::unordered_map<std::string, serverState> mServers;
  std::deque<std::string> mTurns;
  std::vector<std::string> mHeld;
};

}  // namespace ssoCustomization
}  // namespace vorn
