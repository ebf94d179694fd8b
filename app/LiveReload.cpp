/*
 * Watches the page files and config.xml of a bundle and reacts to each batch of changed paths. The
 * ChangeWatcher gathers events using the two time limits and calls the lambda, which logs a
 * restart notice for config.xml and reloads the main web view for page files.
 */
#include "app/LiveReload.h"

#include <filesystem>

#include "app/ChangeWatcher.h"
#include "platform/runtime/Log.h"
#include "platform/ui/WebView.h"
#include "shell/VLMAppDelegate.h"
#include "shell/VLMViewController.h"
#include "shell/VLMWebViewEngineProtocol.h"

namespace fs = std::filesystem;

const char* const kReloadedAfterChange = "velum: reloaded after change to ";
const char* const kRestartNeededAfterChange = "velum: restart velum to apply the change to ";
const char* const kWatching = "velum: watching ";

namespace {

// An editor's save is a few events within milliseconds; a build that writes
// many files may take longer, and the page still reloads at least this often.
constexpr auto kQuietTime = std::chrono::milliseconds(100);
constexpr auto kLongestBurst = std::chrono::milliseconds(1000);

bool isBelow(const std::string& path, const std::string& folder) {
  // The '/' test keeps siblings out: /app/www2/a.js starts with /app/www but is not below it. The
  // folder itself does not count either.
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

std::unique_ptr<ChangeWatcher> startLiveReload(const std::string& bundlePath, const VLMAppDelegate& delegate) {
  const fs::path bundle = fs::path(bundlePath).lexically_normal();
  const std::string www = (bundle / "www").string();
  const std::string config = (bundle / "config.xml").string();
  vlm::log(std::string(kWatching) + www + " and " + config);
  return std::make_unique<ChangeWatcher>(
      std::vector<std::string>{www, config}, kQuietTime, kLongestBurst,
      [www, config, &delegate](const std::vector<std::string>& paths) {
        // However many page files a batch holds, the page reloads once and the log names the last
        // of them.
        std::string lastPageFile;
        for (const auto& path : paths) {
          if (path == config) vlm::log(kRestartNeededAfterChange + path);
          if (isBelow(path, www)) lastPageFile = path;
        }
        if (lastPageFile.empty() || !delegate.viewController) return;
        // Without a view controller, engine or web view there is nothing to reload, and the batch
        // is dropped.
        auto engine = delegate.viewController->webViewEngine();
        if (!engine || !engine->engineWebView()) return;
        engine->engineWebView()->reload();
        vlm::log(kReloadedAfterChange + lastPageFile);
      });
}
