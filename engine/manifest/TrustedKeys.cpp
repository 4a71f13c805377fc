/*
 * Gathers the keys of the compiled-in texts and of one key file on disk into a single value.
 * ForThisProgram works out where that file would be and goes through FromSources, which hands each
 * text it gets to AddKeyFile. A source that fails leaves a problem line and sets required_, so the
 * result can demand signatures while holding no key at all.
 */
#include "engine/manifest/TrustedKeys.h"

#include "TrustedKeysBuiltIn.h"
#include "engine/text/FailureCause.h"
#include "os/File.h"
#include "os/ProgramLocation.h"

namespace updater {

namespace {

constexpr std::size_t kMaxKeyFileBytes = 64u << 10;

}  // namespace

TrustedKeys TrustedKeys::ForThisProgram() {
  std::vector<std::string_view> builtIn;
  for (const std::string_view text : kBuiltInKeyFiles) {
    // Passed on, an empty text would count as a source, because AddKeyFile sets required_ before
    // it parses.
    if (!text.empty()) builtIn.push_back(text);
  }
  const std::string directory = ProgramLocation::ExecutableDirectory();
  TrustedKeys keys = FromSources(builtIn, directory.empty() ? std::string() : directory + "/" + kProgramKeyFile);
  if (directory.empty()) {
    // Where update.pub would be is unknown; one may be there, so nothing
    // unsigned may pass.
    keys.required_ = true;
    keys.problems_.push_back(Message(TextId::KeyDirectoryUnknown));
  }
  return keys;
}

TrustedKeys TrustedKeys::FromSources(const std::vector<std::string_view>& builtInFiles,
                                     const std::string& programKeyPath) {
  TrustedKeys keys;
  for (std::size_t i = 0; i < builtInFiles.size(); ++i) {
    // Numbered from 1 among the texts given here: ForThisProgram has dropped empty ones, so the
    // second of its entries is reported as 1 when the first is empty.
    keys.AddKeyFile(builtInFiles[i], Message(TextId::BuiltInKeyFile, {std::to_string(i + 1)}));
  }
  if (programKeyPath.empty()) return keys;
  std::string text;
  std::optional<SystemError> error;
  switch (ReadWholeFile(programKeyPath, kMaxKeyFileBytes, &text, &error)) {
    case WholeFileRead::Missing:
      break;
    case WholeFileRead::Read:
      keys.AddKeyFile(text, Message::LocalPath(programKeyPath));
      break;
    case WholeFileRead::Unreadable:
      keys.required_ = true;
      keys.problems_.push_back(
          WithCause(Message(TextId::KeyFileUnreadable, {Message::LocalPath(programKeyPath), ShortReasonOf(*error)}),
                    CauseOf(*error)));
      break;
  }
  return keys;
}

void TrustedKeys::AddKeyFile(std::string_view text, const Message& source) {
  // Set before parsing, so that the early return for a damaged text leaves it set.
  required_ = true;
  std::vector<MinisignKey> read;
  std::string error;
  if (!ReadKeyFile(text, &read, &error)) {
    problems_.push_back(Message(TextId::KeyFileDamaged, {source, error}));
    return;
  }
  // Reached only when the whole text parsed; keys read ahead of an error stay in the local list
  // and are dropped.
  keys_.insert(keys_.end(), read.begin(), read.end());
}

}  // namespace updater
