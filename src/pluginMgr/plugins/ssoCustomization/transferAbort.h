// Lets the plug-in's release end every transfer in flight at once instead of
// waiting out its time limits.
#pragma once

#include <mutex>
#include <set>

#include <curl/curl.h>

namespace vorn {
namespace ssoCustomization {

class tTransferAbort {
 public:
  tTransferAbort() = default;
  tTransferAbort(const tTransferAbort&) = delete;
  tTransferAbort& operator=(const tTransferAbort&) = delete;

  // Makes the handle's transfers abortable: its sockets are known to abortAll,
  // and once aborted it opens no new one and stops at the next progress call.
  void attach(CURL* handle);
  // Shuts down every socket of a transfer in flight, so that each ends with an
  // error at once; every later transfer of an attached handle fails at once.
  void abortAll();
  bool aborted();

 private:
  static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int closeSocket(void* self, curl_socket_t socket);
  static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  std::mutex mLock;
  std::set<curl_socket_t> mSockets;
  bool mAborted = false;
};

}  // namespace ssoCustomization
}  // namespace vorn
