#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <vector>

#include "platform/tlsTrust.h"
#include "platform/safeOpen.h"

namespace vorn {
namespace ssoCustomization {

struct loadedTrust {
  X509_STORE* store = nullptr;  // null: libcurl's own default applies
  ~loadedTrust() {
    if (store != nullptr) X509_STORE_free(store);
  }
};

namespace {

CURLcode shareStore(CURL*, void* sslContext, void* trust) {
  const loadedTrust* loaded = static_cast<const loadedTrust*>(trust);
  if (loaded == nullptr || loaded->store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  // The context takes a reference of its own; the store itself is shared.
  X509_STORE_up_ref(loaded->store);
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslContext), loaded->store);
  return CURLE_OK;
}

CURLcode refuseTls(CURL*, void*, void*) { return CURLE_SSL_CACERT_BADFILE; }

std::string systemBundle() {
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  return version != nullptr && version->cainfo != nullptr ? version->cainfo : "";
}

}  // namespace

std::string systemTrustStore() {
  std::string bundle = systemBundle();
  return bundle.empty() ? "libcurl's default CA path" : bundle;
}

std::shared_ptr<const loadedTrust> loadTrust(const std::string& configured, std::string& reason) {
  std::string path = configured.empty() ? systemBundle() : configured;
  auto trust = std::make_shared<loadedTrust>();
  if (path.empty()) return trust;  // no bundle known: libcurl's default (a CA path) stays
  openedFile opened = openRegularFileForReading(path, kMaxCaBundleBytes);
  if (opened.file == nullptr) {
    reason = opened.reason;
    return nullptr;
  }
  std::vector<char> bytes(static_cast<size_t>(opened.size));
  size_t got = bytes.empty() ? 0 : fread(bytes.data(), 1, bytes.size(), opened.file.get());
  opened.file.reset();
  if (got != bytes.size()) {
    reason = "it could not be read whole";
    return nullptr;
  }
  BIO* memory = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  STACK_OF(X509_INFO)* infos =
      memory != nullptr ? PEM_X509_INFO_read_bio(memory, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(memory);
  trust->store = X509_STORE_new();
  int certificates = 0;
  for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 != nullptr && X509_STORE_add_cert(trust->store, info->x509) == 1) {
      ++certificates;
    }
    if (info->crl != nullptr) X509_STORE_add_crl(trust->store, info->crl);
  }
  if (infos != nullptr) sk_X509_INFO_pop_free(infos, X509_INFO_free);
  // The flags libcurl sets on a context's store, set once here: a shared
  // store is then never changed while connections use it.
  if (trust->store != nullptr) {
    X509_STORE_set_flags(trust->store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  }
  if (trust->store == nullptr || certificates == 0) {
    reason = "it holds no certificate";
    return nullptr;
  }
  return trust;
}

void useTrust(CURL* handle, const loadedTrust* trust) {
  if (trust != nullptr && trust->store == nullptr) return;
  // libcurl reads no bundle of its own and keeps no store of its own (its
  // cache would take the place of ours): the callback hands it the store.
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  if (trust == nullptr) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &refuseTls);
    return;
  }
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &shareStore);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, const_cast<loadedTrust*>(trust));
}

}  // namespace ssoCustomization
}  // namespace vorn
