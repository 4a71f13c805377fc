// The file digest's case that only Linux can run: a FIFO, which Windows has
// none of in its file system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/digest/Md5Digest.h"
#include "tests/engine/digest/DigestedBytes.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

TEST(FileDigestTest, DigestsFromAPipe) {
  TemporaryDirectory directory;
  const std::vector<unsigned char> bytes = Pattern((40u << 20) + 12345);
  Md5Digest expected;
  expected.Update(bytes.data(), bytes.size());
  const std::string digest = expected.FinalHex();
  const std::string pipe = directory.File("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::thread writer([&] { WriteFile(pipe, bytes); });
  const std::string fromPipe = FileDigest(pipe);
  writer.join();
  EXPECT_EQ(fromPipe, digest);
}

}  // namespace

}  // namespace updater
