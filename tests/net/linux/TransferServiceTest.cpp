#include "net/TransferService.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/EnvironmentVariable.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

// The certificates are read once per service, from SSL_CERT_FILE and
// SSL_CERT_DIR when they are set, and every later connection shares them.
TEST(TransferServiceTest, TheTrustedCertificatesAreLoadedOncePerServiceFromTheOpenSslSettings) {
  TemporaryDirectory directory("updater-castore");
  const std::filesystem::path certificate = directory.path() / "ca.pem";
  const std::filesystem::path empty = directory.path() / "none";
  std::filesystem::create_directory(empty);
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=updater-test-ca -days 1 -keyout '" +
                           (directory.path() / "ca.key").string() + "' -out '" + certificate.string() +
                           "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const ScopedEnvironmentVariable certificateFile("SSL_CERT_FILE", certificate.string());
  const ScopedEnvironmentVariable certificateDirectory("SSL_CERT_DIR", empty.string());

  TransferService service;
  EXPECT_EQ(service.CaStoreLoads(), 0);
  void* const first = service.CaStore();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(service.CaStore(), first);
  EXPECT_EQ(service.CaStoreLoads(), 1);
  // Exactly the one certificate of SSL_CERT_FILE (the directory lookup holds
  // no objects until a verification asks it).
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(static_cast<X509_STORE*>(first))), 1);
}

}  // namespace

}  // namespace updater
