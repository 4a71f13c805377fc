/*
 * Looks up a state's text by its numeric value, so the table must follow the order of
 * DownloadState.
 */
#include "engine/report/StatusText.h"

#include <array>
#include <cstddef>

namespace updater {

std::string_view StatusText(DownloadState state) {
  static constexpr std::array<std::string_view, 16> kTexts = {
      "等待下载", "准备下载", "发送请求", "开始下载", "正在下载", "结束下载",
      "完成下载", "下载失败", "取消下载", "开始注册", "完成注册", "开始解压",
      "完成解压", "开始安装", "完成安装", "下载失败",
  };
  const auto index = static_cast<std::size_t>(state);
  // Without the bound, a value of 16 would read past the table.
  return index < kTexts.size() ? kTexts[index] : std::string_view();
}

}  // namespace updater
