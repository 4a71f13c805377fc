// The minisign public keys whose signatures make a manifest trusted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/manifest/MinisignKey.h"
#include "engine/text/Message.h"

namespace updater {

// Where keys come from: files compiled into the program (the CMake option
// UPDATER_TRUSTED_KEY_FILE) and the file "update.pub" in the directory of the
// updater program itself, which the operator ships with it. Never from the
// launch text, the network or the client's directory.
//
// Signatures are required as soon as any key source exists, even a damaged
// one: a key file that cannot be read makes every manifest unverifiable
// rather than letting unsigned ones through. Without any source nothing is
// required and manifests are used unsigned, as always.
//
// A plain value: built on one thread, then read-only; copies are cheap.
class TrustedKeys {
 public:
  // The file name looked for beside the program.
  static constexpr const char* kProgramKeyFile = "update.pub";

  // No keys, nothing required.
  TrustedKeys() = default;

  // The keys this program trusts: the built-in key files, then update.pub
  // beside the executable (read without following a link at the file itself,
  // at most 64 KiB). Reads the file system; any thread.
  static TrustedKeys ForThisProgram();

  // The same from given texts: each of `builtInFiles` is one key file's text;
  // `programKeyPath` is the update.pub to read (missing: no source). Test seam.
  static TrustedKeys FromSources(const std::vector<std::string_view>& builtInFiles, const std::string& programKeyPath);

  // Adds the keys of one key file's text; a damaged text adds none, but makes
  // signatures required and leaves a problem line naming `source`.
  void AddKeyFile(std::string_view text, const Message& source);

  // True when manifests must carry a valid signature by one of keys().
  bool required() const { return required_; }
  const std::vector<MinisignKey>& keys() const { return keys_; }
  // One line per key source that could not be used, for the log.
  const std::vector<Message>& problems() const { return problems_; }

 private:
  bool required_ = false;
  std::vector<MinisignKey> keys_;
  std::vector<Message> problems_;
};

}  // namespace updater
