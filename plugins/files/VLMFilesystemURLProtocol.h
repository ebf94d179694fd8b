#pragma once
// Serves the bytes behind "vlmfile" URLs: one protocol object per load,
// answering 200 with the file and its "Content-Type", or 404 with no body,
// both with "Cache-Control: no-cache". VLMFilesystemSchemeHandler puts it
// behind the web view's "vlmfile" scheme, so pages can use such URLs in
// images and fetches.
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/ui/WebView.h"

class VLMFile;
class VLMViewController;

class VLMFilesystemURLProtocol : public std::enable_shared_from_this<VLMFilesystemURLProtocol> {
 public:
  // Who receives the load: a scheme task of the web view, or any other receiver.
  using Client = vlm::ui::URLSchemeTask;

  static bool canInitWithRequest(const vlm::ui::URLRequest& request);
  static vlm::ui::URLRequest canonicalRequestForRequest(const vlm::ui::URLRequest& request);
  // Equal when everything after "scheme:" is the same text.
  static bool requestIsCacheEquivalent(const vlm::ui::URLRequest& a, const vlm::ui::URLRequest& b);

  // Done once per process by the file plugin when it starts; loads then find
  // their filesystems through VLMFile::currentFilePlugin().
  static void registerProtocol();
  static bool isRegistered();

  VLMFilesystemURLProtocol(vlm::ui::URLRequest request, std::shared_ptr<Client> client);

  // Reads the whole file and answers the client, on the calling thread for
  // local files; without a file plugin or filesystem the load answers 404.
  void startLoading();
  // A read already started runs to its end; its answer is dropped if this
  // object is gone by then.
  void stopLoading() {}

  const vlm::ui::URLRequest& request() const { return request_; }

 private:
  vlm::ui::URLRequest request_;
  std::shared_ptr<Client> client_;
};

// The web view's "vlmfile" scheme. Reads run on the background queue; every
// answer reaches the task on the main thread, unless the web view stopped it.
class VLMFilesystemSchemeHandler : public vlm::ui::URLSchemeHandler,
                                   public std::enable_shared_from_this<VLMFilesystemSchemeHandler> {
 public:
  // `serviceName` is the service config.xml maps to the file plugin; the
  // plugin is created on the first request when it has not started yet.
  VLMFilesystemSchemeHandler(std::weak_ptr<VLMViewController> viewController, std::string serviceName);

  void startURLSchemeTask(vlm::ui::WebView& webView, std::shared_ptr<vlm::ui::URLSchemeTask> task) override;
  void stopURLSchemeTask(vlm::ui::WebView& webView, std::shared_ptr<vlm::ui::URLSchemeTask> task) override;

  // The handler an engine of this controller gets, or null when the app's
  // configuration has no file plugin.
  static std::shared_ptr<vlm::ui::URLSchemeHandler> makeForController(
      const std::shared_ptr<VLMViewController>& controller);

 private:
  struct Live {
    std::mutex mutex;
    std::set<const vlm::ui::URLSchemeTask*> tasks;
  };

  std::weak_ptr<VLMViewController> viewController_;
  std::string serviceName_;
  std::shared_ptr<Live> live_ = std::make_shared<Live>();
};
