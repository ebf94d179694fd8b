/*
 * Answers questions about an application folder: the Info.plist is read once at construction and
 * served from memory, while resource paths are checked on disk at each call. One process-wide
 * bundle sits in a slot behind a mutex and is created on first use. The mutex guards the slot
 * only, not later use of the returned reference, so setMainBundle belongs before other threads use
 * the bundle.
 */
#include "platform/runtime/Bundle.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/runtime/PropertyList.h"

namespace vlm {
namespace {

std::mutex& mainBundleMutex() {
  static std::mutex m;
  return m;
}

std::unique_ptr<Bundle>& mainBundleSlot() {
  static std::unique_ptr<Bundle> slot;
  return slot;
}

// True when any "/"-separated segment is "..": such a lookup could reach
// files outside the bundle folder.
bool hasParentSegment(std::string_view path) {
  std::size_t start = 0;
  // The end of the text counts as a slash, so the last segment is tested too: "www/.." is caught,
  // while "..a" passes.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(start, slash - start) == "..") return true;
    start = slash + 1;
  }
  return false;
}

}  // namespace

Bundle::Bundle(std::string bundlePath) : path_(std::move(bundlePath)), info_(Json::object()) {
  const std::string plistPath = path_ + "/Info.plist";
  // With an error_code, a failed check leaves the empty map in place instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(plistPath, ec)) return;
  auto plist = readPropertyListFile(plistPath);
  // A plist whose top level is not a map is ignored, because the lookups below search by key.
  if (plist && plist->is_object()) info_ = std::move(*plist);
}

Bundle& Bundle::mainBundle() {
  std::lock_guard lock(mainBundleMutex());
  auto& slot = mainBundleSlot();
  // Without main() having chosen one, the working folder stands in.
  if (!slot) slot = std::make_unique<Bundle>(std::filesystem::current_path().string());
  return *slot;
}

// Values referenced inside the previous info dictionary do not survive the replacement; only the
// bundle object itself stays.
void Bundle::setMainBundle(std::string bundlePath) {
  std::lock_guard lock(mainBundleMutex());
  auto& slot = mainBundleSlot();
  // Assign in place so references handed out by mainBundle() stay valid.
  if (slot) {
    *slot = Bundle(std::move(bundlePath));
  } else {
    slot = std::make_unique<Bundle>(std::move(bundlePath));
  }
}

Json Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  auto it = info_.find(key);
  return it == info_.end() ? Json() : *it;
}

std::string Bundle::bundleIdentifier() const {
  auto it = info_.find("CFBundleIdentifier");
  // A value of another type or an empty string counts as missing and gives the fallback.
  if (it != info_.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    return it->get<std::string>();
  }
  return "org.velum.app";
}

std::optional<std::string> Bundle::displayName() const {
  auto it = info_.find("CFBundleDisplayName");
  if (it == info_.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type,
                                                   const std::string& directory) const {
  if (name.empty()) return std::nullopt;
  std::string relative;
  if (!directory.empty()) relative = directory + "/";
  relative += name;
  if (!type.empty()) relative += "." + type;
  // Checked on the joined path, so it covers directory, name and type together. "index", "html"
  // and "www" give "www/index.html".
  if (hasParentSegment(relative)) return std::nullopt;
  const std::string path = path_ + "/" + relative;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return std::nullopt;
  // Symbolic links are followed, and anything but a regular file or folder, such as a socket, is
  // refused.
  if (std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status)) return path;
  return std::nullopt;
}

}  // namespace vlm
