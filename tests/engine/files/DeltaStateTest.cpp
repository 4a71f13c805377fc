// The delta resume record: what is written reads back, and a damaged record
// is worth nothing (the assembly then starts over rather than trusting it).
#include "engine/files/DeltaState.h"

#include <gtest/gtest.h>

#include <string>

namespace updater {

namespace {

DeltaState Sample() {
  DeltaState state;
  state.fileLength = 123456789;
  state.indexChecksum.fill(0xAB);
  state.done = {true, false, false, true, true, false, true, false, true, true, false};
  return state;
}

TEST(DeltaStateTest, RecordReadsBackWithEveryBlockFlag) {
  const std::string record = EncodeDeltaState(Sample());
  EXPECT_EQ(record.size(), DeltaState::RecordBytes(11));
  const std::optional<DeltaState> read = DecodeDeltaState(record);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->fileLength, 123456789u);
  EXPECT_EQ(read->indexChecksum, Sample().indexChecksum);
  EXPECT_EQ(read->done, Sample().done);
}

TEST(DeltaStateTest, AnyChangedByteOrLengthIsRefused) {
  const std::string record = EncodeDeltaState(Sample());
  for (std::size_t at = 0; at < record.size(); ++at) {
    std::string damaged = record;
    damaged[at] ^= 0x01;
    EXPECT_FALSE(DecodeDeltaState(damaged).has_value()) << "byte " << at;
  }
  EXPECT_FALSE(DecodeDeltaState(record.substr(0, record.size() - 1)).has_value());
  EXPECT_FALSE(DecodeDeltaState(record + '\0').has_value());
  EXPECT_FALSE(DecodeDeltaState("").has_value());
}

}  // namespace

}  // namespace updater
