// The log lines of refused input: a manifest, an answer, a name or a mode the
// updater will not take, and the updater's own files it cannot use. Each
// keeps the technical detail (curl's text, a number) as it came; an address
// is shown without its password (WithoutPasswords). Pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/text/Message.h"

namespace updater {

// A manifest whose elements nest deeper than `limit`.
Message NestingTooDeepText(const std::string& url, std::size_t limit);

// A redirect from an https address to one that is not https.
Message DowngradeRefusedText(const std::string& url, const std::string& reason);

// A transfer slower on average than the floor over the window.
Message TooSlowText(const std::string& url, const std::string& reason);

// An answer announcing (or a body or range bringing) more than the entry's
// signed size; `what` names the figure ("Content-Length" ...).
Message BeyondListedSizeText(const std::string& url, const char* what, std::uint64_t announced, std::uint64_t listed);

// An unsigned answer longer than the space the run allowed for its file.
Message BeyondAllowedSpaceText(const std::string& url, std::uint64_t announced, std::uint64_t allowed);

// A body that announced no length and ran past `bound`, the most the
// download may hold (the signed size, or the listed size and the space the
// run left): "下载文件<address> 失败！服务器没有声明长度，内容超过允许的 <bound> 字节".
Message UndeclaredBodyTooLongText(const std::string& url, std::uint64_t bound);

// An entry whose size cannot be a file's (beyond what any disk holds).
Message AbsurdSizeText(const std::string& name, std::uint64_t size);

// An entry whose path (`path` true) or name is absolute (the entry's text).
Message AbsoluteNameText(const std::string& text, bool path);

// An entry whose path or name holds a control character (`text`: its path
// and name; the log spells the character out).
Message ControlCharacterText(const std::string& text);

// An entry whose path or name holds a part the file system cannot hold.
Message NameNotHeldText(const std::string& text);

// A mode with group or other write bits, installed without them.
Message WriteBitsDroppedText(const std::string& name, const std::string& mode, std::uint32_t installed);

// An own file (`path`) that is a link, FIFO, device or directory, or is
// locked by another updater: not used.
Message OwnFileNotRegularText(const std::string& path);

// The log cannot be written: lines go to the standard error only.
Message LogUnavailableText(const std::string& path);

}  // namespace updater
