// What the RPC server asks of each connection, whatever carries it (a TCP or
// Unix-domain socket, the Windows admin pipe): its key in the registry, and
// its time limits, kept alike: silent between calls longer than the idle
// limit, or a call not complete within the call limit, and the connection is
// closed with a line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "connectionRegistry.h"

namespace vorn {
namespace host {

class guardedConnection {
 public:
  virtual ~guardedConnection() = default;
  // The connection's key in the registry.
  virtual THRIFT_SOCKET connectionKey() const = 0;
  // The call has been answered: the idle limit counts from now.
  virtual void callDone() = 0;
};

class connectionDeadline {
 public:
  connectionDeadline(connectionRegistry& registry, THRIFT_SOCKET key);
  // The time left for the next bytes to arrive. When none is left, writes
  // the line (naming peer) and throws TTransportException TIMED_OUT.
  std::chrono::milliseconds left(const std::string& peer);
  // Bytes arrived: the first ones of a call start its limit.
  void received(uint32_t bytes);
  void callDone();

 private:
  // The idle limit: shorter until the connection has shown a live session.
  std::chrono::seconds idleLimit();

  connectionRegistry& mRegistry;
  THRIFT_SOCKET mKey;
  bool mInCall = false;
  std::chrono::steady_clock::time_point mDeadline;
};

}  // namespace host
}  // namespace vorn
