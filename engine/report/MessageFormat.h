// The log messages of the tasks are printf patterns ("下载文件%s 失败！").
#pragma once

#include <string>

namespace updater {

// The pattern filled with the arguments, whatever its length. Any thread.
__attribute__((format(printf, 1, 2))) std::string FormatMessage(const char* pattern, ...);

// The one log line of an attempt whose server certificate was not trusted
// (unknown CA, another host's name, expired): the address and libcurl's reason.
std::string CertificateRefusedMessage(const std::string& url, const std::string& reason);

}  // namespace updater
