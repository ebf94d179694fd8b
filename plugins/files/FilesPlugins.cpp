#include "platform/services/DeviceServices.h"
#include "plugins/files/FileOpener2.h"
#include "plugins/files/VLMAssetLibraryFilesystem.h"
#include "plugins/files/VLMFile.h"
#include "plugins/files/VLMFilesystemURLProtocol.h"
#include "plugins/plugins.h"
#include "shell/VLMPluginRegistry.h"
#include "shell/VLMViewController.h"
#include "webview/VLMWebViewEngine.h"

void registerFilesPlugins(VLMPluginRegistry& registry) {
  registry.add<VLMFile>();
  registry.add<FileOpener2>();
  // Pages use "vlmfile://localhost/<filesystem>/..." in images and fetches.
  VLMWebViewEngine::registerAdditionalScheme("vlmfile", &VLMFilesystemSchemeHandler::makeForController);
  // "assets-library" reads the device's photo library, found through the
  // platform the file plugin's view controller runs on.
  VLMFile::registerFilesystemFactory("assets-library", [](VLMFile& plugin) -> std::shared_ptr<VLMFileSystem> {
    vlm::services::PhotoLibrary* library = nullptr;
    if (auto controller = plugin.viewController()) {
      if (auto* services = controller->platform().services()) library = &services->photoLibrary();
    }
    return std::make_shared<VLMAssetLibraryFilesystem>("assets-library", library);
  });
}
