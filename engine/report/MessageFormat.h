// printf formatting for texts built from numbers, and the certificate line
// shared by the manifest and the downloads.
#pragma once

#include <string>

#include "engine/report/Message.h"

namespace updater {

// The pattern filled with the arguments, whatever its length. Any thread.
__attribute__((format(printf, 1, 2))) std::string FormatMessage(const char* pattern, ...);

// The one log line of an attempt whose server certificate was not trusted
// (unknown CA, another host's name, expired): the address and libcurl's reason.
Message CertificateRefusedMessage(const std::string& url, const std::string& reason);

}  // namespace updater
