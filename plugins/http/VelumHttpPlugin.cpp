/*
 * Runs HTTP requests for script calls and turns each outcome into one plugin answer. A request
 * action reads its arguments through readOptions, has them serialized and hands the result to
 * startRequest, which adds the current trust policy and client identity and enters the task under
 * the request id. When the client finishes, complete builds the answer; a successful download
 * first goes through placeDownload in the background. abort finds a running task through the same
 * id table, and the two mode setters change what later requests pick up. Those members carry no
 * lock, so code that touches them belongs on the main thread, where completions arrive.
 */
#include "plugins/http/VelumHttpPlugin.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/MimeTypes.h"
#include "platform/runtime/Sandbox.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/URL.h"
#include "platform/services/DeviceServices.h"
#include "plugins/files/VLMFile.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMViewController.h"

using vlm::services::HTTPError;
using vlm::services::HTTPErrorKind;
using vlm::services::HTTPResponse;
using vlm::services::TrustPolicy;

namespace {

// Guards pinnedCache. An empty optional means the folder has not been read yet, while an empty
// vector inside it means it was read and gave no certificates.
std::mutex pinnedMutex;
std::optional<std::vector<Bytes>> pinnedCache;

// Lower-cased names; of two names differing only by case the later wins.
Json copyHeaderFields(const vlm::http::HeaderList& headers) {
  // Starting from an object makes a response without headers answer {} instead of null.
  Json out = Json::object();
  for (const auto& [name, value] : headers) out[vlm::asciiLowercase(name)] = value;
  return out;
}

// Gives script a negative status where no HTTP status exists, so the numbers are part of the
// contract with callers. complete handles Cancelled before it calls this and writes -8 itself, so
// the two places must agree.
int negativeStatus(HTTPErrorKind kind) {
  switch (kind) {
    case HTTPErrorKind::TLS: return -2;
    case HTTPErrorKind::CannotFindHost: return -3;
    case HTTPErrorKind::TimedOut: return -4;
    case HTTPErrorKind::UnsupportedURL:
    case HTTPErrorKind::InvalidRequest: return -5;
    case HTTPErrorKind::NotConnected: return -6;
    case HTTPErrorKind::Cancelled: return -8;
    case HTTPErrorKind::Other: break;
  }
  // Shared with sendSetupFailure, which also answers -1; the "error" text is what tells the two
  // apart.
  return -1;
}

// Where a finished download ends up: its folder made, then the body file moved
// into place in one step (a reader never sees half a file). Copies when the
// two lie on different filesystems. Returns the error answer, or null.
Json placeDownload(const std::string& bodyFile, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto parent = fs::path(path).parent_path();
  // A bare file name such as "a.pdf" has an empty parent and needs no folder.
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec || (!parent.empty() && !fs::is_directory(parent))) {
    // The reason is taken before the cleanup, because remove writes its own outcome into the same
    // ec.
    std::string reason = ec ? ec.message() : "";
    fs::remove(bodyFile, ec);
    return Json{{"status", 500},
                {"error", reason.empty() ? "Could not create path to save downloaded file"
                                         : "Could not create path to save downloaded file: " + reason}};
  }
  fs::rename(bodyFile, path, ec);
  // A rename cannot cross filesystems, so this one error leads to a copy. Other errors skip the
  // block and are reported at the end.
  if (ec == std::errc::cross_device_link) {
    // One generator per thread, because background jobs may run side by side and a generator must
    // not be shared without a lock.
    static thread_local std::mt19937 rng{std::random_device{}()};
    // The copy is made next to the target, for example "/data/a.pdf.download-123" for
    // "/data/a.pdf". Both names then lie on one filesystem, so the second rename can work and the
    // target name never shows a partly copied file.
    const std::string temp = path + ".download-" + std::to_string(rng());
    fs::copy_file(bodyFile, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temp, path, ec);
    // A separate code keeps the copy or rename error in ec, which the final check still reads.
    std::error_code ignored;
    if (ec) fs::remove(temp, ignored);
  }
  std::error_code ignored;
  // After a plain rename nothing is left under this name and the call does nothing; after a copy
  // or a failure it drops the temporary body.
  fs::remove(bodyFile, ignored);
  if (ec) return Json{{"status", 500}, {"error", "Could not write the data to the given filePath."}};
  return nullptr;
}

}  // namespace

vlm::services::DeviceServices* VelumHttpPlugin::deviceServices() const {
  auto controller = viewController();
  return controller ? controller->platform().services() : nullptr;
}

vlm::services::HTTPClient* VelumHttpPlugin::httpClient() const {
  auto* services = deviceServices();
  return services ? &services->httpClient() : nullptr;
}

vlm::http::DefaultHeaderFacts VelumHttpPlugin::defaultHeaderFacts() const {
  // Without services the facts stay at their defaults and serializing goes on; startRequest then
  // finds no client and answers the setup failure.
  auto* services = deviceServices();
  return services ? vlm::http::defaultHeaderFacts(services->deviceInfo()) : vlm::http::DefaultHeaderFacts{};
}

const VLMActionTable& VelumHttpPlugin::actions() const {
  static const VLMActionTable table = VLMActionTable::of<VelumHttpPlugin>({
      {"post", &VelumHttpPlugin::post},
      {"put", &VelumHttpPlugin::put},
      {"patch", &VelumHttpPlugin::patch},
      {"get", &VelumHttpPlugin::get},
      {"delete", &VelumHttpPlugin::delete_},
      {"head", &VelumHttpPlugin::head},
      {"options", &VelumHttpPlugin::options},
      {"uploadFiles", &VelumHttpPlugin::uploadFiles},
      {"downloadFile", &VelumHttpPlugin::downloadFile},
      {"abort", &VelumHttpPlugin::abort},
      {"setServerTrustMode", &VelumHttpPlugin::setServerTrustMode},
      {"setClientAuthMode", &VelumHttpPlugin::setClientAuthMode},
  });
  return table;
}

void VelumHttpPlugin::pluginInitialize() {
  // The dereference relies on policyForMode always knowing "default"; renaming that mode there
  // would break this line.
  securityPolicy_ = *policyForMode("default");
  reqDict_.clear();
}

// Starts from a default-built TrustPolicy and changes just what the mode asks for, so "default"
// and "legacy" give the same policy.
std::optional<TrustPolicy> VelumHttpPlugin::policyForMode(const std::string& mode) {
  TrustPolicy policy;
  if (mode == "default" || mode == "legacy") return policy;
  if (mode == "nocheck") {
    // This mode switches off both checks, the certificate's validity and the match with the host
    // name; clearing one alone would still refuse some servers.
    policy.allowInvalidCertificates = true;
    policy.validatesDomainName = false;
    return policy;
  }
  if (mode == "pinned") {
    policy.pinning = TrustPolicy::Pinning::Certificate;
    policy.pinnedCertificates = pinnedCertificates();
    return policy;
  }
  return std::nullopt;
}

// Reads the folder on the first call and serves the cached list afterwards. The returned reference
// holds until forgetPinnedCertificates resets the cache, so callers should copy the list and not
// keep the reference.
const std::vector<Bytes>& VelumHttpPlugin::pinnedCertificates() {
  std::lock_guard lock(pinnedMutex);
  if (!pinnedCache) {
    // The cache is filled before the folder is opened. If the folder is missing, the iterator
    // built with ec is already at its end, and the empty list is kept and not looked for again.
    pinnedCache.emplace();
    std::error_code ec;
    auto dir = std::filesystem::path(vlm::Bundle::mainBundle().bundlePath()) / "www" / "certificates";
    std::vector<std::filesystem::path> files;
    // The extension is compared exactly, so "ca.cer" is taken and "ca.CER" is not.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
      if (entry.path().extension() == ".cer" && entry.is_regular_file(ec)) files.push_back(entry.path());
    // Directory order is unspecified; sorting by path gives the same list order on each read.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      pinnedCache->emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return *pinnedCache;
}

void VelumHttpPlugin::forgetPinnedCertificates() {
  std::lock_guard lock(pinnedMutex);
  pinnedCache.reset();
}

void VelumHttpPlugin::send(VLMCommandStatus status, Json message, const VLMInvokedUrlCommand& command) {
  // Without a delegate there is nobody to answer, and the message is dropped.
  if (auto delegate = commandDelegate())
    delegate->sendPluginResult(std::make_shared<VLMPluginResult>(status, std::move(message)), command.callbackId());
}

void VelumHttpPlugin::sendSetupFailure(const VLMInvokedUrlCommand& command, const std::string& reason) {
  send(VLMCommandStatus::Error, Json{{"status", -1}, {"error", reason}}, command);
}

// The actions place the same arguments at different positions, so each passes its own indexes. A
// nullopt result means the error has already been answered, and the caller must return without
// sending a second one.
std::optional<VelumHttpPlugin::Options> VelumHttpPlugin::readOptions(
    const VLMInvokedUrlCommand& command, std::size_t urlIndex, std::size_t headersIndex, std::size_t timeoutIndex,
    std::size_t redirectIndex, std::optional<std::size_t> responseTypeIndex, std::size_t requestIdIndex) {
  Options options;
  Json url = command.argumentAtIndex(urlIndex);
  if (!url.is_string() || !vlm::URL::parse(url.get<std::string>())) {
    sendSetupFailure(command, "The URL is missing or cannot be parsed.");
    return std::nullopt;
  }
  options.url = url.get<std::string>();
  Json headers = command.argumentAtIndex(headersIndex);
  // Null or absent headers keep the empty object from Options; another type is refused, not
  // ignored.
  if (headers.is_object()) {
    options.headers = headers;
  } else if (!headers.is_null()) {
    sendSetupFailure(command, "The headers must be an object.");
    return std::nullopt;
  }
  Json timeout = command.argumentAtIndex(timeoutIndex);
  // A timeout, redirect flag or response type of the wrong type is not an error: the defaults of
  // 60 seconds, true and "text" stay. The number itself is not range-checked here.
  if (timeout.is_number()) options.timeout = timeout.get<double>();
  Json follow = command.argumentAtIndex(redirectIndex);
  if (follow.is_boolean()) options.followRedirects = follow.get<bool>();
  // Downloads pass nullopt, since complete answers them before it would look at the response type.
  if (responseTypeIndex) {
    Json type = command.argumentAtIndex(*responseTypeIndex);
    if (type.is_string()) options.responseType = type.get<std::string>();
  }
  Json requestId = command.argumentAtIndex(requestIdIndex);
  if (requestId.is_null()) {
    sendSetupFailure(command, "The request id is missing.");
    return std::nullopt;
  }
  // The JSON text keeps ids of different types apart: the number 7 gives the key 7, the string "7"
  // gives the key with its quotes. abort must build its key the same way.
  options.requestKey = requestId.dump();
  return options;
}

// ---- the request actions ----

void VelumHttpPlugin::post(const VLMInvokedUrlCommand& command) { executeRequestWithData(command, "POST"); }
void VelumHttpPlugin::put(const VLMInvokedUrlCommand& command) { executeRequestWithData(command, "PUT"); }
void VelumHttpPlugin::patch(const VLMInvokedUrlCommand& command) { executeRequestWithData(command, "PATCH"); }
void VelumHttpPlugin::get(const VLMInvokedUrlCommand& command) { executeRequestWithoutData(command, "GET"); }
void VelumHttpPlugin::delete_(const VLMInvokedUrlCommand& command) { executeRequestWithoutData(command, "DELETE"); }
void VelumHttpPlugin::head(const VLMInvokedUrlCommand& command) { executeRequestWithoutData(command, "HEAD"); }
void VelumHttpPlugin::options(const VLMInvokedUrlCommand& command) { executeRequestWithoutData(command, "OPTIONS"); }

// Argument order: URL, data, serializer name, headers, timeout, redirect flag, response type,
// request id. A serializer that is not a string falls back to "default".
void VelumHttpPlugin::executeRequestWithData(const VLMInvokedUrlCommand& command, const std::string& method) {
  auto options = readOptions(command, 0, 3, 4, 5, 6, 7);
  if (!options) return;
  Json serializer = command.argumentAtIndex(2);
  std::string serializerName = serializer.is_string() ? serializer.get<std::string>() : "default";
  vlm::http::SerializedRequest request;
  try {
    request = vlm::http::serializeRequest(method, options->url, serializerName, command.argumentAtIndex(1),
                                          options->headers, defaultHeaderFacts());
  } catch (const vlm::http::SerializationError& e) {
    sendSetupFailure(command, e.what());
    return;
  }
  startRequest(command, *options, std::move(request), Kind::Data);
}

// Argument order: URL, headers, timeout, redirect flag, response type, request id. With no data
// argument, the later positions sit two lower than in executeRequestWithData.
void VelumHttpPlugin::executeRequestWithoutData(const VLMInvokedUrlCommand& command, const std::string& method) {
  auto options = readOptions(command, 0, 1, 2, 3, 4, 5);
  if (!options) return;
  vlm::http::SerializedRequest request;
  try {
    request = vlm::http::serializeRequest(method, options->url, "default", nullptr, options->headers,
                                          defaultHeaderFacts());
  } catch (const vlm::http::SerializationError& e) {
    sendSetupFailure(command, e.what());
    return;
  }
  startRequest(command, *options, std::move(request), Kind::NoData);
}

// Argument order: URL, headers, file URLs, field names, timeout, redirect flag, response type,
// request id. The files are read whole into memory before the request starts, and one unusable
// file stops the entire upload.
void VelumHttpPlugin::uploadFiles(const VLMInvokedUrlCommand& command) {
  auto options = readOptions(command, 0, 1, 4, 5, 6, 7);
  if (!options) return;
  Json files = command.argumentAtIndex(2);
  Json names = command.argumentAtIndex(3);
  // File i is sent under name i, so the lengths must match; two empty arrays pass this test.
  if (!files.is_array() || !names.is_array() || files.size() != names.size()) {
    sendSetupFailure(command, "The file URLs and the field names must be arrays of the same length.");
    return;
  }
  std::vector<vlm::http::MultipartPart> parts;
  bool allAdded = true;
  for (std::size_t i = 0; i < files.size() && allAdded; ++i) {
    auto url = files[i].is_string() ? vlm::URL::parse(files[i].get<std::string>()) : std::nullopt;
    if (!url || !url->isFileURL() || !names[i].is_string()) {
      allAdded = false;
      break;
    }
    std::ifstream in(url->path(), std::ios::binary);
    std::error_code ec;
    // Opening a directory for reading can succeed on some systems, so the stream's state alone
    // does not rule one out.
    if (!in || std::filesystem::is_directory(url->path(), ec)) {
      allAdded = false;
      break;
    }
    vlm::http::MultipartPart part;
    part.name = names[i].get<std::string>();
    part.fileName = url->lastPathComponent();
    part.mimeType = vlm::mimeTypeForExtension(url->pathExtension());
    // An extension without a known type is sent as plain bytes, so the part still has a type.
    if (part.mimeType.empty()) part.mimeType = "application/octet-stream";
    part.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    parts.push_back(std::move(part));
  }
  if (!allAdded) {
    // The request never started, so nothing was entered under its id and the
    // activity indicator was never started.
    send(VLMCommandStatus::Error, Json{{"status", 500}, {"error", "Could not add file to post body."}}, command);
    return;
  }
  vlm::http::SerializedRequest request;
  try {
    request = vlm::http::serializeRequest("POST", options->url, "multipart", nullptr, options->headers,
                                          defaultHeaderFacts(), &parts);
  } catch (const vlm::http::SerializationError& e) {
    sendSetupFailure(command, e.what());
    return;
  }
  startRequest(command, *options, std::move(request), Kind::Upload);
}

// Argument order: URL, headers, destination path, timeout, redirect flag, request id. The
// destination is checked before anything is sent.
void VelumHttpPlugin::downloadFile(const VLMInvokedUrlCommand& command) {
  auto options = readOptions(command, 0, 1, 3, 4, std::nullopt, 5);
  if (!options) return;
  Json destination = command.argumentAtIndex(2);
  if (!destination.is_string() || destination.get<std::string>().empty()) {
    sendSetupFailure(command, "The destination path is missing.");
    return;
  }
  std::string path = destination.get<std::string>();
  if (path.rfind("file://", 0) == 0) path.erase(0, 7);
  vlm::http::SerializedRequest request;
  try {
    request = vlm::http::serializeRequest("GET", options->url, "default", nullptr, options->headers,
                                          defaultHeaderFacts());
  } catch (const vlm::http::SerializationError& e) {
    sendSetupFailure(command, e.what());
    return;
  }
  startRequest(command, *options, std::move(request), Kind::Download, path);
}

void VelumHttpPlugin::startRequest(const VLMInvokedUrlCommand& command, const Options& options,
                                   vlm::http::SerializedRequest serialized, Kind kind, std::string downloadPath) {
  vlm::services::HTTPRequest request;
  Options running = options;
  // The method travels with the options because complete needs it to recognise HEAD.
  running.method = serialized.method;
  request.method = serialized.method;
  request.url = serialized.url;
  request.headers = std::move(serialized.headers);
  request.body = std::move(serialized.body);
  request.timeoutSeconds = options.timeout;
  request.followRedirects = options.followRedirects;
  request.useCookieStorage = false;  // cookies reach the server only as headers JavaScript passes
  // Policy and identity are taken at this moment, so a mode change affects requests started later,
  // not this one.
  request.trust = securityPolicy_;
  request.clientIdentity = x509Credential_;
  if (kind == Kind::Download) {
    // The body streams into a file of its own while it arrives, off the main
    // thread and without holding it in memory.
    request.bodyFile = vlm::Sandbox::makeTemporaryFile("download-");
    if (request.bodyFile.empty()) {
      send(VLMCommandStatus::Error, Json{{"status", 500}, {"error", "Could not write the data to the given filePath."}},
           command);
      return;
    }
  }
  // Kept apart because request is moved into the client below, while the cleanup and the
  // completion still need the name.
  const std::string bodyFile = request.bodyFile;
  auto* client = httpClient();
  if (!client) {
    std::error_code ignored;
    // The temporary file already exists here, and no completion will run to remove it.
    if (!bodyFile.empty()) std::filesystem::remove(bodyFile, ignored);
    sendSetupFailure(command, kNoDeviceServices);
    return;
  }

  // Started after the last early return, so that each start is matched by the one stop in the
  // completion.
  vlm::services::startNetworkActivity();
  // The transfer may outlive the plugin; a weak pointer lets the completion notice that instead of
  // keeping the plugin alive.
  std::weak_ptr<VLMPlugin> weak = weak_from_this();
  // The task id is known when start returns, but the completion, created before that, has to
  // compare it. Both therefore share this cell.
  auto taskId = std::make_shared<vlm::services::HTTPClient::TaskId>(0);
  *taskId = client->start(
      std::move(request),
      [weak, command, options = running, kind, downloadPath, bodyFile, taskId](auto response, auto error) {
        // Comes before the check for a vanished plugin, or the indicator would stay on after the
        // plugin is gone.
        vlm::services::stopNetworkActivity();
        auto self = std::static_pointer_cast<VelumHttpPlugin>(weak.lock());
        if (!self) {
          std::error_code ignored;
          if (!bodyFile.empty()) std::filesystem::remove(bodyFile, ignored);
          return;
        }
        // A later request under the same id owns the entry now.
        auto it = self->reqDict_.find(options.requestKey);
        // Say id 5 started task 10 and was then reused for task 11. When task 10 ends, the entry
        // holds 11 and must stay, or abort could no longer find the running request.
        if (it != self->reqDict_.end() && it->second == *taskId) self->reqDict_.erase(it);
        self->complete(command, options, kind, downloadPath, bodyFile, std::move(response), std::move(error));
      });
  // Reusing an id replaces the entry without cancelling the earlier request, which runs on to its
  // own answer but can no longer be aborted.
  reqDict_[options.requestKey] = *taskId;
}

// Builds the answer in three stages: transfer errors first, then downloads, then bodies decoded by
// response type. Without an error the response must be present, since it is dereferenced unchecked
// from the first line on.
void VelumHttpPlugin::complete(const VLMInvokedUrlCommand& command, const Options& options, Kind kind,
                               const std::string& downloadPath, const std::string& bodyFile,
                               std::optional<HTTPResponse> response, std::optional<HTTPError> error) {
  // A body that will not be delivered is deleted here, such as the page streamed with a 404; for a
  // 2xx download the file is left for placeDownload.
  if (!bodyFile.empty() && (error || response->statusCode < 200 || response->statusCode > 299)) {
    std::error_code ignored;
    std::filesystem::remove(bodyFile, ignored);
  }
  Json result = Json::object();
  if (error) {
    // A failure after the response arrived still tells where it came from.
    if (response) {
      result["url"] = response->url;
      result["headers"] = copyHeaderFields(response->headers);
    }
    // Tested before the response, so a request aborted after a 200 head arrived reports -8 and not
    // 200.
    if (error->kind == HTTPErrorKind::Cancelled) {
      result["status"] = -8;
      result["error"] = "Request was aborted";
    } else if (response) {
      // The server's status is kept although the transfer failed, so an error answer can carry
      // 200. What arrived of the body becomes the error text, and an empty body sets none.
      result["status"] = response->statusCode;
      if (!response->body.empty()) {
        const auto* type = vlm::http::findHeader(response->headers, "Content-Type");
        auto text = vlm::http::decodeResponseText(response->body,
                                                  type ? vlm::http::charsetOfContentType(*type) : std::nullopt);
        result["error"] = text ? *text : vlm::http::kUndecodableText;
      }
    } else {
      result["status"] = negativeStatus(error->kind);
      result["error"] = error->description;
    }
    // Replaces the more exact text, even for an abort; the status is then what tells the causes
    // apart.
    if (kind == Kind::Download) result["error"] = "There was an error downloading the file";
    send(VLMCommandStatus::Error, std::move(result), command);
    return;
  }

  result["url"] = response->url;
  result["status"] = response->statusCode;
  result["headers"] = copyHeaderFields(response->headers);
  // Used by the download branch alone; for the other kinds serializeResponse decides between
  // success and error.
  bool success = response->statusCode >= 200 && response->statusCode <= 299;

  if (kind == Kind::Download) {
    if (!success) {
      result["error"] = "There was an error downloading the file";
      send(VLMCommandStatus::Error, std::move(result), command);
      return;
    }
    // Making the folder and moving the file may take a while on a slow disk;
    // the answer comes back to the main thread.
    std::weak_ptr<VLMPlugin> weak = weak_from_this();
    // The lambdas are mutable so that result and failure can be moved on; a const capture would be
    // copied instead. The plugin is locked again on the main thread because it may go away while
    // the file is being moved.
    vlm::runInBackground([weak, command, bodyFile, downloadPath, result = std::move(result)]() mutable {
      Json failure = placeDownload(bodyFile, downloadPath);
      vlm::dispatchToMain([weak, command, downloadPath, result = std::move(result), failure = std::move(failure)]() mutable {
        auto self = std::static_pointer_cast<VelumHttpPlugin>(weak.lock());
        if (!self) return;
        if (!failure.is_null()) {
          // The failure object replaces the whole result, so this answer has status 500 and no
          // "url" or "headers".
          self->send(VLMCommandStatus::Error, std::move(failure), command);
          return;
        }
        std::shared_ptr<VLMFile> files;
        if (auto delegate = self->commandDelegate())
          files = std::dynamic_pointer_cast<VLMFile>(delegate->getCommandInstance("File"));
        // The file is already in place, so a missing File plugin or entry just leaves "file" out
        // of an answer that is still OK.
        if (files) {
          if (auto entry = files->getDirectoryEntry(downloadPath, false)) result["file"] = *entry;
        }
        self->send(VLMCommandStatus::OK, std::move(result), command);
      });
    });
    return;
  }

  auto outcome = vlm::http::serializeResponse(options.responseType, response->statusCode, response->headers,
                                              response->body);
  // "url", "status" and "headers" are already in the result, so a refused response still tells the
  // script what the server sent.
  if (!outcome.ok) {
    if (outcome.errorText) result["error"] = *outcome.errorText;
    send(VLMCommandStatus::Error, std::move(result), command);
    return;
  }
  // HEAD has no body, so its answer has no "data" either.
  if (outcome.data && options.method != "HEAD") result["data"] = *outcome.data;
  send(VLMCommandStatus::OK, std::move(result), command);
}

// ---- abort and the two settings ----

void VelumHttpPlugin::abort(const VLMInvokedUrlCommand& command) {
  // Without an id no request can be running under it.
  auto it = reqDict_.find(command.argumentAtIndex(0).dump());
  auto* client = httpClient();
  // A missing id gives the key "null", which readOptions never lets into the table. The entry is
  // not erased here: that is left to the request's completion, which compares task ids first.
  bool aborted = it != reqDict_.end() && client && client->cancel(it->second);
  send(VLMCommandStatus::OK, Json{{"aborted", aborted}}, command);
}

void VelumHttpPlugin::setServerTrustMode(const VLMInvokedUrlCommand& command) {
  Json mode = command.argumentAtIndex(0);
  if (mode.is_string()) {
    // An unknown name gives nullopt, and the policy in force stays as it was.
    if (auto policy = policyForMode(mode.get<std::string>())) securityPolicy_ = std::move(*policy);
  }
  send(VLMCommandStatus::OK, nullptr, command);
}

// The mode is argument 0; "buffer" also reads the PKCS#12 archive from argument 2 and its
// passphrase from argument 3.
void VelumHttpPlugin::setClientAuthMode(const VLMInvokedUrlCommand& command) {
  Json modeArg = command.argumentAtIndex(0);
  std::string mode = modeArg.is_string() ? modeArg.get<std::string>() : "";
  if (mode == "none") {
    // Drops just the plugin's own reference; the identity is shared, so a request that holds it
    // can still use it.
    x509Credential_.reset();
    send(VLMCommandStatus::OK, nullptr, command);
  } else if (mode == "systemstore") {
    send(VLMCommandStatus::Error, "mode 'systemstore' is not supported on iOS", command);
  } else if (mode == "buffer") {
    Json archive = command.argumentAtIndex(2);
    Json passphrase = command.argumentAtIndex(3);
    std::shared_ptr<const vlm::services::ClientIdentity> identity;
    // The archive has to arrive as a binary value; text is not decoded here. A wrong type or a
    // missing client leaves identity null and ends in the same error as a failed import.
    if (archive.is_binary() && passphrase.is_string() && httpClient()) {
      const auto& bytes = archive.get_binary();
      identity = httpClient()->importPKCS12(Bytes(bytes.begin(), bytes.end()),
                                                               passphrase.get<std::string>());
    }
    if (!identity) {
      send(VLMCommandStatus::Error, nullptr, command);
      return;
    }
    // Assigned after the import has succeeded, so a bad archive or passphrase leaves the earlier
    // identity in use.
    x509Credential_ = std::move(identity);
    send(VLMCommandStatus::OK, nullptr, command);
  } else {
    send(VLMCommandStatus::Error, "mode '" + mode + "' is not known", command);
  }
}
