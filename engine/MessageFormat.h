// The log messages of the tasks are printf patterns ("下载文件%s 失败！").
#pragma once

#include <string>

// The pattern filled with the arguments, whatever its length. Any thread.
__attribute__((format(printf, 1, 2))) std::string FormatMessage(const char* pattern, ...);
