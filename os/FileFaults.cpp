/*
 * Holds one armed failure and an optional recording for the whole process, both behind one mutex.
 * active_ is true while either is in use, so Intercept goes on to the lock only then;
 * InterceptArmed looks at the state again under the lock and decides. A failure fires once and
 * disarms itself, while a recording runs until Reset.
 */
#include "os/FileFaults.h"

#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

namespace updater {

namespace {

struct FaultState {
  std::mutex mutex;
  std::optional<FileCall> failNext;        // guarded by mutex
  int failure = EIO;                       // guarded by mutex: failNext's errno
  std::string pathEnd;                     // guarded by mutex: how failNext's path ends
  unsigned skip = 0;                       // guarded by mutex: matching calls still to pass
  bool recording = false;                  // guarded by mutex
  std::vector<RecordedFileCall> recorded;  // guarded by mutex
};

// A temporary's six random characters follow its marker.
bool Matches(std::string_view path, std::string_view end) {
  constexpr std::size_t kRandom = 6;
  if (path.ends_with(end)) return true;
  // For the end ".body-", the path "a.body-Xy12Zq" loses its last six characters and the rest
  // matches.
  return end.ends_with('-') && path.size() >= kRandom && path.substr(0, path.size() - kRandom).ends_with(end);
}

FaultState& State() {
  static FaultState state;
  return state;
}

}  // namespace

std::atomic<bool> FileFaults::active_{false};

// Replaces a failure still pending; a recording under way goes on.
void FileFaults::FailNext(FileCall call, int error, std::string pathEnd, unsigned skip) {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.failNext = call;
  state.failure = error;
  state.pathEnd = std::move(pathEnd);
  state.skip = skip;
  active_ = true;
}

bool FileFaults::Pending() {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.failNext.has_value();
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
  // Recorded before the failure is decided, so a call made to fail is listed too.
  if (state.recording) state.recorded.push_back({call, std::string(path)});
  if (state.failNext != call || !Matches(path, state.pathEnd)) return false;
  // With a skip of 2, two matching calls count it down to 0 and pass, and the third fails.
  if (state.skip > 0) {
    --state.skip;
    return false;
  }
  state.failNext.reset();
  // Stays on while recording, or later calls would no longer be listed.
  active_ = state.recording;
  errno = state.failure;
  return true;
}

}  // namespace updater
