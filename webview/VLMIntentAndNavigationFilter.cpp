/*
 * Decides for each requested URL whether the web view loads it, the platform opens it, or it is
 * refused. Initialization collects patterns from the settings document into two lists and builds a
 * whitelist from each. Later requests are classified against those whitelists, and the class found
 * is combined with the navigation type to give the final answer.
 */
#include "webview/VLMIntentAndNavigationFilter.h"

#include "platform/runtime/Log.h"
#include "shell/VLMViewController.h"

namespace {

std::string withURL(std::string format, const vlm::URL& url) {
  // Only the first "%@" is replaced, so a "%@" inside the URL itself stays as it is; a format
  // without the marker comes back unchanged.
  if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, url.absoluteString());
  return format;
}

}  // namespace

void VLMIntentAndNavigationFilter::pluginInitialize() {
  auto controller = viewController();
  // With no controller the whitelists stay null, and filterUrl then gives NoneAllowed for every
  // URL.
  if (!controller) return;
  // The order matters: the start resets the lists, the parse appends to them through
  // didStartElement, and the end builds the whitelists from the result.
  parserDidStartDocument();
  controller->parseSettingsWithParser(*this);
  parserDidEndDocument();
}

void VLMIntentAndNavigationFilter::parserDidStartDocument() {
  // The app's own pages always stay in the web view.
  allowNavigations_ = {"file://"};
  if (auto controller = viewController(); controller && controller->appScheme()) {
    allowNavigations_.push_back(*controller->appScheme() + "://");
  }
  allowIntents_.clear();
}

void VLMIntentAndNavigationFilter::didStartElement(const std::string& elementName,
                                                   const vlm::XMLAttributes& attributes) {
  const bool navigation = elementName == "allow-navigation";
  if (!navigation && elementName != "allow-intent") return;
  auto href = attributes.find("href");
  // An entry without href names no pattern and is skipped.
  if (href == attributes.end()) return;
  (navigation ? allowNavigations_ : allowIntents_).push_back(href->second);
}

void VLMIntentAndNavigationFilter::parserDidEndDocument() {
  allowIntentsWhitelist_ = std::make_shared<VLMWhitelist>(allowIntents_);
  allowNavigationsWhitelist_ = std::make_shared<VLMWhitelist>(allowNavigations_);
}

VLMIntentAndNavigationFilterValue VLMIntentAndNavigationFilter::filterUrl(const vlm::URL& url) const {
  return filterUrl(url, allowIntentsWhitelist_.get(), allowNavigationsWhitelist_.get());
}

VLMIntentAndNavigationFilterValue VLMIntentAndNavigationFilter::filterUrl(const vlm::URL& url,
                                                                         const VLMWhitelist* intentsWhitelist,
                                                                         const VLMWhitelist* navigationsWhitelist) {
  // Navigations are tested first, so a URL that both lists admit stays in the web view.
  if (navigationsWhitelist && navigationsWhitelist->URLIsAllowed(url, false)) {
    return VLMIntentAndNavigationFilterValue::NavigationAllowed;
  }
  if (intentsWhitelist && intentsWhitelist->URLIsAllowed(url, false)) {
    return VLMIntentAndNavigationFilterValue::IntentAllowed;
  }
  return VLMIntentAndNavigationFilterValue::NoneAllowed;
}

bool VLMIntentAndNavigationFilter::shouldOpenURLRequest(const vlm::ui::URLRequest& request,
                                                        vlm::ui::NavigationType navigationType) {
  // A followed link qualifies even when it targets a frame. For type Other, the request URL must
  // equal the main document URL as text.
  if (navigationType == vlm::ui::NavigationType::LinkActivated) return true;
  // A script that moves the whole page (not a frame inside it) acts for the
  // user; a frame redirected by script must not launch anything.
  return navigationType == vlm::ui::NavigationType::Other && request.mainDocumentURL &&
         request.mainDocumentURL->absoluteString() == request.url.absoluteString();
}

bool VLMIntentAndNavigationFilter::shouldOverrideLoadWithRequest(const vlm::ui::URLRequest& request,
                                                                 vlm::ui::NavigationType navigationType,
                                                                 VLMIntentAndNavigationFilterValue filterValue,
                                                                 vlm::ui::Platform* platform) {
  switch (filterValue) {
    case VLMIntentAndNavigationFilterValue::NavigationAllowed:
      return true;
    case VLMIntentAndNavigationFilterValue::IntentAllowed:
      // The web view does not load the URL even when the navigation type keeps it from being
      // opened outside.
      if (platform && shouldOpenURLRequest(request, navigationType)) platform->openURL(request.url, nullptr);
      return false;
    case VLMIntentAndNavigationFilterValue::NoneAllowed:
      vlm::log(withURL("ERROR Internal navigation rejected - <allow-navigation> not set for url='%@'", request.url));
      // The second message is logged only for followed links, so a refused script navigation
      // leaves one line and a refused link two.
      if (navigationType == vlm::ui::NavigationType::LinkActivated) {
        vlm::log(withURL("ERROR External navigation rejected - <allow-intent> not set for url='%@'", request.url));
      }
      return false;
  }
  // Reached only if filterValue holds none of the named enumerators; the load is then refused.
  return false;
}

std::optional<bool> VLMIntentAndNavigationFilter::shouldOverrideLoadWithRequest(
    const vlm::ui::URLRequest& request, vlm::ui::NavigationType navigationType) {
  auto controller = viewController();
  return shouldOverrideLoadWithRequest(request, navigationType, filterUrl(request.url),
                                       controller ? &controller->platform() : nullptr);
}
