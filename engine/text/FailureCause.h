// Why something failed, in the player's words, added to the line that tells
// of the failure. One form for every such line (docs/logging.md): the line's
// own text as it always was, then, in the same line, "原因：<cause>。"
// (" Cause: <cause>." in English). A local file's failure names the file,
// what was done to it and the system's words; a transfer's names the server's
// status or what the network did, so that a local error never reads as the
// server's. Pure; any thread.
#pragma once

#include "engine/text/Message.h"
#include "net/HttpTransfer.h"
#include "os/SystemError.h"

namespace updater {

// "本地文件<path> 写入失败（No space left on device）".
Message CauseOf(const SystemError& error);

// A failed or refused transfer: the final answer's status (CauseOfStatus)
// when it is an error (>= 400) and nothing else failed; a proxy's refused
// tunnel with the proxy's status; else the failure's kind with its limit or
// libcurl's reason ("30 秒内没有收到任何数据"). Empty for a transfer that
// completed with a status below 400 or was stopped.
Message CauseOf(const HttpResult& result);

// An answer's status as a cause: "服务器返回 HTTP 404"; a 407 (only ever a
// proxy's) "代理服务器要求登录（HTTP 407）", also when a login was sent and
// refused.
Message CauseOfStatus(long status);

// `line` followed by "原因：<cause>。"; `line` alone when `cause` is empty.
Message WithCause(Message line, const Message& cause);

}  // namespace updater
