/*
 * Connects to the host over TCP or the local channel and layers three multiplexed clients on one
 * buffered binary protocol. Each constructor finishes with a connected server that has passed its
 * check, so login can send a token at once. A successful login keeps the ticket that callers and
 * logout present afterwards. The clients share one transport, so their calls must follow one
 * another and not overlap.
 */
#include "hostConnection.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TMultiplexedProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>

#include "jsonMember.h"
#include "platform/localServer.h"
#include "platform/tcpServerOwner.h"
#include "tHostRecords.h"

namespace vorn {
namespace ssoctl {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMultiplexedProtocol;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TSocket;

hostConnection::hostConnection(const std::string& address, int port, int timeoutMs) {
  mSocket = std::make_shared<TSocket>(address, port);
  mSocket->setConnTimeout(timeoutMs);
  mSocket->setRecvTimeout(timeoutMs);
  mSocket->setSendTimeout(timeoutMs);
  open(mSocket);
  // Connected: nothing is sent before the server's end is known to be trusted.
  if (outcome trusted = tcpServerTrusted(mSocket->getSocketFD()); !trusted) {
    mSocket->close();
    // Thrown from the constructor, this keeps the destructor from running, so no logout goes to
    // the refused server.
    throw apache::thrift::transport::TTransportException(
        apache::thrift::transport::TTransportException::NOT_OPEN, trusted.why());
  }
}

hostConnection::hostConnection(const std::string& socketPath, int timeoutMs)
    : mLocal(openLocalChannel(socketPath, timeoutMs)) {
  open(mLocal->transport());
}

void hostConnection::open(std::shared_ptr<apache::thrift::transport::TTransport> raw) {
  mTransport = std::make_shared<TBufferedTransport>(raw);
  auto protocol = std::make_shared<TBinaryProtocol>(mTransport);
  // The multiplexed protocol puts the service name before each method, as in "host:login"; a name
  // the server does not register makes the calls fail.
  mPlugin = std::make_unique<com::tavi::cbb::pkimid::ssoCustomizationServiceClient>(
      std::make_shared<TMultiplexedProtocol>(protocol, "ssoCustomization"));
  mHost = std::make_unique<vorn::host::hostServiceClient>(
      std::make_shared<TMultiplexedProtocol>(protocol, "host"));
  mDevices = std::make_unique<vorn::host::devicesServiceClient>(
      std::make_shared<TMultiplexedProtocol>(protocol, "devices"));
  // The local channel is open (and its server checked) already.
  if (!raw->isOpen()) mTransport->open();
}

// Each constructor sets just one of mLocal and mSocket, which tells the two kinds apart. Over TCP
// the connect and send limits stay as constructed.
void hostConnection::setAnswerTimeout(int timeoutMs) {
  if (mLocal) {
    mLocal->setAnswerTimeout(timeoutMs);
  } else {
    mSocket->setRecvTimeout(timeoutMs);
  }
}

hostConnection::~hostConnection() {
  try {
    logout();
    mTransport->close();
  } catch (const std::exception&) {
    // The host went away; nothing to give back.
  }
}

msgResponse hostConnection::login(const credentials& who) {
  msgRequest request;
  request.reqid = 1;
  request.msgType = kMsgLogin;
  request.version = 1;
  request.jsonBody =
      nlohmann::json{{"appName", who.appName}, {"appID", who.appID}, {"token", who.token}}.dump();
  msgResponse answer;
  mHost->login(answer, request);
  if (answer.errCode == 0) {
    // With false as its last argument parse does not throw on malformed text; the result is then
    // no object and no session is recorded.
    nlohmann::json body = nlohmann::json::parse(answer.jsonBody, nullptr, false);
    if (body.is_object()) {
      // The number is read from text: "42" gives 42, and text without leading digits gives 0.
      mTicket.sessionID = strtoll(textMember(body, "sessionID").c_str(), nullptr, 10);
      mTicket.ticket = textMember(body, "ticket");
      mLoggedIn = true;
    }
  }
  return answer;
}

void hostConnection::logout() {
  if (!mLoggedIn) return;
  // Cleared before the call, so a logout that throws is not tried again by the destructor.
  mLoggedIn = false;
  msgRequest request;
  request.reqid = 2;
  request.msgType = kMsgLogOut;
  msgResponse answer;
  mHost->logout(answer, mTicket, request);
}

}  // namespace ssoctl
}  // namespace vorn
