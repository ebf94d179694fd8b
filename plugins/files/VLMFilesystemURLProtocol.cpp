/*
 * Serves the file plugin's files to the web view as HTTP-style responses. The scheme handler
 * records a started task as live, asks for the file plugin if none is running and starts a
 * protocol object in the background. That object finds the filesystem owning the URL, reads the
 * whole file and answers its client, a relay that posts each step to the main thread. There the
 * live-task set, shared under its mutex, decides whether the step still reaches the task.
 */
#include "plugins/files/VLMFilesystemURLProtocol.h"

#include <atomic>

#include "platform/runtime/MainLoop.h"
#include "plugins/files/VLMFile.h"
#include "plugins/files/VLMFilesystemURL.h"
#include "shell/VLMViewController.h"

namespace {

std::atomic<bool> registered{false};

std::string resourceSpecifier(const vlm::URL& url) {
  const std::string& text = url.absoluteString();
  const auto colon = text.find(':');
  return colon == std::string::npos ? std::string() : text.substr(colon + 1);
}

// Hands a background load's answers to the web view's task on the main
// thread, in order, and drops them once the web view stopped the task.
class MainThreadRelay : public vlm::ui::URLSchemeTask {
 public:

  MainThreadRelay(std::shared_ptr<vlm::ui::URLSchemeTask> task, std::shared_ptr<void> owner,
                  std::function<bool(const vlm::ui::URLSchemeTask*, bool finish)> isLive)
      : task_(std::move(task)), owner_(std::move(owner)), isLive_(std::move(isLive)) {}

  const vlm::ui::URLRequest& request() const override { return task_->request(); }
  void didReceiveResponse(const vlm::ui::URLSchemeResponse& response) override {
    post([response](vlm::ui::URLSchemeTask& task) { task.didReceiveResponse(response); });
  }
  void didReceiveData(const Bytes& data) override {
    // Shared, not copied: a file may be large.
    auto bytes = std::make_shared<Bytes>(data);
    post([bytes](vlm::ui::URLSchemeTask& task) { task.didReceiveData(*bytes); });
  }
  void didFinish() override {
    // The true removes the task from the live set as this step runs, so a second finish or failure
    // is dropped.
    post([](vlm::ui::URLSchemeTask& task) { task.didFinish(); }, true);
    release();
  }
  void didFailWithError(const std::string& description) override {
    post([description](vlm::ui::URLSchemeTask& task) { task.didFailWithError(description); }, true);
    release();
  }

  // The load's protocol object, kept until its answer is complete: a read
  // may answer later than the call that started it (the photo library).
  void keepUntilFinished(std::shared_ptr<void> protocol) {
    std::lock_guard lock(mutex_);
    protocol_ = std::move(protocol);
  }

 private:
  // The queued step holds copies of the members, not the relay, so it can run after the relay is
  // gone. Liveness is tested just before the step runs, not when it is posted, so a stop in
  // between still counts.
  void post(std::function<void(vlm::ui::URLSchemeTask&)> step, bool finish = false) {
    vlm::dispatchToMain([task = task_, owner = owner_, isLive = isLive_, step = std::move(step), finish] {
      if (isLive(task.get(), finish)) step(*task);
    });
  }

  void release() {
    // Emptying the field ends the cycle in which the protocol owns the relay as its client and the
    // relay owns the protocol. Declared before the lock, this local is destroyed after the mutex
    // is unlocked; letting go of the protocol may destroy the relay and its mutex.
    std::shared_ptr<void> protocol;
    std::lock_guard lock(mutex_);
    protocol.swap(protocol_);
  }

  // The live set compares raw addresses; owning the task keeps its address from being reused
  // meanwhile.
  std::shared_ptr<vlm::ui::URLSchemeTask> task_;
  std::shared_ptr<void> owner_;
  std::mutex mutex_;
  std::shared_ptr<void> protocol_;
  std::function<bool(const vlm::ui::URLSchemeTask*, bool)> isLive_;
};

}  // namespace

// ---- protocol ----

bool VLMFilesystemURLProtocol::canInitWithRequest(const vlm::ui::URLRequest& request) {
  // Case-sensitive: the scheme as written, not as URL lower-cases it.
  return request.url.absoluteString().rfind("vlmfile:", 0) == 0;
}

vlm::ui::URLRequest VLMFilesystemURLProtocol::canonicalRequestForRequest(const vlm::ui::URLRequest& request) {
  return request;
}

bool VLMFilesystemURLProtocol::requestIsCacheEquivalent(const vlm::ui::URLRequest& a, const vlm::ui::URLRequest& b) {
  return resourceSpecifier(a.url) == resourceSpecifier(b.url);
}

void VLMFilesystemURLProtocol::registerProtocol() { registered = true; }
bool VLMFilesystemURLProtocol::isRegistered() { return registered; }

VLMFilesystemURLProtocol::VLMFilesystemURLProtocol(vlm::ui::URLRequest request, std::shared_ptr<Client> client)
    : request_(std::move(request)), client_(std::move(client)) {}

void VLMFilesystemURLProtocol::startLoading() {
  const auto url = VLMFilesystemURL::fileSystemURLWithURL(request_.url);
  auto plugin = VLMFile::currentFilePlugin();
  auto fileSystem = plugin ? plugin->filesystemForURL(url) : nullptr;

  // Weak, so a pending read does not own the protocol; if the protocol is gone, the answer is
  // dropped.
  std::weak_ptr<VLMFilesystemURLProtocol> weak = weak_from_this();
  auto answer = [weak](std::optional<Bytes> data, const std::string& mimeType, int code) {
    auto self = weak.lock();
    if (!self || !self->client_) return;
    vlm::ui::URLSchemeResponse response;
    response.url = self->request_.url;
    response.isHTTP = true;
    response.headers["Cache-Control"] = "no-cache";
    // Any error code becomes a 404. An empty file is no error: its data is present with size 0,
    // which gives status 200 and length 0.
    if (code != 0 || !data) {
      response.statusCode = 404;
      response.expectedContentLength = 0;
      self->client_->didReceiveResponse(response);
      self->client_->didFinish();
      return;
    }
    response.statusCode = 200;
    response.headers["Content-Type"] = mimeType;
    response.mimeType = mimeType;
    response.expectedContentLength = static_cast<long long>(data->size());
    self->client_->didReceiveResponse(response);
    self->client_->didReceiveData(*data);
    self->client_->didFinish();
  };
  if (!fileSystem) {
    answer(std::nullopt, "", 1);
    return;
  }
  fileSystem->readFileAtURL(url, 0, -1, answer);
}

// ---- the web view's scheme ----

VLMFilesystemSchemeHandler::VLMFilesystemSchemeHandler(std::weak_ptr<VLMViewController> viewController,
                                                       std::string serviceName)
    : viewController_(std::move(viewController)), serviceName_(std::move(serviceName)) {}

std::shared_ptr<vlm::ui::URLSchemeHandler> VLMFilesystemSchemeHandler::makeForController(
    const std::shared_ptr<VLMViewController>& controller) {
  if (!controller) return nullptr;
  const Json& plugins = controller->pluginsMap();
  if (!plugins.is_object()) return nullptr;
  for (const auto& [service, className] : plugins.items()) {
    // The key is the service name used later to start the plugin. The first service mapped to this
    // class is taken; with none, no handler is made.
    if (className.is_string() && className.get<std::string>() == VLMFile::kClassName)
      return std::make_shared<VLMFilesystemSchemeHandler>(controller, service);
  }
  return nullptr;
}

void VLMFilesystemSchemeHandler::startURLSchemeTask(vlm::ui::WebView&, std::shared_ptr<vlm::ui::URLSchemeTask> task) {
  if (!task) return;
  {
    // Recorded before the load starts, because steps for a task outside the set are dropped. The
    // block frees the mutex before the plugin is started below.
    std::lock_guard lock(live_->mutex);
    live_->tasks.insert(task.get());
  }
  // The filesystems live in the file plugin; a page may ask for a file
  // before anything else started it.
  if (!VLMFile::currentFilePlugin()) {
    if (auto controller = viewController_.lock()) controller->getCommandInstance(serviceName_);
  }
  auto live = live_;
  auto relay = std::make_shared<MainThreadRelay>(task, live, [live](const vlm::ui::URLSchemeTask* t, bool finish) {
    std::lock_guard lock(live->mutex);
    auto found = live->tasks.find(t);
    if (found == live->tasks.end()) return false;
    if (finish) live->tasks.erase(found);
    return true;
  });
  auto protocol = std::make_shared<VLMFilesystemURLProtocol>(task->request(), relay);
  // Must precede the background start: if the load finished first, its release would find nothing,
  // and the protocol stored afterwards would keep itself and the relay alive for good.
  relay->keepUntilFinished(protocol);
  vlm::runInBackground([protocol] { protocol->startLoading(); });
}

// The read is not cancelled. Its later steps find the task gone, and its end still makes the relay
// let go of the protocol.
void VLMFilesystemSchemeHandler::stopURLSchemeTask(vlm::ui::WebView&, std::shared_ptr<vlm::ui::URLSchemeTask> task) {
  std::lock_guard lock(live_->mutex);
  live_->tasks.erase(task.get());
}
