#pragma once
// The navigation policy of config.xml: "allow-navigation" entries name what
// the web view may load, "allow-intent" entries what is handed to another
// application instead. Created at start-up by its feature entry; the engine
// asks it about every navigation.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/URL.h"
#include "platform/runtime/XMLParser.h"
#include "platform/ui/Application.h"
#include "platform/ui/WebView.h"
#include "shell/VLMPlugin.h"
#include "webview/VLMWhitelist.h"

enum class VLMIntentAndNavigationFilterValue {
  IntentAllowed = 0,
  NavigationAllowed = 1,
  NoneAllowed = 2,
};

class VLMIntentAndNavigationFilter : public VLMNamedPlugin<VLMIntentAndNavigationFilter>,
                                     public vlm::XMLParserDelegate {
 public:
  static constexpr const char* kClassName = "VLMIntentAndNavigationFilter";

  // Reads the two lists from the configuration document once.
  void pluginInitialize() override;

  // Reading the document. Our XML reader has no document callbacks, so
  // pluginInitialize calls the start and end around the parse itself.
  void parserDidStartDocument();
  void didStartElement(const std::string& elementName, const vlm::XMLAttributes& attributes) override;
  void parserDidEndDocument();
  void parseErrorOccurred(const std::string& description) override {}

  VLMIntentAndNavigationFilterValue filterUrl(const vlm::URL& url) const;
  // Always answers: true lets the web view go on.
  std::optional<bool> shouldOverrideLoadWithRequest(const vlm::ui::URLRequest& request,
                                                    vlm::ui::NavigationType navigationType) override;

  // Which list admits `url`, without logging. A missing list admits nothing.
  static VLMIntentAndNavigationFilterValue filterUrl(const vlm::URL& url, const VLMWhitelist* intentsWhitelist,
                                                     const VLMWhitelist* navigationsWhitelist);
  // Whether a navigation may hand its URL to another application: links the
  // user follows, and top-level navigations started by script.
  static bool shouldOpenURLRequest(const vlm::ui::URLRequest& request, vlm::ui::NavigationType navigationType);
  // The decision for `filterValue`; an intent is opened through `platform`
  // (nothing is opened when it is null).
  static bool shouldOverrideLoadWithRequest(const vlm::ui::URLRequest& request, vlm::ui::NavigationType navigationType,
                                            VLMIntentAndNavigationFilterValue filterValue,
                                            vlm::ui::Platform* platform);

  const std::vector<std::string>& allowIntents() const { return allowIntents_; }
  const std::vector<std::string>& allowNavigations() const { return allowNavigations_; }
  const std::shared_ptr<VLMWhitelist>& allowIntentsWhitelist() const { return allowIntentsWhitelist_; }
  const std::shared_ptr<VLMWhitelist>& allowNavigationsWhitelist() const { return allowNavigationsWhitelist_; }

 private:
  std::vector<std::string> allowIntents_;
  std::vector<std::string> allowNavigations_;
  std::shared_ptr<VLMWhitelist> allowIntentsWhitelist_;
  std::shared_ptr<VLMWhitelist> allowNavigationsWhitelist_;
};
