// What a transfer takes from the system it runs on: the certificates it
// trusts and the proxy it goes through. Internal to net/: TransferService
// loads the certificates once, HttpTransfer configures every transfer here.
// One source per platform (net/linux, net/windows).
#pragma once

#include <string>

namespace updater {

class TransferService;

class SystemNetwork {
 public:
  // Loads the trusted certificates (TransferService::CaStore calls it once).
  // Linux: an X509_STORE* of the file named by SSL_CERT_FILE and the
  // directory named by SSL_CERT_DIR, each in place of OpenSSL's default when
  // set; null when OpenSSL cannot make one. Windows: a std::string* holding,
  // when SSL_CERT_FILE names a readable PEM file, the system's root
  // certificates and that file's, as one PEM bundle; empty otherwise, so
  // Schannel checks against the system store alone.
  static void* LoadCertificates();
  static void FreeCertificates(void* certificates);

  // Gives `handle` (a CURL*) the certificate options for a transfer of `url`
  // through `service` and, where the system has its own proxy settings
  // (Windows), the proxy unless the environment names one. Any thread.
  static void ConfigureTransfer(void* handle, TransferService& service, const std::string& url);
};

}  // namespace updater
