// Feeds arbitrary bytes through the XML reader into the config.xml parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/runtime/XMLParser.h"
#include "shell/VLMConfigParser.h"
#include "shell/VelumPreferences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VLMConfigParser parser;
  vlm::XMLParser::parse(std::string_view(reinterpret_cast<const char*>(data), size), parser);
  // Whatever was read must be usable by the typed lookups.
  for (const auto& [key, value] : parser.settings().items()) {
    velumFloatSettingForKey(parser.settings(), key, 0);
    velumBoolSettingForKey(parser.settings(), key, false);
  }
  return 0;
}
