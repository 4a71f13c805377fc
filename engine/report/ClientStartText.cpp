/*
 * Words the message for a client program that is missing or did not start.
 */
#include "engine/report/ClientStartText.h"

namespace updater {

std::string ClientMissingText(const std::string& execute) { return execute + " 不存在，需要重新下载安装"; }

std::string ClientStartFailureText(const std::string& execute, StartFailure failure, const std::string& detail) {
  switch (failure) {
    case StartFailure::Missing:
      return ClientMissingText(execute);
    case StartFailure::NotExecutable:
      return execute + " 无法启动：没有执行权限，需要重新下载安装";
    case StartFailure::NotAProgram:
      return execute + " 无法启动：不是可以运行的程序，需要重新下载安装";
    // Neither has a wording of its own; both leave the switch for the general line, the only one
    // that shows `detail`.
    case StartFailure::None:
    case StartFailure::Other:
      break;
  }
  return execute + " 无法启动：" + detail;
}

}  // namespace updater
