// The libcurl share handles of the transfers (connections, TLS sessions and
// resolved names), one for each CA store they trust: a connection or TLS
// session verified under one store is never taken by a transfer that trusts
// another. When the store changes (the bundle replaced, removed, or another
// one configured), the old store's share takes no new transfer, and it is
// released, closing its connections, once the last handle using it is gone.
#pragma once

#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "platform/tlsTrust.h"

namespace vorn {
namespace ssoCustomization {

class tCurlShare {
 public:
  tCurlShare();
  ~tCurlShare();
  tCurlShare(const tCurlShare&) = delete;
  tCurlShare& operator=(const tCurlShare&) = delete;
  // Null when libcurl could not make one.
  CURLSH* handle() const { return mHandle; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* mHandle = nullptr;
  std::mutex mLocks[CURL_LOCK_DATA_LAST];
};

// A handle that uses a share holds it (and must be cleaned up before it lets
// go of it): the share then outlives every handle attached to it.
class tTrustShares {
 public:
  tTrustShares() = default;
  tTrustShares(const tTrustShares&) = delete;
  tTrustShares& operator=(const tTrustShares&) = delete;

  // The share of the transfers that trust trust (null: an unusable bundle):
  // the current one, or a fresh one when the current one was for another store.
  std::shared_ptr<tCurlShare> shareFor(const std::shared_ptr<const loadedTrust>& trust);
  // The current share, for a transfer that verifies no certificate.
  std::shared_ptr<tCurlShare> current();
  // The shares made so far (for tests).
  unsigned long long made();

 private:
  std::mutex mLock;
  bool mHaveCurrent = false;                  // under mLock
  std::shared_ptr<tCurlShare> mCurrent;       // under mLock
  std::shared_ptr<const loadedTrust> mTrust;  // under mLock: the store mCurrent is for
  bool mTrustKnown = false;                   // under mLock: mTrust was given
  unsigned long long mMade = 0;               // under mLock
};

}  // namespace ssoCustomization
}  // namespace vorn
