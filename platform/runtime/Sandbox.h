#pragma once
// The application's sandbox home: --data-dir, or $XDG_DATA_HOME/velum/<bundle id>,
// holding Documents/, Library/ (Caches/, NoCloud/, Cloud/, Preferences/) and tmp/.
#include <string>

namespace vlm {

class Sandbox {
 public:
  // Sets the sandbox home and creates its folders.
  static void setHome(const std::string& home);
  static std::string defaultHomeForBundleIdentifier(const std::string& bundleIdentifier);
  static const std::string& home();
  static std::string documents();
  static std::string library();
  static std::string caches();
  static std::string preferences();
  static std::string temporary();  // ends without "/"
  // A fresh, empty file in temporary() (made if missing) whose name starts
  // with `prefix`; empty when none can be made.
  static std::string makeTemporaryFile(const std::string& prefix);
};

}  // namespace vlm
