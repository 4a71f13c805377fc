#include "tests/support/ManifestText.h"

namespace updater {

std::string FileElement(const ManifestFile& file) {
  std::string element = "<file name=\"" + file.name + "\"";
  if (file.path) element += " path=\"" + *file.path + "\"";
  if (file.size) element += " size=\"" + std::to_string(*file.size) + "\"";
  if (!file.md5.empty()) element += " md5=\"" + file.md5 + "\"";
  if (file.must) element += " must=\"YES\"";
  if (!file.attributes.empty()) element += " " + file.attributes;
  if (file.urls.empty()) return element + "/>";
  element += ">";
  for (const std::string& url : file.urls) element += "<url>" + url + "</url>";
  return element + "</file>";
}

std::string ManifestText(const std::string& elements) {
  return "<?xml version=\"1.0\"?><manifest><filelist>" + elements + "</filelist></manifest>";
}

}  // namespace updater
