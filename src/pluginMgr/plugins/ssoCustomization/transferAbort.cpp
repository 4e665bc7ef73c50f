/*
 * Keeps a set of the sockets libcurl has open for attached handles, so that another thread can cut
 * them off. The open and close callbacks maintain the set, the progress callback polls the abort
 * flag, and one mutex guards both.
 */
#include "transferAbort.h"

#include "platform/sockets.h"

namespace vorn {
namespace ssoCustomization {

void tTransferAbort::attach(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &tTransferAbort::openSocket);
  // libcurl keeps this raw pointer, so the object must outlive the handle and its connections.
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &tTransferAbort::closeSocket);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &tTransferAbort::progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

void tTransferAbort::abortAll() {
  std::lock_guard<std::mutex> guard(mLock);
  // Set under the lock openSocket holds: a socket is either already in the set and shut down
  // below, or refused.
  mAborted = true;
  // Only shut down, not erased: libcurl still closes each one through closeSocket.
  for (curl_socket_t socket : mSockets) shutdownSocket(socket);
}

bool tTransferAbort::aborted() {
  std::lock_guard<std::mutex> guard(mLock);
  return mAborted;
}

curl_socket_t tTransferAbort::openSocket(void* self, curlsocktype /*purpose*/,
                                         curl_sockaddr* address) {
  auto* registry = static_cast<tTransferAbort*>(self);
  std::lock_guard<std::mutex> guard(registry->mLock);
  if (registry->mAborted) return CURL_SOCKET_BAD;
  curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
  if (socket != CURL_SOCKET_BAD) registry->mSockets.insert(socket);
  return socket;
}

// Closed under the lock, so that abortAll never shuts down a number that has
// been closed and handed to somebody else.
int tTransferAbort::closeSocket(void* self, curl_socket_t socket) {
  auto* registry = static_cast<tTransferAbort*>(self);
  std::lock_guard<std::mutex> guard(registry->mLock);
  registry->mSockets.erase(socket);
  closeSocketHandle(socket);
  return 0;
}

int tTransferAbort::progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Nonzero makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, even before it has a
  // socket.
  return static_cast<tTransferAbort*>(self)->aborted() ? 1 : 0;
}

}  // namespace ssoCustomization
}  // namespace vorn
