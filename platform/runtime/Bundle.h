#pragma once
// The application bundle: the folder given to `velum run`, holding config.xml,
// www/ and an optional Info.plist.
#include <optional>
#include <string>

#include "platform/runtime/Json.h"

namespace vlm {

class Bundle {
 public:
  explicit Bundle(std::string bundlePath);

  // The bundle the process runs; set once by main() or a test fixture.
  static Bundle& mainBundle();
  static void setMainBundle(std::string bundlePath);

  const std::string& bundlePath() const { return path_; }
  // The Info.plist as a map (empty map when there is none or it is unreadable).
  const Json& infoDictionary() const { return info_; }
  // A value of the Info.plist, or null.
  Json objectForInfoDictionaryKey(const std::string& key) const;
  std::string bundleIdentifier() const;
  // The name the app shows to people (CFBundleDisplayName), or nullopt when
  // the Info.plist gives none or an empty one; callers choose their fallback.
  std::optional<std::string> displayName() const;
  // The display name, or the bundle identifier when there is none: how
  // permission questions name the app.
  std::string displayNameOrIdentifier() const { return displayName().value_or(bundleIdentifier()); }

  // The path of `name` (with `type` appended as ".type" when not empty) in
  // `directory` (relative to the bundle; empty means the bundle folder), or
  // nullopt when no such regular file or folder exists.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& type = "",
                                             const std::string& directory = "") const;

 private:
  std::string path_;
  Json info_;
};

}  // namespace vlm
