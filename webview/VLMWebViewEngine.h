#pragma once
// The plugin that owns the platform web view: configures it from the settings,
// opens the bridge channel "velum", decides navigations with the plugins and
// posts the page lifecycle notifications.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/WebView.h"
#include "shell/VLMPlugin.h"
#include "shell/VLMWebViewEngineProtocol.h"

class VLMWebViewEngine;
class VLMCommandQueue;
class VLMWebViewUIDelegate;
class VLMURLSchemeHandler;

// Registered with the web view in the engine's place, so the web view never
// keeps the engine alive.
class VLMWebViewWeakScriptMessageHandler : public vlm::ui::ScriptMessageHandler {
 public:
  explicit VLMWebViewWeakScriptMessageHandler(std::weak_ptr<vlm::ui::ScriptMessageHandler> handler)
      : scriptMessageHandler(std::move(handler)) {}
  void didReceiveScriptMessage(vlm::ui::WebView& webView, const std::string& name, const Json& body) override {
    if (auto handler = scriptMessageHandler.lock()) handler->didReceiveScriptMessage(webView, name, body);
  }
  void didReceiveScriptMessageWithReply(vlm::ui::WebView& webView, const std::string& name, const Json& body,
                                        std::unique_ptr<vlm::ui::ScriptMessageReply> reply) override {
    if (auto handler = scriptMessageHandler.lock())
      handler->didReceiveScriptMessageWithReply(webView, name, body, std::move(reply));
  }
  std::weak_ptr<vlm::ui::ScriptMessageHandler> scriptMessageHandler;
};

// The one web content process pool shared by every web view the shell makes.
class VLMWebViewProcessPoolFactory {
 public:
  static VLMWebViewProcessPoolFactory& sharedFactory();
  std::shared_ptr<vlm::ui::ProcessPool> sharedPool(vlm::ui::WebViewFactory& factory);

 private:
  std::weak_ptr<vlm::ui::ProcessPool> pool_;
};

class VLMWebViewEngine : public VLMNamedPlugin<VLMWebViewEngine>,
                         public VLMWebViewEngineProtocol,
                         public vlm::ui::ScriptMessageHandler,
                         public vlm::ui::NavigationDelegate {
 public:
  static constexpr const char* kClassName = "VLMWebViewEngine";

  // VLMWebViewEngineProtocol
  void initWithFrame(vlm::ui::Rect frame) override;
  void loadRequest(const vlm::ui::URLRequest& request) override;
  void loadHTMLString(const std::string& html, const std::optional<vlm::URL>& baseURL) override;
  void evaluateJavaScript(const std::string& script, vlm::ui::WebView::EvaluationCompletion completion) override;
  std::optional<vlm::URL> URL() const override;
  bool canLoadRequest(const vlm::ui::URLRequest& request) const override;
  void updateWithInfo(const Json& info) override;
  std::shared_ptr<vlm::ui::WebView> engineWebView() const override { return engineWebView_; }

  // VLMPlugin
  void pluginInitialize() override;
  const VLMActionTable& actions() const override;
  void allowsBackForwardNavigationGestures(const VLMInvokedUrlCommand& command);

  vlm::ui::WebViewConfiguration createConfigurationFromSettings(const Json& settings);
  void updateSettings(const Json& settings);
  // What loads when no plugin decides: file URLs and the app's own local
  // content origin (its scheme and host).
  bool defaultResourcePolicyForURL(const vlm::URL& url) const;

  // Schemes that plugin folders serve on the engine's web views (the file
  // plugin's "vlmfile"), registered with the plugin classes before any engine
  // exists. A factory answers null to leave its scheme out for this app.
  using AdditionalSchemeFactory =
      std::function<std::shared_ptr<vlm::ui::URLSchemeHandler>(const std::shared_ptr<VLMViewController>& controller)>;
  static void registerAdditionalScheme(const std::string& scheme, AdditionalSchemeFactory factory);
  static std::map<std::string, std::shared_ptr<vlm::ui::URLSchemeHandler>> additionalSchemeHandlers(
      const std::shared_ptr<VLMViewController>& controller);
  void onAppWillEnterForeground();

  bool vlmIsFileScheme() const { return vlmIsFileScheme_; }
  // Answers the app scheme's requests; only made under a custom scheme.
  std::shared_ptr<VLMURLSchemeHandler> schemeHandler;
  const std::optional<std::string>& VLM_ASSETS_URL() const { return assetsURL_; }
  // Dialogs and new windows of the engine's web view; lives as long as the engine.
  std::shared_ptr<VLMWebViewUIDelegate> uiDelegate;

  // Script messages and navigation.
  void didReceiveScriptMessage(vlm::ui::WebView& webView, const std::string& name, const Json& body) override;
  void didReceiveScriptMessageWithReply(vlm::ui::WebView& webView, const std::string& name, const Json& body,
                                        std::unique_ptr<vlm::ui::ScriptMessageReply> reply) override;
  void decidePolicyForNavigationAction(vlm::ui::WebView& webView, const vlm::ui::NavigationAction& action,
                                       std::function<void(bool)> decisionHandler) override;
  void didStartProvisionalNavigation(vlm::ui::WebView& webView) override;
  void didFinishNavigation(vlm::ui::WebView& webView) override;
  void didFailProvisionalNavigation(vlm::ui::WebView& webView, const std::string& errorDescription) override;
  void didFailNavigation(vlm::ui::WebView& webView, const std::string& errorDescription) override;
  void webContentProcessDidTerminate(vlm::ui::WebView& webView) override;

 private:
  void executeMessage(VLMCommandQueue& queue, const Json& body);
  vlm::ui::Rect frame_;
  bool vlmIsFileScheme_ = true;
  std::shared_ptr<vlm::ui::WebView> engineWebView_;
  std::shared_ptr<VLMWebViewWeakScriptMessageHandler> weakScriptMessageHandler_;
  std::optional<std::string> assetsURL_;
  vlm::ObserverToken foregroundObserver_;
};
