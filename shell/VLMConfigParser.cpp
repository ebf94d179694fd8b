/*
 * Collects settings from config.xml as the XML parser reports each element. A feature's name is
 * remembered from its start to its end, and the params between them attach the class name and
 * start-up flag to it. Names are stored in lower case, so lookups have to use lower case as well.
 */
#include "shell/VLMConfigParser.h"

#include <string_view>

#include "platform/runtime/Text.h"

namespace {

// Null means the attribute is absent, which differs from an empty value. The pointer is good only
// while the attribute map lives.
const std::string* attribute(const vlm::XMLAttributes& attributes, const char* name) {
  auto it = attributes.find(name);
  return it == attributes.end() ? nullptr : &it->second;
}

}  // namespace

VLMConfigParser::VLMConfigParser() = default;

void VLMConfigParser::didStartElement(const std::string& elementName, const vlm::XMLAttributes& attributes) {
  if (elementName == "preference") {
    const std::string* name = attribute(attributes, "name");
    if (!name) return;
    const std::string* value = attribute(attributes, "value");
    // A repeated preference replaces the earlier one, and a missing value is stored as empty text.
    settings_[vlm::asciiLowercase(*name)] = value ? *value : std::string();
  } else if (elementName == "feature") {
    // A nameless feature still has to shut out the params it encloses.
    const std::string* name = attribute(attributes, "name");
    featureName_ = name ? std::optional<std::string>(vlm::asciiLowercase(*name)) : std::nullopt;
  } else if (elementName == "param") {
    if (!featureName_) return;
    const std::string* name = attribute(attributes, "name");
    const std::string* value = attribute(attributes, "value");
    const std::string* onload = attribute(attributes, "onload");
    std::string paramName = name ? vlm::asciiLowercase(*name) : std::string();
    if (paramName == "ios-package" && value) pluginsDict_[*featureName_] = *value;
    // Two spellings count: a param named onload whose value is exactly "true", or an onload
    // attribute in any letter case, so "TRUE" works only in the second.
    bool startup = (paramName == "onload" && value && *value == "true") ||
                   (onload && vlm::asciiLowercase(*onload) == "true");
    if (startup) startupPluginNames_.push_back(*featureName_);
  } else if (elementName == "content") {
    if (const std::string* src = attribute(attributes, "src")) startPage_ = *src;
  }
}

void VLMConfigParser::didEndElement(const std::string& elementName) {
  if (elementName == "feature") featureName_.reset();
}

// A malformed document simply ends the read; whatever came before it stands.
void VLMConfigParser::parseErrorOccurred(const std::string& description) {}
