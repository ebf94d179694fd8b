/*
 * Declares a purely abstract interface through which the shell drives a web view engine: requests
 * or HTML go in, scripts report back through a completion, and the underlying view stays
 * reachable.
 */
#pragma once
// What the view controller and plugins require of a web view engine.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Json.h"
#include "platform/runtime/URL.h"
#include "platform/ui/WebView.h"

class VLMWebViewEngineProtocol {
 public:
  // Virtual, so that deleting an engine through this interface runs the implementation's own
  // destructor.
  virtual ~VLMWebViewEngineProtocol() = default;

  virtual void initWithFrame(vlm::ui::Rect frame) = 0;
  virtual void loadRequest(const vlm::ui::URLRequest& request) = 0;
  virtual void loadHTMLString(const std::string& html, const std::optional<vlm::URL>& baseURL) = 0;
  virtual void evaluateJavaScript(const std::string& script, vlm::ui::WebView::EvaluationCompletion completion) = 0;
  virtual std::optional<vlm::URL> URL() const = 0;
  virtual bool canLoadRequest(const vlm::ui::URLRequest& request) const = 0;
  virtual void updateWithInfo(const Json& info) = 0;
  virtual std::shared_ptr<vlm::ui::WebView> engineWebView() const = 0;
};
