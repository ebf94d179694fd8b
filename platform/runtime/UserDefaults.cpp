#include "platform/runtime/UserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "platform/runtime/Base64.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/Sandbox.h"

namespace vlm {
namespace {

// JSON has no byte type: byte values are written as {"$bytes": "<base64>"}
// and turned back into bytes on load, so a plugin reads back what it stored.
constexpr const char* kBytesKey = "$bytes";

Json encodeForFile(const Json& value) {
  if (value.is_binary()) return Json{{kBytesKey, base64Encode(value.get_binary())}};
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = encodeForFile(it.value());
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(encodeForFile(item));
    return out;
  }
  return value;
}

Json decodeFromFile(const Json& value) {
  if (value.is_object()) {
    if (value.size() == 1) {
      auto it = value.find(kBytesKey);
      if (it != value.end() && it->is_string()) {
        if (auto bytes = base64Decode(it->get_ref<const std::string&>())) return Json::binary(std::move(*bytes));
      }
    }
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = decodeFromFile(it.value());
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(decodeFromFile(item));
    return out;
  }
  return value;
}

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Suite names come from plugins and pages: keep them to one file name in the
// preferences folder, whatever they contain.
std::string fileNameForSuite(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '/' || c == '%' || c == '\0') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + ".json";
}

struct Shared {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<UserDefaults>> stores;
  // Stores dropped by resetShared stay alive: callers may still hold references.
  std::vector<std::unique_ptr<UserDefaults>> retired;
};

Shared& shared() {
  static Shared* s = new Shared;
  return *s;
}

}  // namespace

UserDefaults::UserDefaults(std::string filePath) : path_(std::move(filePath)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;  // no store yet
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    values_ = decodeFromFile(parsed);
    return;
  }
  log("UserDefaults: store at " + path_ + " is corrupt and was replaced");
  // Keep the unreadable file beside the store rather than overwriting it.
  std::error_code ec;
  std::filesystem::rename(path_, path_ + ".corrupt", ec);
  dirty_ = true;
}

UserDefaults& UserDefaults::standardUserDefaults() { return suite("standard"); }

UserDefaults& UserDefaults::suite(const std::string& name) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  auto& slot = s.stores[name];
  if (!slot) slot = std::make_unique<UserDefaults>(Sandbox::preferences() + "/" + fileNameForSuite(name));
  return *slot;
}

void UserDefaults::resetShared() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  for (auto& [name, store] : s.stores) {
    store->synchronize();  // answered writes must not be lost with the cache
    s.retired.push_back(std::move(store));
  }
  s.stores.clear();
}

Json UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() ? Json() : *it;
}

void UserDefaults::setObject(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  if (value.is_null()) {
    if (values_.erase(key) > 0) dirty_ = true;
    return;
  }
  values_[key] = std::move(value);
  dirty_ = true;
}

void UserDefaults::removeObjectForKey(const std::string& key) { setObject(key, Json()); }

void UserDefaults::removeAll() {
  std::lock_guard lock(mutex_);
  if (values_.empty()) return;
  values_ = Json::object();
  dirty_ = true;
}

std::vector<std::string> UserDefaults::allKeys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(values_.size());
  for (auto it = values_.begin(); it != values_.end(); ++it) keys.push_back(it.key());
  return keys;
}

Json UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return values_;
}

bool UserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  if (!dirty_) return true;

  // A string with invalid UTF-8 must not make the whole store unwritable:
  // such bytes are written as U+FFFD.
  const std::string text = encodeForFile(values_).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";

  const std::filesystem::path target(path_);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);

  const std::string tmp = path_ + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename itself lives in the directory: flush it too so it survives a crash.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  dirty_ = false;
  return true;
}

}  // namespace vlm
