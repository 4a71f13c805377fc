/*
 * Builds the texts for refused or restricted manifests, downloads, names and files by filling
 * printf patterns through FormatMessage. The functions share no state and differ only in pattern
 * and arguments. Variadic arguments are not converted to what the pattern expects, so a changed
 * pattern needs its arguments changed in number, order and type.
 */
#include "engine/report/RefusalText.h"

#include "engine/report/MessageFormat.h"

namespace updater {

namespace {

// The type behind uint64_t differs between platforms (unsigned long on 64-bit Linux), while %llu
// requires unsigned long long.
unsigned long long Wide(std::uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

std::string NestingTooDeepText(const std::string& url, std::size_t limit) {
  return FormatMessage("更新列表%s 被拒绝：元素嵌套超过%zu 层！", url.c_str(), limit);
}

std::string DowngradeRefusedText(const std::string& url, const std::string& reason) {
  return FormatMessage("下载文件%s 失败！https地址不能重定向到非https地址 (%s)", url.c_str(), reason.c_str());
}

std::string TooSlowText(const std::string& url, const std::string& reason) {
  return FormatMessage("下载文件%s 失败！传输速度过慢 (%s)", url.c_str(), reason.c_str());
}

std::string BeyondListedSizeText(const std::string& url, const char* what, std::uint64_t announced,
                                 std::uint64_t listed) {
  // `what` stands directly before the announced size and names it; it is printed with %s, so it
  // must be a valid terminated string.
  return FormatMessage("下载文件%s 失败！%s %llu 字节超过签名列表中的 %llu 字节", url.c_str(), what, Wide(announced),
                       Wide(listed));
}

std::string BeyondAllowedSpaceText(const std::string& url, std::uint64_t announced, std::uint64_t allowed) {
  return FormatMessage("下载文件%s 失败！内容 %llu 字节超过本次更新允许的 %llu 字节", url.c_str(), Wide(announced),
                       Wide(allowed));
}

std::string IndexMismatchText(const std::string& url) {
  return FormatMessage("块索引%s 与更新列表中的文件长度或md5不符，不使用！", url.c_str());
}

std::string AbsurdSizeText(const std::string& name, std::uint64_t size) {
  return FormatMessage("文件%s 的大小%llu 无效，不下载！", name.c_str(), Wide(size));
}

std::string AbsoluteNameText(const std::string& text, bool path) {
  // Both patterns take exactly one %s, so the single argument fits whichever is chosen.
  return FormatMessage(path ? "文件路径%s 是绝对路径，拒绝更新！" : "文件名%s 是绝对路径，拒绝更新！", text.c_str());
}

std::string ControlCharacterText(const std::string& text) {
  return FormatMessage("文件名%s 含有控制字符，拒绝更新！", text.c_str());
}

std::string NameNotHeldText(const std::string& text) {
  return FormatMessage("文件名%s 不能在本系统上使用，拒绝更新！", text.c_str());
}

std::string WriteBitsDroppedText(const std::string& name, const std::string& mode, std::uint32_t installed) {
  // `mode` is shown as the text given, `installed` in octal with at least three digits: 420
  // appears as 644, 36 as 044.
  return FormatMessage("文件%s 的权限%s 允许组或其他用户写入，按%03o 安装！", name.c_str(), mode.c_str(), installed);
}

std::string OwnFileNotRegularText(const std::string& path) {
  return FormatMessage("文件%s 无法打开：不是普通文件（链接、管道或设备）或被另一个更新程序占用，不使用！", path.c_str());
}

std::string LogUnavailableText(const std::string& path) {
  return FormatMessage("日志文件%s 不是普通文件，日志只输出到标准错误！", path.c_str());
}

}  // namespace updater
