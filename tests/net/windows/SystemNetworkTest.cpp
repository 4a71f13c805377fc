#include "net/SystemNetwork.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "os/File.h"
#include "tests/support/EnvironmentVariable.h"

namespace updater {

namespace {

const std::string kAddedCa = std::string(UPDATER_SOURCE_DIR) + "/tests/net/windows/added-ca.pem";

std::size_t Certificates(const std::string& bundle) {
  std::size_t count = 0;
  for (std::size_t at = bundle.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = bundle.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++count;
  }
  return count;
}

// Loads the certificates with SSL_CERT_FILE set to `file` ("" for unset).
std::string BundleWith(const std::string& file) {
  void* loaded = nullptr;
  {
    const ScopedEnvironmentVariable certificateFile("SSL_CERT_FILE", file);
    loaded = SystemNetwork::LoadCertificates();
  }
  EXPECT_NE(loaded, nullptr);
  const std::string bundle = loaded != nullptr ? *static_cast<std::string*>(loaded) : std::string();
  SystemNetwork::FreeCertificates(loaded);
  return bundle;
}

TEST(SystemNetworkTest, WithoutAnAddedFileTheSystemStoreIsUsedAsItIs) {
  EXPECT_EQ(BundleWith(""), "");
  EXPECT_EQ(BundleWith("C:/no/such/ca.pem"), "");
}

TEST(SystemNetworkTest, AnAddedFileComesAfterTheSystemsRootsInOneBundle) {
  std::string added;
  ASSERT_EQ(ReadWholeFile(kAddedCa, 1 << 16, &added), WholeFileRead::Read);
  const std::string bundle = BundleWith(kAddedCa);
  // The given bundle is all Schannel trusts then: the system's roots first.
  ASSERT_GE(bundle.size(), added.size());
  EXPECT_EQ(bundle.substr(bundle.size() - added.size()), added);
  // If the bundle holds 42 certificates and the file 2, the part before the file must hold 40.
  EXPECT_EQ(Certificates(bundle) - Certificates(added), Certificates(bundle.substr(0, bundle.size() - added.size())));
  EXPECT_GT(Certificates(bundle), Certificates(added)) << "the system's store holds no root certificate";
}

}  // namespace

}  // namespace updater
