// The proxy of an automatic configuration script, as WinHTTP runs it.
#include "net/windows/AutoProxy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "os/windows/WideText.h"
#include "tests/support/ScriptedHttpServer.h"

namespace updater {
namespace {

TEST(AutoProxyTest, TheScriptsAnswerForEachAddressIsTheFirstProxyItNamesOrDirect) {
  ScriptedHttpServer server;
  server.Script("/proxy.pac",
                ScriptedHttpServer::Response::Ok("function FindProxyForURL(url, host) {\n"
                                                 "  if (host == \"direct.test\") return \"DIRECT\";\n"
                                                 "  return \"PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129\";\n"
                                                 "}\n"));
  const std::wstring script = windows::Wide(server.Url("/proxy.pac"));
  const struct {
    const char* url;
    std::optional<std::string> proxy;
  } cases[] = {
      {"http://example.test/files/a.bin", "127.0.0.1:3128"},
      {"https://example.test:8443/update.xml", "127.0.0.1:3128"},
      {"http://direct.test/a.bin", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(windows::AutoConfiguredProxy(c.url, script, false), c.proxy);
  }
}

TEST(AutoProxyTest, AScriptThatCannotBeHadGivesNoAnswer) {
  ScriptedHttpServer server;
  server.Script("/broken.pac", ScriptedHttpServer::Response::Ok("this is not a script {"));
  // The first path is never given to the server; the second downloads but does not parse. Both
  // must end in nullopt, since "" would mean a direct connection.
  for (const std::string path : {"/missing.pac", "/broken.pac"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(windows::AutoConfiguredProxy("http://example.test/a.bin", windows::Wide(server.Url(path)), false),
              std::nullopt);
  }
  // Neither a script nor a search of the network: nothing to ask.
  EXPECT_EQ(windows::AutoConfiguredProxy("http://example.test/a.bin", L"", false), std::nullopt);
}

}  // namespace
}  // namespace updater
