#include "engine/text/MessageFormat.h"

#include <cstdarg>
#include <cstdio>

#include "net/HttpAddress.h"

namespace updater {

std::string FormatMessage(const char* pattern, ...) {
  va_list arguments;
  va_start(arguments, pattern);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, pattern, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, pattern, again);
  va_end(again);
  return text;
}

Message CertificateRefusedMessage(const std::string& url, const std::string& reason) {
  return Message(TextId::CertificateRefused, {WithoutPasswords(url), reason});
}

std::string FormatMegabytes(std::uint64_t bytes) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace updater
