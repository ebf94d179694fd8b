/*
 * Adds the web view plugin classes to the caller's registry by type.
 */
#include "webview/VLMWebViewPlugins.h"

#include "shell/VLMPluginRegistry.h"
#include "webview/VLMIntentAndNavigationFilter.h"
#include "webview/Launcher.h"
#include "webview/VLMWebViewEngine.h"
#include "webview/WKWebViewInjectCookie.h"

void registerWebViewPlugins(VLMPluginRegistry& registry) {
  // A scheme added through registerAdditionalScheme after this engine's pluginInitialize has run
  // does not reach its web view.
  registry.add<VLMWebViewEngine>();
  registry.add<WKWebViewInjectCookie>();
  registry.add<Launcher>();
  registry.add<VLMIntentAndNavigationFilter>();
}
