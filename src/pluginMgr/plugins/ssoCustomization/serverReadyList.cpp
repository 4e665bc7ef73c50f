/*
 * Shares out post slots among servers, round robin, with a limit per server. A server's name waits
 * in mTurns while it is listed, in mHeld while it is held, and in neither while it has no ready
 * queue or no free slot. Each change to a server's state ends in update(), which restores that
 * rule. There is no lock here, so callers must keep their calls from overlapping.
 */
#include "serverReadyList.h"

#include <algorithm>

namespace vorn {
namespace ssoCustomization {

void tServerReadyList::add(const std::string& queue, const std::string& server) {
  mServers[server].ready.push_back(queue);
  update(server);
}

bool tServerReadyList::next(std::string& queue, std::string& server,
                            const std::function<bool(const std::string& server)>& mayStart) {
  while (!mTurns.empty()) {
    std::string name = std::move(mTurns.front());
    mTurns.pop_front();
    auto found = mServers.find(name);
    if (found == mServers.end()) continue;
    serverState& state = found->second;
    state.listed = false;
    // remove() can empty the ready list while the name still waits for its turn; update() then
    // drops the server unless posts are in flight.
    if (state.ready.empty() || state.inFlight >= mPerServer) {
      update(name);
      continue;
    }
    if (mayStart && !mayStart(name)) {
      state.held = true;
      mHeld.push_back(name);
      continue;
    }
    queue = std::move(state.ready.front());
    state.ready.pop_front();
    ++state.inFlight;
    server = name;
    // Goes to the back of the turns if more can start. With two slots, queues a1, a2, a3 on A and
    // b1 on B start as a1, b1, a2; a3 waits for finished(A).
    update(name);
    return true;
  }
  return false;
}

void tServerReadyList::finished(const std::string& server) {
  auto found = mServers.find(server);
  if (found == mServers.end() || found->second.inFlight == 0) return;
  --found->second.inFlight;
  update(server);
}

void tServerReadyList::remove(const std::string& queue, const std::string& server) {
  auto found = mServers.find(server);
  if (found == mServers.end()) return;
  std::deque<std::string>& ready = found->second.ready;
  ready.erase(std::remove(ready.begin(), ready.end(), queue), ready.end());
  update(server);
}

void tServerReadyList::releaseHeld() {
  std::vector<std::string> held;
  held.swap(mHeld);
  for (const std::string& name : held) {
    auto found = mServers.find(name);
    if (found == mServers.end()) continue;
    found->second.held = false;
    update(name);
  }
}

void tServerReadyList::clear() {
  mServers.clear();
  mTurns.clear();
  mHeld.clear();
}

size_t tServerReadyList::inFlight(const std::string& server) const {
  auto found = mServers.find(server);
  return found == mServers.end() ? 0 : found->second.inFlight;
}

void tServerReadyList::update(const std::string& name) {
  auto found = mServers.find(name);
  if (found == mServers.end()) return;
  serverState& state = found->second;
  // A name is in mTurns or mHeld at most once, and its state is not erased while it is there.
  if (state.listed || state.held) return;
  if (!state.ready.empty() && state.inFlight < mPerServer) {
    state.listed = true;
    mTurns.push_back(name);
  } else if (state.ready.empty() && state.inFlight == 0) {
    mServers.erase(found);
  }
}

}  // namespace ssoCustomization
}  // namespace vorn
