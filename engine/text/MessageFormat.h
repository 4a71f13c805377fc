// printf formatting for texts built from numbers, byte counts for people, and
// the certificate line shared by the manifest and the downloads.
#pragma once

#include <cstdint>
#include <string>

#include "engine/text/Message.h"

namespace updater {

// The pattern filled with the arguments, whatever its length. Any thread.
__attribute__((format(printf, 1, 2))) std::string FormatMessage(const char* pattern, ...);

// A byte count for people: "12.3 MB" (1 MB = 1,000,000 bytes, as the list shows sizes).
std::string FormatMegabytes(std::uint64_t bytes);

// The one log line of an attempt whose server certificate was not trusted
// (unknown CA, another host's name, expired): the address and libcurl's reason.
Message CertificateRefusedMessage(const std::string& url, const std::string& reason);

}  // namespace updater
