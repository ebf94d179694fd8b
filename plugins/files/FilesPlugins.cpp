#include "plugins/files/VLMFile.h"
#include "plugins/files/VLMFilesystemURLProtocol.h"
#include "plugins/plugins.h"
#include "shell/VLMPluginRegistry.h"
#include "webview/VLMWebViewEngine.h"

void registerFilesPlugins(VLMPluginRegistry& registry) {
  registry.add<VLMFile>();
  // Pages use "vlmfile://localhost/<filesystem>/..." in images and fetches.
  VLMWebViewEngine::registerAdditionalScheme("vlmfile", &VLMFilesystemSchemeHandler::makeForController);
}
