#include "os/FileFaults.h"

#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

namespace updater {

namespace {

struct FaultState {
  std::mutex mutex;
  std::optional<FileCall> failNext;  // guarded by mutex
  int failure = EIO;                 // guarded by mutex: failNext's errno
  std::string pathEnding;            // guarded by mutex: failNext's path
  bool recording = false;            // guarded by mutex
  std::vector<RecordedFileCall> recorded;  // guarded by mutex
};

FaultState& State() {
  static FaultState state;
  return state;
}

}  // namespace

std::atomic<bool> FileFaults::active_{false};

void FileFaults::FailNext(FileCall call, int error, std::string pathEnding) {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.failNext = call;
  state.failure = error;
  state.pathEnding = std::move(pathEnding);
  active_ = true;
}

void FileFaults::StartRecording() {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.recording = true;
  state.recorded.clear();
  active_ = true;
}

std::vector<RecordedFileCall> FileFaults::Recorded() {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.recorded;
}

void FileFaults::Reset() {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.failNext.reset();
  state.recording = false;
  state.recorded.clear();
  active_ = false;
}

bool FileFaults::InterceptArmed(FileCall call, std::string_view path) {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.recording) state.recorded.push_back({call, std::string(path)});
  if (state.failNext != call || !path.ends_with(state.pathEnding)) return false;
  state.failNext.reset();
  active_ = state.recording;
  errno = state.failure;
  return true;
}

}  // namespace updater
