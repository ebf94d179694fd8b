/*
 * Collects the device description once, in the constructor, from the host name, the firmware's
 * files and os-release; description() then hands out copies. Sources that cannot be read leave
 * their fields as they were, apart from the model, which falls back to the host name.
 */
#include "platform/linux/LinuxDeviceInfo.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vlm::linux_backend {

namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A missing or unreadable file gives "", which the constructor relies on for the model's fallback.
std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return trim(line);
}

std::string unquoted(std::string v) {
  v = trim(v);
  // Only a matching pair is removed; the size test keeps a lone quote from counting as both ends.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

void LinuxDeviceInfo::readOsRelease(const std::string& text, vlm::services::DeviceDescription& into) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Matching at the start of the line keeps "PRETTY_NAME=" from passing as "NAME=". A line
    // VERSION_ID="24.04" loses its 11-character key, then its quotes, and gives 24.04.
    if (line.rfind("NAME=", 0) == 0) into.systemName = unquoted(line.substr(5));
    if (line.rfind("VERSION_ID=", 0) == 0) into.systemVersion = unquoted(line.substr(11));
  }
}

LinuxDeviceInfo::LinuxDeviceInfo() {
  char host[256] = {0};
  // The last byte is kept out of the call, so a name cut to fit still ends in a zero.
  if (gethostname(host, sizeof host - 1) == 0) description_.hostName = host;
  description_.model = firstLine("/sys/class/dmi/id/product_name");
  // Needs hostName, so it must come after the gethostname call.
  if (description_.model.empty()) description_.model = description_.hostName;
  description_.manufacturer = firstLine("/sys/class/dmi/id/sys_vendor");
  description_.elevatedRights = ::geteuid() == 0 || ::access("/usr", W_OK) == 0 || ::access("/etc", W_OK) == 0;
  // /etc/os-release wins; /usr/lib/os-release is the fallback the format names.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    readOsRelease(text.str(), description_);
    // Stops at the first file that opens; the two are not merged, even if the first lacks a key.
    break;
  }
}

}  // namespace vlm::linux_backend
