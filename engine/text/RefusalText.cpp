#include "engine/text/RefusalText.h"

#include <cstdio>

#include "net/HttpAddress.h"

namespace updater {

Message NestingTooDeepText(const std::string& url, std::size_t limit) {
  return Message(TextId::NestingTooDeep, {WithoutPasswords(url), std::to_string(limit)});
}

Message DowngradeRefusedText(const std::string& url, const std::string& reason) {
  return Message(TextId::DowngradeRefused, {WithoutPasswords(url), reason});
}

Message TooSlowText(const std::string& url, const std::string& reason) {
  return Message(TextId::TooSlow, {WithoutPasswords(url), reason});
}

Message BeyondListedSizeText(const std::string& url, const char* what, std::uint64_t announced, std::uint64_t listed) {
  return Message(TextId::BeyondListedSize,
                 {WithoutPasswords(url), what, std::to_string(announced), std::to_string(listed)});
}

Message BeyondAllowedSpaceText(const std::string& url, std::uint64_t announced, std::uint64_t allowed) {
  return Message(TextId::BeyondAllowedSpace,
                 {WithoutPasswords(url), std::to_string(announced), std::to_string(allowed)});
}

Message UndeclaredBodyTooLongText(const std::string& url, std::uint64_t bound) {
  return Message(TextId::UndeclaredBodyTooLong, {WithoutPasswords(url), std::to_string(bound)});
}

Message AbsurdSizeText(const std::string& name, std::uint64_t size) {
  return Message(TextId::AbsurdSize, {name, std::to_string(size)});
}

Message AbsoluteNameText(const std::string& text, bool path) {
  return Message(path ? TextId::AbsolutePath : TextId::AbsoluteName, {text});
}

Message ControlCharacterText(const std::string& text) { return Message(TextId::ControlCharacterName, {text}); }

Message NameNotHeldText(const std::string& text) { return Message(TextId::NameNotHeld, {text}); }

Message WriteBitsDroppedText(const std::string& name, const std::string& mode, std::uint32_t installed) {
  char octal[16];
  std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(installed & 07777));
  return Message(TextId::WriteBitsDropped, {name, mode, std::string(octal)});
}

Message OwnFileNotRegularText(const std::string& path) {
  return Message(TextId::OwnFileNotRegular, {Message::LocalPath(path)});
}

Message LogUnavailableText(const std::string& path) {
  return Message(TextId::LogUnavailable, {Message::LocalPath(path)});
}

}  // namespace updater
