#include "trustShares.h"

namespace vorn {
namespace ssoCustomization {

tCurlShare::tCurlShare() : mHandle(curl_share_init()) {
  if (mHandle == nullptr) return;
  curl_share_setopt(mHandle, CURLSHOPT_LOCKFUNC, &tCurlShare::lock);
  curl_share_setopt(mHandle, CURLSHOPT_UNLOCKFUNC, &tCurlShare::unlock);
  curl_share_setopt(mHandle, CURLSHOPT_USERDATA, this);
  curl_share_setopt(mHandle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(mHandle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(mHandle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

// Closes the connections it kept; no handle uses it any more.
tCurlShare::~tCurlShare() {
  if (mHandle != nullptr) curl_share_cleanup(mHandle);
}

void tCurlShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<tCurlShare*>(self)->mLocks[data].lock();
}

void tCurlShare::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<tCurlShare*>(self)->mLocks[data].unlock();
}

std::shared_ptr<tCurlShare> tTrustShares::shareFor(
    const std::shared_ptr<const loadedTrust>& trust) {
  std::lock_guard<std::mutex> guard(mLock);
  if (mHaveCurrent && !mTrustKnown) {
    // Made before any store was loaded: it holds plain-http connections only
    // (a TLS one could trust nothing), which serve any store.
    mTrust = trust;
    mTrustKnown = true;
  }
  if (!mHaveCurrent || mTrust != trust) {
    // The old share goes with the last handle that holds it.
    mCurrent = std::make_shared<tCurlShare>();
    mTrust = trust;
    mHaveCurrent = true;
    mTrustKnown = true;
    ++mMade;
  }
  return mCurrent;
}

std::shared_ptr<tCurlShare> tTrustShares::current() {
  std::lock_guard<std::mutex> guard(mLock);
  if (!mHaveCurrent) {
    mCurrent = std::make_shared<tCurlShare>();
    mHaveCurrent = true;
    ++mMade;
  }
  return mCurrent;
}

unsigned long long tTrustShares::made() {
  std::lock_guard<std::mutex> guard(mLock);
  return mMade;
}

}  // namespace ssoCustomization
}  // namespace vorn
