// A client's connection to plugin-host: one TCP connection carrying the
// host's services and the plug-in's service through a multiplexed protocol.
#pragma once

#include <memory>

#include <thrift/transport/TSocket.h>
#include <string>

#include <thrift/transport/TTransport.h>

#include "devicesService.h"
#include "platform/localServer.h"
#include "hostService.h"
#include "ssoCustomizationService.h"

namespace vorn {
namespace ssoctl {

using com::tavi::cbb::pkimid::msgRequest;
using com::tavi::cbb::pkimid::msgResponse;
using com::tavi::cbb::pkimid::sessionTicket;

struct credentials {
  std::string appName;
  std::string appID;
  std::string token;
};

class hostConnection {
 public:
  // Opens the connection; throws apache::thrift::TException when the host
  // cannot be reached, and when the server's end is not on the loopback or
  // not held by a user ssoctl trusts (before anything is sent).
  hostConnection(const std::string& address, int port, int timeoutMs);
  // Over the host's local admin channel at path (its socket; on Windows its
  // pipe); throws also when the server there is not trusted (before anything
  // is sent).
  hostConnection(const std::string& socketPath, int timeoutMs);
  ~hostConnection();

  // Logs in; the answer's errCode says whether a session was opened.
  msgResponse login(const credentials& who);
  void logout();

  // How long one answer may take from now on (a long server-side wait needs more).
  void setAnswerTimeout(int timeoutMs);

  const sessionTicket& ticket() const { return mTicket; }
  com::tavi::cbb::pkimid::ssoCustomizationServiceClient& plugin() { return *mPlugin; }
  vorn::host::hostServiceClient& host() { return *mHost; }
  vorn::host::devicesServiceClient& devices() { return *mDevices; }

 private:
  // The clients over the raw transport, opened.
  void open(std::shared_ptr<apache::thrift::transport::TTransport> raw);

  std::shared_ptr<apache::thrift::transport::TSocket> mSocket;  // over TCP
  std::unique_ptr<localChannel> mLocal;                         // or the local channel
  std::shared_ptr<apache::thrift::transport::TTransport> mTransport;
  std::unique_ptr<com::tavi::cbb::pkimid::ssoCustomizationServiceClient> mPlugin;
  std::unique_ptr<vorn::host::hostServiceClient> mHost;
  std::unique_ptr<vorn::host::devicesServiceClient> mDevices;
  sessionTicket mTicket;
  bool mLoggedIn = false;
};

}  // namespace ssoctl
}  // namespace vorn
