#pragma once
// Reads config.xml: service-to-class map, start-up plugins, start page and
// preferences.
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Json.h"
#include "platform/runtime/XMLParser.h"

class VLMConfigParser : public vlm::XMLParserDelegate {
 public:
  VLMConfigParser();

  void didStartElement(const std::string& elementName, const vlm::XMLAttributes& attributes) override;
  void didEndElement(const std::string& elementName) override;
  void parseErrorOccurred(const std::string& description) override;

  // Lower-cased service name -> class name, in first-seen order.
  const Json& pluginsDict() const { return pluginsDict_; }
  // Lower-cased preference name -> value text.
  const Json& settings() const { return settings_; }
  const std::optional<std::string>& startPage() const { return startPage_; }
  // Lower-cased service names in document order.
  const std::vector<std::string>& startupPluginNames() const { return startupPluginNames_; }

 private:
  std::optional<std::string> featureName_;
  Json pluginsDict_ = Json::object();
  Json settings_ = Json::object();
  std::optional<std::string> startPage_;
  std::vector<std::string> startupPluginNames_;
};
