/*
 * Translates a uname machine string into an architecture word by looking it up in a fixed table.
 */
#include "platform/services/DeviceCapabilities.h"

#include <utility>

namespace vlm::services {

std::string architectureName(const std::string& machine) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"x86_64", "X86_64"}, {"amd64", "X86_64"}, {"i386", "X86"},   {"i486", "X86"},    {"i586", "X86"},
      {"i686", "X86"},      {"aarch64", "ARMv8"}, {"arm64", "ARMv8"}, {"armv8l", "ARMv8"}, {"armv7l", "ARMv7"},
      {"armv7", "ARMv7"},   {"armv6l", "ARMv6"}, {"armv6", "ARMv6"},
  };
  // The match is exact and case-sensitive: "armv7l" gives "ARMv7", while "AARCH64" falls through
  // to "unknown".
  for (const auto& [name, architecture] : kNames)
    if (machine == name) return architecture;
  return "unknown";
}

}  // namespace vlm::services
