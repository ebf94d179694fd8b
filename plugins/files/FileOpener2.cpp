#include "plugins/files/FileOpener2.h"

#include <mutex>
#include <optional>

#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/MimeTypes.h"
#include "platform/runtime/URL.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/FileSystemAccess.h"
#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMViewController.h"

namespace {

using vlm::ui::DocumentPresentationResult;

// The open being followed, process-wide: its callback id and whether it has
// been answered. A new open replaces it.
struct CurrentOpen {
  std::mutex mutex;
  std::uint64_t serial = 0;
  std::optional<std::string> callbackId;
  bool answered = true;
  std::weak_ptr<VLMCommandDelegate> delegate;
};

CurrentOpen& currentOpen() {
  static CurrentOpen* open = new CurrentOpen;
  return *open;
}

VLMPluginResult::Ptr failure(const std::string& message) {
  Json body = Json::object();
  body["status"] = "9";
  body["message"] = message;
  return VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::Error, body);
}

// Sends `result` for open `serial` if it is still the one followed and has
// not been answered; later answers for it are dropped.
void answer(std::uint64_t serial, const VLMPluginResult::Ptr& result) {
  auto& current = currentOpen();
  std::shared_ptr<VLMCommandDelegate> delegate;
  std::optional<std::string> callbackId;
  {
    std::lock_guard lock(current.mutex);
    if (current.serial != serial || current.answered) return;
    current.answered = true;
    delegate = current.delegate.lock();
    callbackId = current.callbackId;
  }
  if (delegate) delegate->sendPluginResult(result, callbackId);
}

// Where no platform services are installed, the process-wide file system.
vlm::services::FileSystemAccess& filesOf(const std::shared_ptr<VLMViewController>& controller) {
  if (controller) {
    if (auto* services = controller->platform().services()) return services->files();
  }
  return vlm::services::defaultFileSystemAccess();
}

void eraseAll(std::string& text, const std::string& what) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

}  // namespace

const VLMActionTable& FileOpener2::actions() const {
  static const VLMActionTable table = VLMActionTable::of<FileOpener2>({{"open", &FileOpener2::open}});
  return table;
}

void FileOpener2::open(const VLMInvokedUrlCommand& command) {
  auto& current = currentOpen();
  std::uint64_t serial = 0;
  std::optional<std::pair<std::weak_ptr<VLMCommandDelegate>, std::optional<std::string>>> replaced;
  {
    std::lock_guard lock(current.mutex);
    if (!current.answered) replaced.emplace(current.delegate, current.callbackId);
    serial = ++current.serial;
    current.callbackId = command.callbackId();
    current.answered = false;
    current.delegate = commandDelegate();
  }
  if (replaced) {
    // The page would otherwise wait forever for the first open.
    if (auto delegate = replaced->first.lock()) delegate->sendPluginResult(failure("Cancelled"), replaced->second);
  }

  const Json pathArgument = command.argumentAtIndex(0);
  const Json typeArgument = command.argumentAtIndex(1);
  const std::string path = pathArgument.is_string() ? pathArgument.get<std::string>() : std::string();
  std::string mimeType = typeArgument.is_string() ? typeArgument.get<std::string>() : std::string();
  // A missing or null third argument asks for a preview; false or 0 for the menu.
  const Json previewArgument = command.argumentAtIndex(2);
  const bool preview = previewArgument.is_boolean() ? previewArgument.get<bool>()
                       : previewArgument.is_number() ? previewArgument.get<double>() != 0
                                                     : true;
  vlmViewController_ = viewController();

  // The desktop names types by MIME type; the extension decides when none is given.
  if (mimeType.empty()) {
    const auto dot = path.rfind('.');
    if (dot != std::string::npos) mimeType = vlm::mimeTypeForExtension(path.substr(dot + 1));
  }

  std::weak_ptr<FileOpener2> weak = std::static_pointer_cast<FileOpener2>(shared_from_this());
  vlm::dispatchToMain([weak, command, serial, path, mimeType, preview] {
    auto self = weak.lock();
    if (!self) return;
    std::optional<vlm::URL> url;
    if (vlm::percentDecode(path) == path) {
      vlm::log("Path parameter not encoded. Building file URL encoding it...");
      std::string plain = path;
      eraseAll(plain, "file://");
      url = vlm::URL::fileURLWithPath(plain);
    } else {
      vlm::log("Path parameter already encoded. Building file URL without encoding it...");
      url = vlm::URL::parse(path);
      // An encoded plain path ("/tmp/a%20b.pdf") is a URL relative to the file root.
      if (!url && !path.empty() && path[0] == '/') url = vlm::URL::parse("file://" + path);
    }
    self->localFile_ = url ? url->path() : std::string();
    vlm::log("looking for file at " + (url ? url->absoluteString() : path));
    if (self->localFile_.empty() || !filesOf(self->vlmViewController_.lock()).statusOfPath(self->localFile_)) {
      answer(serial, failure("File does not exist"));
      return;
    }
    self->present(command, serial, mimeType, preview);
  });
}

void FileOpener2::present(const VLMInvokedUrlCommand& command, std::uint64_t serial, std::string mimeType,
                          bool preview) {
  auto controller = vlmViewController_.lock();
  if (!controller) {
    answer(serial, failure("Could not handle UTI"));
    return;
  }
  auto done = [serial](DocumentPresentationResult result) {
    if (result == DocumentPresentationResult::Unsupported) {
      answer(serial, failure("Could not handle UTI"));
    } else {
      // Closing the viewer and dismissing the menu both end a successful open.
      answer(serial, VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, ""));
    }
  };
  if (preview) {
    controller->platform().presentDocumentPreview(localFile_, mimeType, done);
  } else {
    controller->platform().presentOpenWithMenu(localFile_, mimeType, done);
  }
}
