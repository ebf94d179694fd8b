#pragma once
// The file-backed user-defaults store that plugins share. One store per suite;
// the standard store is the suite "standard". Each store is a JSON map in
// <data dir>/Library/Preferences/<suite>.json, written with write-to-temp,
// fsync and rename, so an answered synchronize survives a crash.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Json.h"

namespace vlm {

class UserDefaults {
 public:
  // A store backed by `filePath`; loads it at once. A corrupt file is logged
  // and replaced by an empty store.
  explicit UserDefaults(std::string filePath);

  // The standard store of the current sandbox (see Sandbox.h).
  static UserDefaults& standardUserDefaults();
  // A named suite of the current sandbox; the same object for the same name.
  static UserDefaults& suite(const std::string& name);
  // Forgets the shared stores (tests and sandbox changes).
  static void resetShared();

  Json objectForKey(const std::string& key) const;  // null when absent
  void setObject(const std::string& key, Json value);  // null removes
  void removeObjectForKey(const std::string& key);
  void removeAll();
  std::vector<std::string> allKeys() const;
  Json dictionaryRepresentation() const;

  // Writes the store to disk (atomic rename, fsync); false when it could not.
  bool synchronize();

  const std::string& filePath() const { return path_; }

 private:
  std::string path_;
  mutable std::mutex mutex_;
  Json values_ = Json::object();
  bool dirty_ = false;
};

}  // namespace vlm
