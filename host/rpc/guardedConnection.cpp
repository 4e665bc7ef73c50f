/*
 * Keeps one moving deadline for a connection, switching between an idle limit and a call limit.
 * Reads ask left how long they may wait, received starts the call limit with the first bytes, and
 * callDone returns to the idle limit once the call is answered.
 */
#include "guardedConnection.h"

#include <algorithm>

#include <thrift/transport/TTransportException.h>

namespace vorn {
namespace host {

using apache::thrift::transport::TTransportException;
using Clock = std::chrono::steady_clock;

connectionDeadline::connectionDeadline(connectionRegistry& registry, THRIFT_SOCKET key)
    : mRegistry(registry),
      mKey(key),
      mDeadline(Clock::now() +
                std::min(registry.limits().idleTimeout, registry.limits().untrustedIdleTimeout)) {}

std::chrono::seconds connectionDeadline::idleLimit() {
  const connectionLimits& limits = mRegistry.limits();
  return mRegistry.trusted(mKey) ? limits.idleTimeout
                                 : std::min(limits.idleTimeout, limits.untrustedIdleTimeout);
}

std::chrono::milliseconds connectionDeadline::left(const std::string& peer) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(mDeadline - Clock::now());
  if (left.count() > 0) return left;
  if (mInCall) {
    mRegistry.line("closing connection from " + peer + ": a call did not arrive whole within " +
                   std::to_string(mRegistry.limits().callTimeout.count()) + " s");
  } else {
    mRegistry.line("closing connection from " + peer + ": idle for " +
                   std::to_string(idleLimit().count()) + " s" +
                   (mRegistry.trusted(mKey) ? "" : " without a session"));
  }
  throw TTransportException(TTransportException::TIMED_OUT, "connection time limit");
}

void connectionDeadline::received(uint32_t bytes) {
  // Later bytes of the same call do not extend the deadline, so a client sending one byte at a
  // time still has callTimeout in total.
  if (mInCall || bytes == 0) return;
  mInCall = true;
  mDeadline = Clock::now() + mRegistry.limits().callTimeout;
}

void connectionDeadline::callDone() {
  mInCall = false;
  // Trust is looked up here, so a login made in this call already brings the longer limit: 600 s
  // instead of 10 by default.
  mDeadline = Clock::now() + idleLimit();
}

}  // namespace host
}  // namespace vorn
