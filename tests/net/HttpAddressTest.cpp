#include "net/HttpAddress.h"

#include <gtest/gtest.h>

namespace updater {

namespace {

struct AddressCase {
  const char* text;
  bool parses;
  HttpScheme scheme;
  const char* host;
  std::uint16_t port;
  const char* object;
};

class HttpAddressTable : public testing::TestWithParam<AddressCase> {};

TEST_P(HttpAddressTable, SplitsLikeTheRequestNeeds) {
  const AddressCase& expected = GetParam();
  HttpAddress address;
  ASSERT_EQ(HttpAddress::Parse(expected.text, &address), expected.parses) << expected.text;
  if (!expected.parses) return;
  EXPECT_EQ(address.scheme, expected.scheme);
  EXPECT_EQ(address.host, expected.host);
  EXPECT_EQ(address.port, expected.port);
  EXPECT_EQ(address.object, expected.object);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, HttpAddressTable,
    testing::Values(
        AddressCase{"http://example.com/update/a.dll", true, HttpScheme::Http, "example.com", 80, "/update/a.dll"},
        AddressCase{"HTTPS://Example.com", true, HttpScheme::Https, "Example.com", 443, "/"},
        AddressCase{"http://h:8080/p?x=1&y=2#part", true, HttpScheme::Http, "h", 8080, "/p?x=1&y=2"},
        AddressCase{"http://h?q", true, HttpScheme::Http, "h", 80, "/?q"},
        AddressCase{"http://user:secret@h:81/", true, HttpScheme::Http, "h", 81, "/"},
        AddressCase{"http://[::1]:8443/x", true, HttpScheme::Http, "[::1]", 8443, "/x"},
        AddressCase{"http://h:/x", true, HttpScheme::Http, "h", 80, "/x"},
        AddressCase{"ftp://files.example.com/a.dll", true, HttpScheme::Other, "files.example.com", 21, "/a.dll"},
        AddressCase{"file:///tmp/a.dll", true, HttpScheme::Other, "", 0, "/tmp/a.dll"},
        AddressCase{"example.com/a.dll", false, HttpScheme::Other, "", 0, ""},
        AddressCase{"", false, HttpScheme::Other, "", 0, ""},
        AddressCase{"://h/x", false, HttpScheme::Other, "", 0, ""},
        AddressCase{"1http://h/x", false, HttpScheme::Other, "", 0, ""},
        AddressCase{"http:///x", false, HttpScheme::Other, "", 0, ""},
        AddressCase{"http://h:99999/x", false, HttpScheme::Other, "", 0, ""},
        AddressCase{"http://h:0/x", false, HttpScheme::Other, "", 0, ""},
        AddressCase{"http://h:8o/x", false, HttpScheme::Other, "", 0, ""},
        AddressCase{"http://h/a b", false, HttpScheme::Other, "", 0, ""},
        AddressCase{"http://[::1/x", false, HttpScheme::Other, "", 0, ""}));

}  // namespace

}  // namespace updater
