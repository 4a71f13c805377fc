/*
 * Pins down how an address is taken apart for a request and how address text is made fit to show
 * or to send. One table drives HttpAddress::Parse through accepted and refused spellings, with the
 * exact scheme, host, port and object wanted. The other tests pass whole lines of text to
 * WithoutPasswords and WithSpacesEncoded, and the last one hands the encoded text back to Parse,
 * which refuses a literal space.
 */
#include "net/HttpAddress.h"

#include <gtest/gtest.h>

namespace updater {

namespace {

// In a row with parses false the fields after it are placeholders that are never compared.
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

// Each address in a text loses its password and nothing else: the user name,
// the host, the rest of the line stay as they are.
TEST(WithoutPasswordsTest, HidesThePasswordOfEveryAddressInAText) {
  // The password ends at the last at sign before the path, so "p@ss" is hidden whole. In PortOnly
  // the colon and at sign belong to the query and must not be taken for a login.
  const struct {
    const char* name;
    const char* text;
    const char* shown;
  } cases[] = {
      {"Address", "http://player:s3cret@h:81/a.dll", "http://player:***@h:81/a.dll"},
      {"NoPath", "https://player:s3cret@h", "https://player:***@h"},
      {"AtSignInThePassword", "http://player:p@ss@h/x", "http://player:***@h/x"},
      {"EmptyPassword", "http://player:@h/x", "http://player:***@h/x"},
      {"UserAlone", "http://player@h/x", "http://player@h/x"},
      {"PortOnly", "http://h:8080/x?user=a:b@c", "http://h:8080/x?user=a:b@c"},
      {"InALine", "下载文件http://u:pw@h/a 失败！原因：服务器返回 HTTP 404。",
       "下载文件http://u:***@h/a 失败！原因：服务器返回 HTTP 404。"},
      {"TwoInALine", "a http://u:one@h/x b https://v:two@k c", "a http://u:***@h/x b https://v:***@k c"},
      {"CutAtABlank", "http://h/x then user:pw@elsewhere", "http://h/x then user:pw@elsewhere"},
      {"NoAddress", "重命名文件失败 a:b@c", "重命名文件失败 a:b@c"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutPasswords(c.text), c.shown) << c.name;
}

TEST(WithSpacesEncodedTest, EncodesEachLiteralSpaceAndNothingElse) {
  EXPECT_EQ(WithSpacesEncoded("http://h/my file  v2.dat"), "http://h/my%20file%20%20v2.dat");
  EXPECT_EQ(WithSpacesEncoded("http://h/游戏.dat?a=%41"), "http://h/游戏.dat?a=%41");
  // A text with a line break comes back untouched, its space included.
  EXPECT_EQ(WithSpacesEncoded("http://h/a b\r\nc"), "http://h/a b\r\nc");
  HttpAddress address;
  EXPECT_TRUE(HttpAddress::Parse(WithSpacesEncoded("http://h/a b"), &address));
  EXPECT_EQ(address.object, "/a%20b");
}

}  // namespace

}  // namespace updater
