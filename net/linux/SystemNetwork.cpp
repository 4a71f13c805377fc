#include "net/SystemNetwork.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>

#include "net/TransferService.h"

namespace updater {

namespace {

// Gives a new TLS connection the run's certificate store, loaded once by the
// transfer service, instead of a bundle parsed again for every connection.
// Asked for here, when a TLS connection is made: a run over plain HTTP never
// parses the bundle.
CURLcode UseSharedCaStore(CURL*, void* context, void* service) {
  void* store = static_cast<TransferService*>(service)->CaStore();
  if (store == nullptr || X509_STORE_up_ref(static_cast<X509_STORE*>(store)) != 1) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace

void* SystemNetwork::LoadCertificates() {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  const auto setting = [](const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : fallback;
  };
  // Either may be missing (a system with only a bundle file, or only a
  // directory); the verification then finds no issuer and refuses.
  X509_STORE_load_file(store, setting(X509_get_default_cert_file_env(), X509_get_default_cert_file()));
  X509_STORE_load_path(store, setting(X509_get_default_cert_dir_env(), X509_get_default_cert_dir()));
  return store;
}

void SystemNetwork::FreeCertificates(void* certificates) {
  if (certificates != nullptr) X509_STORE_free(static_cast<X509_STORE*>(certificates));
}

void SystemNetwork::ConfigureTransfer(void* handle, TransferService& service, const std::string&) {
  CURL* const easy = static_cast<CURL*>(handle);
  // curl loads no certificates itself: every connection gets the service's
  // store (SSL_CERT_FILE / SSL_CERT_DIR honoured there). Proxies come from
  // the environment, as curl reads it.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &UseSharedCaStore);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&service));
}

}  // namespace updater
