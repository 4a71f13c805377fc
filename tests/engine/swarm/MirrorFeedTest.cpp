/*
 * Checks how FetchRun turns a run of pieces into ranged HTTP requests and hands the bytes back
 * piece by piece, and how MirrorPace holds back a taker. Fetch sends a run to addresses on a
 * scripted local server, and the deliver callback files the bytes by piece number in delivered_.
 * The tests compare these with slices of content_ and look at the requests the server recorded.
 * Piece numbers begin at 10 here, while byte ranges count from the file's own start.
 */
#include "engine/swarm/MirrorFeed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/FileContents.h"
#include "tests/support/ScriptedHttpServer.h"

namespace updater {

namespace {

constexpr std::uint32_t kPiece = 16384;

class MirrorFeedTest : public ::testing::Test {
 protected:
  // A file of 5 pieces, the last one short, placed from piece 10 on.
  const std::string content_ = RandomBytes(4 * kPiece + 1000, 30);
  const FilePieces file_{10, 5, 4 * kPiece + 1000, kPiece};
  ScriptedHttpServer server_;
  MirrorPace pace_;
  std::map<int, std::string> delivered_;
  // The file's pieces are 10 to 14, so -1 matches none of them and each is wanted until a test
  // names one.
  int unwanted_ = -1;  // a piece peers brought meanwhile

  MirrorEnd Fetch(std::vector<std::string> urls, PieceRun run) {
    const MirrorJob job{std::move(urls), file_, run};
    return FetchRun(
        job, FetchRoute{}, pace_,
        [this](int piece, std::vector<char> bytes) { delivered_[piece] = std::string(bytes.begin(), bytes.end()); },
        [this](int piece) { return piece != unwanted_; }, [] { return false; });
  }

  std::string PieceBytes(int piece) const {
    const FileSpan range = RangeOf(file_, piece);
    return content_.substr(range.begin, range.length);
  }
};

TEST_F(MirrorFeedTest, ARunIsOneRangeRequestCutIntoItsPieces) {
  server_.Script("/f", ScriptedHttpServer::Response::Ok(content_));
  // Piece 12 is the file's third: the range starts at 2 * 16384 = 32768 and, with the short last
  // piece, ends at 66535.
  const MirrorEnd end = Fetch({server_.Url("/f")}, PieceRun{12, 3});
  EXPECT_EQ(end.delivered, 3);
  EXPECT_FALSE(end.failure);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].Header("Range"),
            "bytes=" + std::to_string(2 * kPiece) + "-" + std::to_string(content_.size() - 1));
  ASSERT_EQ(delivered_.size(), 3u);
  for (int piece = 12; piece < 15; ++piece) EXPECT_EQ(delivered_[piece], PieceBytes(piece)) << piece;
}

TEST_F(MirrorFeedTest, WhatOneMirrorLeavesTheNextIsAskedForFromThePieceItBrokeIn) {
  ScriptedHttpServer::Response broken = ScriptedHttpServer::Response::Ok(content_);
  broken.ending = ScriptedHttpServer::Ending::Close;
  broken.endAfterBytes = kPiece + kPiece / 2;  // one piece and a half of the run
  server_.Script("/one", broken);
  server_.Script("/two", ScriptedHttpServer::Response::Status(503));
  server_.Script("/three", ScriptedHttpServer::Response::Ok(content_));
  const MirrorEnd end = Fetch({server_.Url("/one"), server_.Url("/two"), server_.Url("/three")}, PieceRun{10, 4});
  EXPECT_EQ(end.delivered, 4);
  const std::vector<ScriptedHttpServer::Request> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/one");
  EXPECT_EQ(requests[1].path, "/two");
  EXPECT_EQ(requests[2].path, "/three");
  // The first mirror broke off after 24576 bytes, 8192 into piece 11. That half is not kept: the
  // request starts at 16384, the beginning of piece 11.
  EXPECT_EQ(requests[2].Header("Range"), "bytes=" + std::to_string(kPiece) + "-" + std::to_string(4 * kPiece - 1));
  for (int piece = 10; piece < 14; ++piece) EXPECT_EQ(delivered_[piece], PieceBytes(piece)) << piece;
}

TEST_F(MirrorFeedTest, AnAnswerOfAnotherRangeDeliversNothingAndTellsTheFailure) {
  // A server ignoring the range sends the whole file with 200: right only
  // for a run from the file's start.
  ScriptedHttpServer::Response whole = ScriptedHttpServer::Response::Ok(content_);
  whole.range = ScriptedHttpServer::RangeMode::Ignore;
  server_.Script("/f", whole);
  const MirrorEnd late = Fetch({server_.Url("/f")}, PieceRun{12, 2});
  EXPECT_EQ(late.delivered, 0);
  EXPECT_TRUE(late.failure);
  EXPECT_TRUE(delivered_.empty());
  // For piece 10 the run starts at byte 0, so the whole file's first 32768 bytes are the very ones
  // wanted.
  const MirrorEnd early = Fetch({server_.Url("/f")}, PieceRun{10, 2});
  EXPECT_EQ(early.delivered, 2);
  EXPECT_EQ(delivered_[11], PieceBytes(11));
}

TEST_F(MirrorFeedTest, ARunEndsWherePeersBroughtTheNextPieceMeanwhile) {
  server_.Script("/f", ScriptedHttpServer::Response::Ok(content_));
  unwanted_ = 12;
  const MirrorEnd end = Fetch({server_.Url("/f")}, PieceRun{10, 5});
  EXPECT_EQ(end.delivered, 2);
  EXPECT_TRUE(end.unwanted);
  EXPECT_FALSE(end.failure);
  EXPECT_EQ(delivered_.size(), 2u);
  EXPECT_EQ(delivered_[11], PieceBytes(11));
  EXPECT_EQ(server_.Requests().size(), 1u);  // not passed on to another mirror
}

TEST(MirrorPaceTest, ALimitedRateMakesTheTakerWaitAndNoneDoesNot) {
  MirrorPace pace;
  const auto never = [] { return false; };
  auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < 10; ++k) ASSERT_TRUE(pace.Take(100000, never));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  pace.SetRate(1000000);  // 1 MB/s: 400 kB take about 0.3 s past the first burst
  start = std::chrono::steady_clock::now();
  for (int k = 0; k < 40; ++k) ASSERT_TRUE(pace.Take(10000, never));
  // 400000 bytes at 1000000 a second are 0.4 s. The bound of 0.25 s still holds if up to 150000
  // bytes pass at once as a burst.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  // Ten seconds' worth taken: the next taker waits, and a stop ends its wait.
  ASSERT_TRUE(pace.Take(10000000, never));
  // The stop says true from the start, so Take gives up with false and the test does not sit out
  // the debt.
  EXPECT_FALSE(pace.Take(1, [] { return true; }));
}

}  // namespace

}  // namespace updater
