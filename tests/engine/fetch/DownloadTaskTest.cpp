#include "engine/fetch/DownloadTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "engine/digest/ContentDigests.h"
#include "engine/digest/Md5Digest.h"
#include "engine/files/PartialDownload.h"
#include "engine/install/PackedFile.h"
#include "os/Clock.h"
#include "os/File.h"
#include "os/FileFaults.h"
#include "os/ShownPath.h"
#include "tests/engine/fetch/DownloadTaskFixture.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;
using Response = ScriptedHttpServer::Response;
using Ending = ScriptedHttpServer::Ending;
using RangeMode = ScriptedHttpServer::RangeMode;
using S = DownloadState;

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

TEST_F(DownloadTaskTest, AFreshDownloadCreatesThePartialFileAndInstallsTheBody) {
  server.Script("/a.dll", Response::Ok(content));
  EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded);
  EXPECT_EQ(sink.States(), (std::vector<S>{S::SendingRequest, S::StartingDownload, S::Downloading, S::DownloadEnded}));
  EXPECT_EQ(task().progress().size(), content.size());
  EXPECT_EQ(task().progress().bytesDone(), content.size());
  EXPECT_EQ(task().progress().speed(), 0u);  // under a second: no progress report
  EXPECT_EQ(task().httpStatus(), 200);
  EXPECT_EQ(ReadFile(order.localPath), content);
  EXPECT_FALSE(fs::exists(Partial()));
  EXPECT_TRUE(sink.Logs().empty());
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].requestLine, "GET /a.dll HTTP/1.0");
  EXPECT_EQ(server.Requests()[0].headerLines, ExpectedLines(""));
}

TEST_F(DownloadTaskTest, AFailingAddressIsLoggedOnceAndTheNextOneIsTried) {
  server.Script("/missing", Response::Status(404));
  server.Script("/a.dll", Response::Ok(content));
  order.urls = {server.Url("/missing"), "", server.Url("/a.dll")};
  EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded);
  EXPECT_EQ(sink.States(), (std::vector<S>{S::SendingRequest, S::Error, S::SendingRequest, S::StartingDownload,
                                           S::Downloading, S::DownloadEnded}));
  EXPECT_EQ(sink.Logs(), (std::vector<std::string>{"下载文件" + server.Url("/missing") + " 失败，返回状态404 ！"}));
  EXPECT_EQ(ReadFile(order.localPath), content);
}

TEST_F(DownloadTaskTest, EveryKindOfFailedAttemptHasItsMessage) {
  Response cut = Response::Ok(content);
  cut.ending = Ending::Reset;
  cut.endAfterBytes = 10;
  server.Script("/error", Response::Status(500));
  server.Script("/unasked", Response::Status(206, "x"));  // a range nobody asked for
  server.Script("/cut", cut);
  struct Case {
    std::string url;
    std::string message;
    std::vector<S> states;
  };
  // The attempt ends in Error, then the run does, having no address left.
  const std::vector<S> refused = {S::SendingRequest, S::Error, S::Error};
  const std::vector<S> broken = {S::SendingRequest, S::StartingDownload, S::Downloading, S::Error, S::Error};
  for (const Case& c :
       {Case{"not an address", "解析下载文件not an address 失败！", refused},
        Case{"ftp://127.0.0.1/a.dll", "解析下载文件ftp://127.0.0.1/a.dll 服务类型失败！", refused},
        Case{server.Url("/error"), "下载文件" + server.Url("/error") + " 失败，返回状态500 ！", refused},
        Case{server.Url("/unasked"), "下载文件" + server.Url("/unasked") + " 失败，返回状态206 ！", refused},
        Case{server.Url("/cut"), "下载文件" + server.Url("/cut") + " 失败！原因：网络错误（…）。", broken}}) {
    RecordingSink own;
    reportTo = &own;
    order.listedSize = 12345;
    order.urls = {c.url};
    EXPECT_EQ(Make().Run(), TaskOutcome::Failed) << c.url;
    EXPECT_EQ(own.States(), c.states) << c.url;
    std::vector<std::string> logs = own.Logs();
    for (std::string& line : logs) line = WithoutLibraryWords(line);
    EXPECT_EQ(logs, (std::vector<std::string>{c.message}));
    fs::remove(Partial());
  }
  EXPECT_FALSE(fs::exists(order.localPath));
}

TEST_F(DownloadTaskTest, NoAddressMeansErrorWithoutAMessage) {
  for (const std::vector<std::string>& urls : {std::vector<std::string>{}, std::vector<std::string>{"", ""}}) {
    RecordingSink own;
    reportTo = &own;
    order.urls = urls;
    EXPECT_EQ(Make().Run(), TaskOutcome::Failed);
    EXPECT_EQ(own.States(), (std::vector<S>{S::Error}));
    EXPECT_TRUE(own.Logs().empty());
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DownloadTaskTest, TheTargetDirectoryIsMadeOrTheTaskFails) {
  WriteFile(temporary.File("blocker"), "a file, not a directory");
  order.localPath = temporary.File("blocker/deeper/a.dll");
  EXPECT_EQ(Make().Run(), TaskOutcome::Failed);
  EXPECT_EQ(sink.States(), (std::vector<S>{S::Error}));
  // The line, then the file that stands in the way, in the system's words.
  const std::vector<std::string> logs = sink.Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].starts_with("创建文件夹" + ShownPath(temporary.File("blocker/deeper/")) +
                                  " 失败！原因：本地文件" + ShownPath(temporary.File("blocker")) + " 创建目录失败（"))
      << logs[0];
  EXPECT_TRUE(logs[0].ends_with("）。")) << logs[0];
}

// A partial download file continues with a range line, whatever the case of
// its header, also when it holds the header only, also for a short md5.
TEST_F(DownloadTaskTest, APartialDownloadIsContinuedWithTheTrueOffset) {
  struct Case {
    std::string md5;
    std::string header;
    std::size_t held;
  };
  const std::string digest = DigestOf(content);
  for (const Case& c : {Case{digest, Upper(digest), 100000}, Case{digest, digest, 0},
                        Case{"abc", std::string("ABC") + std::string(29, '\0'), 5000}}) {
    RecordingSink own;
    reportTo = &own;
    order.md5 = c.md5;
    order.listedSize = content.size();
    server.ClearScript("/a.dll");
    server.Script("/a.dll", Response::Ok(content));
    fs::remove(order.localPath);
    WriteFile(Partial(), c.header + content.substr(0, c.held));
    const std::size_t before = server.Requests().size();

    EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded) << c.held;
    const auto request = server.Requests().at(before);
    EXPECT_EQ(request.headerLines, ExpectedLines("RANGE: bytes=" + std::to_string(c.held) + "-"));
    EXPECT_EQ(ReadFile(order.localPath), content);
    EXPECT_EQ(task().progress().size(), content.size());
    EXPECT_EQ(task().httpStatus(), 206);
    EXPECT_EQ(own.States(), (std::vector<S>{S::SendingRequest, S::Downloading, S::DownloadEnded}));
    EXPECT_FALSE(fs::exists(Partial()));
    // md5 "abc" can't be checked: installed all the same, with a line that says so.
    EXPECT_EQ(own.Logs().size(), IsDigestText(c.md5) ? 0u : 1u);
  }
}

// A partial download is continued in either layout: as this version writes
// it (the body from the file's first byte, the md5 in its record) and as
// earlier versions did (a 32-byte header before the body). One of another
// md5, or a record without its file, is started afresh. Either way only the
// target is left.
TEST_F(DownloadTaskTest, APartialDownloadIsContinuedInEitherLayoutAndOneOfAnotherMd5IsDropped) {
  struct Case {
    const char* name;
    std::string record;  // "": none
    std::string file;    // the partial download file's bytes; "-": none
    std::string range;   // the range asked for; "": the whole file
  };
  const std::string md5 = DigestOf(content);
  const std::string other = DigestOf("another release's file");
  const std::string held = content.substr(0, 100000);
  for (const Case& c : {Case{"body first", md5, held, "bytes=100000-"},
                        Case{"body first, record in capitals", Upper(md5), held, "bytes=100000-"},
                        Case{"header first", "", md5 + held, "bytes=100000-"},
                        Case{"body first, record of another md5", other, held, ""},
                        Case{"header first, header of another md5", "", other + held, ""},
                        Case{"header first, but a record of another md5", other, md5 + held, ""},
                        Case{"a record without its file", md5, "-", ""}}) {
    server.ClearScript("/a.dll");
    server.Script("/a.dll", Response::Ok(content));
    fs::remove(order.localPath);
    DropPartialDownload(Partial());
    if (!c.record.empty()) WriteFile(Record(), c.record);
    if (c.file != "-") WriteFile(Partial(), c.file);
    const std::size_t before = server.Requests().size();

    EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded) << c.name;
    EXPECT_EQ(server.Requests().at(before).Header("RANGE"), c.range) << c.name;
    EXPECT_EQ(ReadFile(order.localPath), content) << c.name;
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.dll"})) << c.name;
  }
  EXPECT_TRUE(sink.Logs().empty());
}

// The digest is computed from the bytes as they are written, a continued
// download's held part read once from the file: a byte changed anywhere, in
// the held part or in what arrives, is caught, by MD5 and by SHA-256, and
// the partial download is dropped.
TEST_F(DownloadTaskTest, TheDigestWhileWritingCatchesAChangedByteWhereverItIs) {
  struct Case {
    const char* name;
    std::size_t held;         // body bytes on disk before the run (body first)
    std::size_t changedHeld;  // offset of a byte changed on disk; npos: none
    std::size_t changedSent;  // offset of a byte the server changes; npos: none
    bool sha256Only;          // an md5 that is no digest: SHA-256 alone decides
  };
  constexpr std::size_t kNone = std::string::npos;
  constexpr std::size_t kHeld = (5u << 20) + 3;
  content = RandomBytes((11u << 20) + 5, 21);
  ContentDigests digests(true);
  digests.Update(content.data(), content.size());
  const std::string sha256 = digests.Finish().sha256;
  order.listedSize = content.size();
  for (const Case& c :
       {Case{"fresh", 0, kNone, kNone, false}, Case{"fresh, SHA-256 only", 0, kNone, kNone, true},
        Case{"fresh, a byte changed in its tenth MiB", 0, kNone, 9u << 20, false},
        Case{"fresh, SHA-256 only, a byte changed", 0, kNone, 9u << 20, true},
        Case{"continued", kHeld, kNone, kNone, false}, Case{"continued, SHA-256 only", kHeld, kNone, kNone, true},
        Case{"continued, a byte changed in the held part", kHeld, 1u << 20, kNone, false},
        Case{"continued, a byte changed in what arrives", kHeld, kNone, kHeld + 7, true}}) {
    RecordingSink own;
    reportTo = &own;
    order.md5 = c.sha256Only ? "not a digest" : DigestOf(content);
    order.sha256 = sha256;
    std::string sent = content;
    if (c.changedSent != kNone) sent[c.changedSent] ^= 0x20;
    server.ClearScript("/a.dll");
    server.Script("/a.dll", Response::Ok(sent));
    fs::remove(order.localPath);
    DropPartialDownload(Partial());
    if (c.held != 0) {
      std::string held = content.substr(0, c.held);
      if (c.changedHeld != kNone) held[c.changedHeld] ^= 0x20;
      WritePartial(held);
    }
    const bool intact = c.changedHeld == kNone && c.changedSent == kNone;

    EXPECT_EQ(Make().Run(), intact ? TaskOutcome::Succeeded : TaskOutcome::Failed) << c.name;
    if (intact) {
      EXPECT_TRUE(own.Logs().empty()) << c.name;
      EXPECT_EQ(ReadFile(order.localPath), content) << c.name;
    } else {
      EXPECT_EQ(own.Logs(), (std::vector<std::string>{"校验文件" + server.Url("/a.dll") + " 失败！"})) << c.name;
      EXPECT_FALSE(fs::exists(order.localPath)) << c.name;
    }
    EXPECT_FALSE(fs::exists(Partial())) << c.name;
    EXPECT_FALSE(fs::exists(Record())) << c.name;
  }
}

// The fetched bytes are written once, into the partial download file, which
// is installed as it is: one sync of the file, the rename over the target,
// one sync of the directory. A packed download is expanded from it in
// either layout, with the same one sync (of the expansion).
TEST_F(DownloadTaskTest, AFetchedFileIsWrittenOnceAndInstalledDurably) {
  struct Case {
    const char* name;
    bool packed;
    bool headerFirst;  // continued from an earlier version's partial download file
  };
  const std::string listed = content;
  WriteFile(temporary.path() / "source", listed);
  ASSERT_TRUE(PackFile(temporary.File("source"), temporary.File("packed")));
  const std::string packed = ReadFile(temporary.path() / "packed");
  order.md5 = DigestOf(listed);
  for (const Case& c :
       {Case{"plain", false, false}, Case{"packed", true, false}, Case{"packed, header first", true, true}}) {
    const std::string& body = c.packed ? packed : listed;
    server.ClearScript("/a.dll");
    server.Script("/a.dll", Response::Ok(body));
    order.unzip = c.packed;
    order.listedSize = body.size();
    fs::remove(order.localPath);
    if (c.headerFirst) WritePartial(body.substr(0, 1000), true);

    FileFaults::StartRecording();
    EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded) << c.name;
    const std::vector<RecordedFileCall> calls = FileFaults::Recorded();
    FileFaults::Reset();

    EXPECT_EQ(ReadFile(order.localPath), listed) << c.name;
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.dll"})) << c.name;
    std::vector<std::string> written;
    std::size_t syncs = 0;
    std::size_t renamed = calls.size();
    // (A directory's sync shows as a sync of the directory opened as a file:
    // the one after the rename, and the parent's of a directory made.)
    std::set<std::string> directories;
    for (const RecordedFileCall& call : calls) {
      if (call.call == FileCall::SyncDirectory) directories.insert(call.path);
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].call == FileCall::Write && (written.empty() || written.back() != calls[i].path))
        written.push_back(calls[i].path);
      if (calls[i].call == FileCall::Sync && !directories.contains(calls[i].path)) ++syncs;
      if (calls[i].call == FileCall::Rename && calls[i].path == order.localPath) renamed = i;
    }
    ASSERT_LT(renamed + 1, calls.size()) << c.name;
    EXPECT_EQ(calls[renamed + 1], (RecordedFileCall{FileCall::SyncDirectory, temporary.File("sub")})) << c.name;
    if (c.headerFirst) {
      // The earlier layout's header still goes by a copy (made durable while
      // the digest finishes, its commit's sync finding nothing left to write,
      // renamed without a directory sync of its own), then the expansion.
      EXPECT_EQ(syncs, 3u) << c.name;
      continue;
    }
    EXPECT_EQ(syncs, 1u) << c.name;
    EXPECT_EQ(calls[renamed - 1].call, FileCall::Sync) << c.name;
    // The body once into the partial download file, its record, and for a
    // packed file the expansion.
    ASSERT_GE(written.size(), 2u) << c.name;
    EXPECT_EQ(written[0], Record()) << c.name;
    EXPECT_EQ(written[1], Partial()) << c.name;
    EXPECT_EQ(written.size(), c.packed ? 3u : 2u) << c.name;
  }
}

TEST_F(DownloadTaskTest, AnOffsetBeyondFourGibibytesIsPrintedWhole) {
  const std::uint64_t held = 5ull << 30;
  WriteFile(Partial(), order.md5);
  fs::resize_file(Partial(), 32 + held);  // sparse
  server.Script("/a.dll", Response::Status(404));
  EXPECT_EQ(Make().Run(), TaskOutcome::Failed);
  EXPECT_EQ(server.Requests().at(0).Header("RANGE"), "bytes=5368709120-");
  EXPECT_EQ(fs::file_size(Partial()), 32 + held);
}

TEST_F(DownloadTaskTest, AServerIgnoringTheRangeRebuildsTheFileFromItsStart) {
  Response whole = Response::Ok(content);
  whole.range = RangeMode::Ignore;
  server.Script("/a.dll", whole);
  WriteFile(Partial(), order.md5 + content.substr(0, 1000));
  EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded);
  EXPECT_EQ(server.Requests().at(0).Header("RANGE"), "bytes=1000-");
  EXPECT_EQ(task().httpStatus(), 200);
  EXPECT_EQ(ReadFile(order.localPath), content);
}

TEST_F(DownloadTaskTest, ARefusedRangeDropsThePartialFileAndFetchesTheWholeFileOnce) {
  Response refusing = Response::Ok(content);
  refusing.range = RangeMode::Refuse;
  server.Script("/a.dll", refusing);
  WriteFile(Partial(), order.md5 + content);  // complete body, header never removed
  EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("RANGE"), "bytes=" + std::to_string(content.size()) + "-");
  EXPECT_FALSE(requests[1].HasHeader("RANGE"));
  EXPECT_EQ(ReadFile(order.localPath), content);
  EXPECT_TRUE(sink.Logs().empty());
}

TEST_F(DownloadTaskTest, ABodyCutShortFailsKeepsWhatArrivedAndIsResumedLater) {
  Response cut = Response::Ok(content);
  cut.ending = Ending::Close;
  cut.endAfterBytes = 70000;
  server.Script("/a.dll", cut);
  server.Script("/a.dll", Response::Ok(content));

  EXPECT_EQ(Make().Run(), TaskOutcome::Failed);
  EXPECT_EQ(sink.States().back(), S::Error);
  EXPECT_EQ(sink.Logs(), (std::vector<std::string>{"下载文件" + server.Url("/a.dll") +
                                                   " 失败！原因：网络错误（the body ended after 70000 of " +
                                                   std::to_string(content.size()) + " bytes）。"}));
  EXPECT_EQ(ReadFile(Partial()), content.substr(0, 70000));
  EXPECT_EQ(ReadFile(Record()), order.md5);
  EXPECT_FALSE(fs::exists(order.localPath));

  EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded);
  EXPECT_EQ(server.Requests().at(1).Header("RANGE"), "bytes=70000-");
  EXPECT_EQ(ReadFile(order.localPath), content);
}

// A local failure of the partial download file, of its record or of the
// copy that removes an earlier version's header keeps the download's line
// and adds the file and the system's words: it is never worded as the
// server's.
TEST_F(DownloadTaskTest, ALocalFailureNamesThePartialFileAndTheSystemsReason) {
  struct Case {
    const char* name;
    FileCall call;
    int error;
    const char* pathEnd;  // the failing call's file
    const char* operation;
    const char* copyMarker;  // what follows the partial file's path in the file named ("", ".md5", ".body-")
    bool headerFirst;        // continues a partial download file of an earlier version's
  };
  server.Script("/a.dll", Response::Ok(content));
  for (const Case& c : {Case{"the record's write", FileCall::Write, ENOSPC, ".dcw.md5", "写入", ".md5", false},
                        Case{"the body's write", FileCall::Write, ENOSPC, ".dcw", "写入", "", false},
                        Case{"the copy's sync", FileCall::Sync, EIO, ".body-", "同步到磁盘", ".body-", true},
                        Case{"the copy's rename", FileCall::Rename, EACCES, ".dcw", "重命名", "", true}}) {
    RecordingSink own;
    reportTo = &own;
    DropPartialDownload(Partial());
    if (c.headerFirst) WritePartial(content.substr(0, 1000), true);
    FileFaults::FailNext(c.call, c.error, c.pathEnd);
    EXPECT_EQ(Make().Run(), TaskOutcome::Failed) << c.name;
    FileFaults::Reset();
    const std::vector<std::string> logs = own.Logs();
    ASSERT_EQ(logs.size(), 1u) << c.name;
    const std::string start =
        "下载文件" + server.Url("/a.dll") + " 失败！原因：本地文件" + ShownPath(Partial()) + c.copyMarker;
    const std::string end = std::string(" ") + c.operation + "失败（" + std::strerror(c.error) + "）。";
    EXPECT_TRUE(logs[0].starts_with(start) && logs[0].ends_with(end)) << c.name << ": " << logs[0];
    if (c.copyMarker[0] == '\0') {
      EXPECT_EQ(logs[0], start + end) << c.name;
    }
    EXPECT_FALSE(fs::exists(order.localPath)) << c.name;
  }
}

TEST_F(DownloadTaskTest, AMismatchingBodyIsNotInstalledAndItsPartialFileIsDropped) {
  server.Script("/a.dll", Response::Ok(content));
  WriteFile(order.localPath, "old");
  order.md5 = DigestOf("something else");
  EXPECT_EQ(Make().Run(), TaskOutcome::Failed);
  EXPECT_EQ(sink.States(),
            (std::vector<S>{S::SendingRequest, S::StartingDownload, S::Downloading, S::Error, S::Error}));
  EXPECT_EQ(sink.Logs(), (std::vector<std::string>{"校验文件" + server.Url("/a.dll") + " 失败！"}));
  EXPECT_FALSE(fs::exists(Partial()));
  EXPECT_EQ(ReadFile(order.localPath), "old");
}

// A sha256 on the entry must match as well as the md5; a mismatch of either
// is the same failure. With an md5 that is no digest, sha256 alone decides.
TEST_F(DownloadTaskTest, ASha256MismatchIsHandledLikeAnMd5Mismatch) {
  ContentDigests digests(true);
  digests.Update(content.data(), content.size());
  const std::string sha256 = digests.Finish().sha256;
  server.Script("/a.dll", Response::Ok(content));
  WriteFile(order.localPath, "old");
  order.sha256 = std::string(64, 'a');
  EXPECT_EQ(Make().Run(), TaskOutcome::Failed);
  EXPECT_EQ(sink.Logs(), (std::vector<std::string>{"校验文件" + server.Url("/a.dll") + " 失败！"}));
  EXPECT_FALSE(fs::exists(Partial()));
  EXPECT_EQ(ReadFile(order.localPath), "old");

  // A resumed download is checked over its held part too.
  WriteFile(Partial(), order.md5 + content.substr(0, 1000));
  order.sha256 = sha256;
  EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded);
  EXPECT_EQ(ReadFile(order.localPath), content);

  fs::remove(order.localPath);
  order.md5 = "not a digest";
  order.sha256 = std::string(64, 'b');
  EXPECT_EQ(Make().Run(), TaskOutcome::Failed);
  order.sha256 = sha256;
  EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded);
  EXPECT_EQ(ReadFile(order.localPath), content);
  EXPECT_EQ(sink.Logs().size(), 2u) << "nothing logged after the two mismatches";
}

// A packed body that does not expand, or expands into another file than the
// listed one, fails its address like a broken transfer: the next is tried.
TEST_F(DownloadTaskTest, APackedBodyThatDoesNotExpandIntoTheListedFileFailsItsAddress) {
  const auto packed = [&](const std::string& expanded) {
    WriteFile(temporary.path() / "source", expanded);
    EXPECT_TRUE(PackFile(temporary.File("source"), temporary.File("packed")));
    return ReadFile(temporary.path() / "packed");
  };
  const std::string listed = "the listed file's content\n";
  server.Script("/corrupt", Response::Ok(std::string("\x10\0\0\0", 4) + "not a zlib stream"));
  server.Script("/other", Response::Ok(packed("another file\n")));
  server.Script("/good", Response::Ok(packed(listed)));
  order.unzip = true;
  order.md5 = DigestOf(listed);
  WriteFile(order.localPath, "old");

  order.urls = {server.Url("/corrupt"), server.Url("/other")};
  EXPECT_EQ(Make().Run(), TaskOutcome::Failed);
  EXPECT_EQ(sink.Logs(), (std::vector<std::string>{"解压" + ShownPath(Partial()) + " 文件失败！",
                                                   "校验文件" + server.Url("/other") + " 失败！"}));
  EXPECT_EQ(ReadFile(order.localPath), "old");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.dll"}));

  order.urls = {server.Url("/corrupt"), server.Url("/other"), server.Url("/good")};
  EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded);
  EXPECT_EQ(ReadFile(order.localPath), listed);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.dll"}));
  std::vector<std::string> paths;
  for (const auto& request : server.Requests()) paths.push_back(request.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/corrupt", "/other", "/corrupt", "/other", "/good"}));
  // No range request: a rejected body is never continued.
  for (const auto& request : server.Requests()) EXPECT_FALSE(request.HasHeader("Range"));
}

// Many writes of the gathered pieces, a digest read back in several pieces,
// fresh and continued from an offset inside a write.
TEST_F(DownloadTaskTest, ABodyOfSeveralMebibytesIsCheckedAndInstalledWhole) {
  std::mt19937 random(11);
  content.resize((3u << 20) + 17);
  for (char& c : content) c = static_cast<char>(random());
  order.md5 = DigestOf(content);
  for (const std::size_t held : {std::size_t{0}, (std::size_t{3} << 19) + 5}) {
    server.ClearScript("/a.dll");
    server.Script("/a.dll", Response::Ok(content));
    fs::remove(order.localPath);
    if (held != 0) WriteFile(Partial(), order.md5 + content.substr(0, held));
    EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded) << held;
    EXPECT_EQ(ReadFile(order.localPath), content) << held;
    EXPECT_TRUE(sink.Logs().empty());
  }
}

TEST_F(DownloadTaskTest, WithoutContentLengthTheListedSizeStays) {
  Response unannounced = Response::Ok(content);
  unannounced.sendContentLength = false;
  server.Script("/a.dll", unannounced);
  order.listedSize = content.size() + 100;  // listed a little larger: the body stays within it
  EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded);
  EXPECT_EQ(task().progress().size(), content.size() + 100);
  EXPECT_EQ(sink.States(), (std::vector<S>{S::SendingRequest, S::Downloading, S::DownloadEnded}));
}

TEST_F(DownloadTaskTest, ProgressIsReportedAfterMoreThanASecondWithTheSpeedOfThatInterval) {
  const std::string body(4000, 'p');
  Response slow = Response::Ok(body);
  slow.chunkBytes = 1000;
  slow.chunkDelay = std::chrono::milliseconds(40);
  server.Script("/a.dll", slow);
  order.md5 = DigestOf(body);
  SteppingClock clock(600);  // 600 ms per chunk, across the 32-bit wrap
  progressClock = &clock;

  EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded);
  std::vector<RecordingSink::Report> progress;
  for (const auto& report : sink.Reports()) {
    if (report.state == S::Downloading) progress.push_back(report);
  }
  // Loop start, then after chunks 2 and 4 (1200 ms each).
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0].bytesDone, 0u);
  EXPECT_EQ(progress[1].bytesDone, 2000u);
  EXPECT_EQ(progress[1].speed, 2000u * 1000 / 1200);
  EXPECT_EQ(progress[2].bytesDone, 4000u);
  EXPECT_EQ(progress[2].speed, 2000u * 1000 / 1200);
}

TEST_F(DownloadTaskTest, StartRunsOnAThreadAndReportsTheResult) {
  server.Script("/a.dll", Response::Ok(content));
  Make().Start();
  ASSERT_TRUE(sink.WaitFor([](const auto&, const auto& finished) { return !finished.empty(); }));
  task().Join();
  EXPECT_EQ(sink.Finished(), (std::vector<S>{S::Completed}));
  EXPECT_EQ(sink.States().front(), S::Preparing);
  EXPECT_EQ(ReadFile(order.localPath), content);
}

TEST_F(DownloadTaskTest, CancelStopsTheTransferAndKeepsThePartialFile) {
  Response slow = Response::Ok(content);
  slow.chunkBytes = 1000;
  slow.chunkDelay = std::chrono::milliseconds(10);
  server.Script("/a.dll", slow);
  Make().Start();
  ASSERT_TRUE(sink.WaitFor(
      [](const auto& reports, const auto&) { return !reports.empty() && reports.back().state == S::Downloading; }));
  while (task().progress().bytesDone() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  task().Cancel();
  ASSERT_TRUE(sink.WaitFor([](const auto&, const auto& finished) { return !finished.empty(); }));
  task().Join();
  EXPECT_EQ(sink.Finished(), (std::vector<S>{S::Failed}));
  EXPECT_EQ(task().progress().state(), S::Cancelled);
  EXPECT_TRUE(sink.Logs().empty());
  const std::string held = ReadFile(Partial());
  EXPECT_EQ(held.size(), task().progress().bytesDone());
  EXPECT_LT(held.size(), content.size());
  EXPECT_EQ(held, content.substr(0, held.size()));
  EXPECT_EQ(ReadFile(Record()), order.md5);
  EXPECT_FALSE(fs::exists(order.localPath));
}

TEST_F(DownloadTaskTest, CancelEndsAStalledTransferAndTheDestructorDoesNotWait) {
  Response stalled = Response::Ok(content);
  stalled.ending = Ending::Stall;
  stalled.endAfterBytes = 100;
  server.Script("/a.dll", stalled);
  limits = TransferLimits{30, 30};
  Make().Start();
  ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(5)));
  task().Cancel();
  task().Join();
  EXPECT_EQ(task().progress().state(), S::Cancelled);
  EXPECT_EQ(sink.Finished(), (std::vector<S>{S::Failed}));

  DownloadOrder other = order;
  other.localPath = temporary.File("b.dll");
  DownloadTask abandoned(other);  // destroyed while stalled
  abandoned.SetTransferLimits(TransferLimits{30, 30});
  abandoned.Start();
  ASSERT_TRUE(server.WaitForRequests(2, std::chrono::seconds(5)));
}

// Polls `condition` every 5 ms for up to 5 s.
template <typename Condition>
bool PollUntil(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// A clock the test moves by hand.
class ManualClock final : public Clock {
 public:
  std::uint32_t TickCount() override { return now_.load(); }
  std::time_t Now() override { return 0; }
  void Advance(std::uint32_t milliseconds) { now_ += milliseconds; }

 private:
  std::atomic<std::uint32_t> now_{1000};
};

// Gathered bytes reach the file once they have waited about a second, also
// while the transfer is stalled and no further byte arrives: a kill loses at
// most that second.
TEST_F(DownloadTaskTest, GatheredBytesReachTheFileWithinASecondWhileTheTransferStalls) {
  Response stalled = Response::Ok(content);
  stalled.ending = Ending::Stall;
  stalled.endAfterBytes = 5000;
  server.Script("/a.dll", stalled);
  ManualClock flushClock;
  flushTicks = &flushClock;
  limits = TransferLimits{30, 30};
  Make().Start();
  ASSERT_TRUE(PollUntil([&] { return task().progress().bytesDone() == 5000; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // several stop checks
  EXPECT_EQ(fs::file_size(Partial()), 0u) << "gathered, not yet due";

  flushClock.Advance(1000);
  ASSERT_TRUE(PollUntil([&] { return fs::file_size(Partial()) == 5000u; }));
  // Read through os/ while the task holds the file: on Windows its handle may
  // rename the file, so only a reader that allows that can open it meanwhile.
  std::string held;
  ASSERT_EQ(ReadWholeFile(Partial(), 1 << 20, &held), WholeFileRead::Read);
  EXPECT_EQ(held, content.substr(0, 5000));
  task().Cancel();
  task().Join();
  EXPECT_EQ(task().progress().state(), S::Cancelled);
}

// More bytes than the answer announces (here: the Content-Range of a 206
// without a length) end the attempt; the next address is tried, and what the
// first one sent is not kept.
TEST_F(DownloadTaskTest, ABodyLongerThanAnnouncedFailsTheAttempt) {
  Response longer = Response::Status(206, content.substr(1000, 1000) + "trailing bytes");
  longer.headers = {"Content-Range: bytes 1000-1999/" + std::to_string(content.size())};
  longer.sendContentLength = false;
  server.Script("/a.dll", longer);
  server.Script("/b.dll", Response::Ok(content));
  WriteFile(Partial(), order.md5 + content.substr(0, 1000));
  order.urls = {server.Url("/a.dll"), server.Url("/b.dll")};
  order.listedSize = content.size();

  EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded);
  EXPECT_EQ(sink.Logs(),
            (std::vector<std::string>{"下载文件" + server.Url("/a.dll") + " 失败！内容超过声明的 1000 字节"}));
  EXPECT_EQ(server.RequestsFor("/b.dll").at(0).Header("RANGE"), "");
  EXPECT_EQ(ReadFile(order.localPath), content);
}

// Without a length the listed size binds nothing: a body that announces none
// is judged by its digest, whatever the manifest's size says; the partial
// download file is kept between the answers of a run.
TEST_F(DownloadTaskTest, ABodyWithoutALengthIsJudgedByItsDigestNotByTheListedSize) {
  const struct {
    const char* name;
    std::uint64_t listedSize;
    std::optional<std::uint64_t> bound;  // what the space check left the run, on top of the listed size
  } cases[] = {
      {"ListedSmaller", 1000, std::nullopt},
      {"ListedSmallerWithinTheSpaceLeft", 1000, 1000 + content.size()},
      {"ListedLarger", content.size() + 100, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response unannounced = Response::Ok(content);
    unannounced.sendContentLength = false;
    server.ClearScript("/a.dll");
    server.Script("/a.dll", unannounced);
    RecordingSink own;
    reportTo = &own;
    order.urls = {server.Url("/a.dll")};
    order.listedSize = c.listedSize;
    order.maxBodyBytes = c.bound;
    EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded);
    EXPECT_EQ(own.Logs(), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(order.localPath), content);
    fs::remove(order.localPath);
  }
}

// A body trickling below the floor is never silent long enough to stall: the
// window's average fails the address with its line, and the next is tried.
TEST_F(DownloadTaskTest, ATrickleBelowTheFloorFailsItsAddressAndTheNextIsTried) {
  Response trickle = Response::Ok(content);
  trickle.chunkBytes = 2;
  trickle.chunkDelay = std::chrono::milliseconds(100);
  server.Script("/slow", trickle);
  server.Script("/a.dll", Response::Ok(content));
  TransferLimits slowLimits{2, 5};
  slowLimits.slowWindowSeconds = 1;
  slowLimits.slowFloorBytesPerSecond = 1000;
  limits = slowLimits;
  order.urls = {server.Url("/slow"), server.Url("/a.dll")};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(sink.Logs(), (std::vector<std::string>{"下载文件" + server.Url("/slow") +
                                                   " 失败！传输速度过慢 (too slow: less than 1000 bytes/s over 1 s)"}));
  EXPECT_EQ(ReadFile(order.localPath), content);
}

// The task's bound (the signed listed size, or what the space check left an
// unsigned run) fails an address whose answer would pass it, before a byte of
// it is written; the next address is tried.
TEST_F(DownloadTaskTest, AnAnswerPassingTheBoundFailsItsAddressAndTheNextIsTried) {
  const std::string n = std::to_string(content.size());
  Response longer = Response::Ok(content + "extra");
  Response longerWithoutLength = longer;
  longerWithoutLength.sendContentLength = false;
  Response huge = Response::Ok(content);
  huge.sendContentLength = false;
  huge.headers = {"Content-Length: 1000000000000"};
  const struct {
    const char* name;
    bool sizeSigned;
    std::uint64_t bound;
    Response answer;
    std::size_t held;  // body bytes the partial file holds before
    std::string log;   // after the address
  } cases[] = {
      {"SignedLengthBeyondTheListedSize", true, content.size(), longer, 0,
       " 失败！Content-Length " + std::to_string(content.size() + 5) + " 字节超过签名列表中的 " + n + " 字节"},
      {"SignedRangeEndingBeyondTheListedSize", true, content.size(), longer, 1000,
       " 失败！Content-Length " + std::to_string(content.size() + 5) + " 字节超过签名列表中的 " + n + " 字节"},
      {"SignedBodyWithoutALengthRunsPast", true, content.size(), longerWithoutLength, 0,
       " 失败！服务器没有声明长度，内容超过允许的 " + n + " 字节"},
      {"UnsignedBodyWithoutALengthRunsPastTheSpace", false, content.size() + 2, longerWithoutLength, 0,
       " 失败！服务器没有声明长度，内容超过允许的 " + std::to_string(content.size() + 2) + " 字节"},
      {"UnsignedLengthBeyondTheSpace", false, content.size() + 100, huge, 0,
       " 失败！内容 1000000000000 字节超过本次更新允许的 " + std::to_string(content.size() + 100) + " 字节"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearScript("/big");
    server.Script("/big", c.answer);
    server.Script("/a.dll", Response::Ok(content));
    if (c.held != 0) WriteFile(Partial(), order.md5 + content.substr(0, c.held));
    RecordingSink own;
    reportTo = &own;
    order.listedSize = content.size();
    order.sizeSigned = c.sizeSigned;
    order.maxBodyBytes = c.bound;
    order.urls = {server.Url("/big"), server.Url("/a.dll")};
    EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded);
    EXPECT_EQ(own.Logs(), (std::vector<std::string>{"下载文件" + server.Url("/big") + c.log}));
    EXPECT_EQ(ReadFile(order.localPath), content);
    EXPECT_FALSE(fs::exists(Partial()));
    fs::remove(order.localPath);
  }
}

// A 206 is appended only where the held part ends; any other range fails the
// attempt and keeps the held part for a later one.
struct RangeCase {
  const char* name;
  std::vector<std::string> headers;
  bool sendContentLength;
};

class DownloadTaskRangeTest : public DownloadTaskTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(DownloadTaskRangeTest, AWrongContentRangeFailsAndKeepsTheHeldPart) {
  const std::size_t held = 1000;
  Response answer = Response::Status(206, content.substr(500, 2000));
  answer.headers = GetParam().headers;
  answer.sendContentLength = GetParam().sendContentLength;
  server.Script("/a.dll", answer);
  order.listedSize = content.size();
  WriteFile(Partial(), order.md5 + content.substr(0, held));

  EXPECT_EQ(Make().Run(), TaskOutcome::Failed);
  EXPECT_EQ(server.Requests().at(0).Header("RANGE"), "bytes=1000-");
  EXPECT_EQ(sink.Logs(), (std::vector<std::string>{"下载文件" + server.Url("/a.dll") +
                                                   " 失败！返回的范围不是从已下载的 1000 字节开始"}));
  EXPECT_EQ(ReadFile(Partial()), order.md5 + content.substr(0, held));
  EXPECT_FALSE(fs::exists(order.localPath));
}

INSTANTIATE_TEST_SUITE_P(Ranges, DownloadTaskRangeTest,
                         testing::Values(RangeCase{"StartsEarlier", {"Content-Range: bytes 500-2499/307217"}, true},
                                         RangeCase{"StartsLater", {"Content-Range: bytes 1500-3499/307217"}, true},
                                         RangeCase{"Missing", {}, true},
                                         RangeCase{"NotBytes", {"Content-Range: items 1000-2999/307217"}, true},
                                         RangeCase{"LengthDisagrees", {"Content-Range: bytes 1000-1499/307217"}, true}),
                         [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace updater
