// What the player is told when the hand-off cannot start the client program,
// the same words in the update window's message box and on the console.
#pragma once

#include <string>

#include "engine/text/Message.h"
#include "os/Process.h"

namespace updater {

// "<execute> 不存在，需要重新下载安装": the client program is missing.
Message ClientMissingText(const std::string& execute);

// The client program is there but did not start, told by why:
//   NotExecutable: "<execute> 无法启动：没有执行权限，需要重新下载安装"
//   NotAProgram:   "<execute> 无法启动：不是可以运行的程序，需要重新下载安装"
//   Missing:       as ClientMissingText (it went away after it was looked for)
//   Other, None:   "<execute> 无法启动：<detail>" (`detail`: the system's reason)
// (the default language's words). Pure; any thread.
Message ClientStartFailureText(const std::string& execute, StartFailure failure, const std::string& detail);

// The detail of a start that failed, as the log line and the console give it
// after that text: "cannot start <program>: <the system's words>".
std::string ClientStartDetail(const SystemError& error);

}  // namespace updater
