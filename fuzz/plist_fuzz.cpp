// Feeds arbitrary bytes to the XML property list reader (Info.plist).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/runtime/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = vlm::parsePropertyList(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  // What it read must be a value the rest of the shell can copy and write out.
  Json copy = *value;
  copy.dump(-1, ' ', false, Json::error_handler_t::replace);
  return 0;
}
