// The digest of a body being written comes from the writer's buffers: a
// fresh body is never read back, a held part is, and however the writes and
// the read-back interleave the digests are those of the file's bytes.
#include "engine/fetch/BodyDigest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/digest/ContentDigests.h"
#include "os/FileFaults.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

constexpr std::size_t kMiB = 1u << 20;

DigestTexts DigestsOf(const std::string& content, bool withSha256) {
  ContentDigests digests(withSha256);
  digests.Update(content.data(), content.size());
  return digests.Finish();
}

struct Stream {
  const char* name;
  std::size_t held;                 // bytes in the file before the digest starts
  std::vector<std::size_t> writes;  // then written and handed over one after the other
  bool withSha256;
};

void PrintTo(const Stream& stream, std::ostream* out) { *out << stream.name; }

class BodyDigestTest : public testing::TestWithParam<Stream> {
 protected:
  ~BodyDigestTest() override { FileFaults::Reset(); }

  // Writes `stream`'s bytes (of `content`) as a download would, handing each
  // write to the digest; its result.
  // `longestWait`: how long the writer may wait for the spare buffer (0: the
  // digest reads back whatever it has no buffer for).
  std::optional<DigestTexts> Write(const Stream& stream, const std::string& content,
                                   std::chrono::milliseconds longestWait) {
    WriteFile(directory_.path() / "body", content.substr(0, stream.held));
    File file;
    EXPECT_EQ(file.Open(directory_.File("body"), File::Access::ReadWrite), File::OpenResult::Opened);
    EXPECT_TRUE(file.SeekToEnd());
    BodyDigest digest(file, 0, stream.held, stream.withSha256, longestWait);
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(BodyDigest::kBufferBytes);
    std::size_t end = stream.held;
    for (const std::size_t size : stream.writes) {
      std::memcpy(buffer.get(), content.data() + end, size);
      EXPECT_TRUE(file.Write(buffer.get(), size));
      end += size;
      buffer = digest.Written(std::move(buffer), size, end);
      EXPECT_NE(buffer, nullptr);
    }
    return digest.Finish();
  }

  static std::size_t Total(const Stream& stream) {
    std::size_t total = stream.held;
    for (const std::size_t size : stream.writes) total += size;
    return total;
  }

  TemporaryDirectory directory_{"body-digest"};
};

// Whether the writer waits for the spare buffer or the digest reads the
// bytes back, the digests are the same.
TEST_P(BodyDigestTest, TheDigestsAreThoseOfTheFilesBytes) {
  const Stream& stream = GetParam();
  const std::string content = RandomBytes(Total(stream), 3);
  const DigestTexts expected = DigestsOf(content, stream.withSha256);
  for (const std::chrono::milliseconds wait : {BodyDigest::kLongestWait, std::chrono::milliseconds(0)}) {
    const std::optional<DigestTexts> digest = Write(stream, content, wait);
    ASSERT_TRUE(digest.has_value()) << wait.count();
    EXPECT_EQ(digest->md5, expected.md5) << wait.count();
    EXPECT_EQ(digest->sha256, expected.sha256) << wait.count();
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, BodyDigestTest,
                         testing::Values(Stream{"Nothing", 0, {}, false}, Stream{"OneSmallWrite", 0, {1000}, false},
                                         Stream{"ManyFullBuffers", 0, {kMiB, kMiB, kMiB, kMiB, kMiB, 17}, true},
                                         Stream{"BuffersOfEverySize", 0, {1, kMiB, 4096, kMiB - 1, 3, kMiB}, false},
                                         Stream{"AHeldPartOnly", 2 * kMiB + 9, {}, false},
                                         Stream{
                                             "AHeldPartThenWrites", 3 * kMiB + 5, {kMiB, kMiB, kMiB, kMiB, 100}, true},
                                         Stream{"ASmallHeldPartThenWrites", 10, {kMiB, 7, kMiB}, false}),
                         [](const testing::TestParamInfo<Stream>& info) { return std::string(info.param.name); });

// A fresh body's bytes are digested as they were handed over: the file is
// not read at all (given the writer time to wait, however slow this machine).
TEST_F(BodyDigestTest, AFreshBodyIsNeverReadBack) {
  const Stream stream{"fresh", 0, {kMiB, kMiB, kMiB, 5}, true};
  const std::string content = RandomBytes(Total(stream), 4);
  FileFaults::StartRecording();
  const std::optional<DigestTexts> digest = Write(stream, content, std::chrono::seconds(30));
  const std::vector<RecordedFileCall> calls = FileFaults::Recorded();
  FileFaults::Reset();
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(digest->md5, DigestsOf(content, false).md5);
  for (const RecordedFileCall& call : calls) EXPECT_NE(call.call, FileCall::Read) << call.path;
}

// A held part that cannot be read back gives no digest, and the error says
// which file failed and why.
TEST_F(BodyDigestTest, AFailedReadBackGivesNoDigestAndItsError) {
  const Stream stream{"held", kMiB, {1000}, false};
  FileFaults::FailNext(FileCall::Read, EIO, "body");
  const std::string content = RandomBytes(Total(stream), 5);
  WriteFile(directory_.path() / "body", content.substr(0, stream.held));
  File file;
  ASSERT_EQ(file.Open(directory_.File("body"), File::Access::ReadWrite), File::OpenResult::Opened);
  BodyDigest digest(file, 0, stream.held, false);
  EXPECT_FALSE(digest.Finish().has_value());
  ASSERT_TRUE(digest.readError().has_value());
  EXPECT_EQ(digest.readError()->number(), EIO);
  EXPECT_EQ(digest.readError()->path(), directory_.File("body"));
}

}  // namespace

}  // namespace updater
