#include "plugins/http/TEVXMLHttpRequest.h"

#include "platform/runtime/Log.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/URL.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/HTTPClient.h"
#include "plugins/http/HttpSerializers.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"

namespace {

// The answer of a request that got no HTTP response: like a browser's
// network error, status 0 and no status text, with the reason in "error".
Json networkErrorAnswer(const std::string& reason) {
  return Json{{"status", 0},
              {"statusText", ""},
              {"responseText", ""},
              {"responseHeaders", Json::object()},
              {"allResponseHeaders", ""},
              {"error", reason}};
}

}  // namespace

const VLMActionTable& TEVXMLHttpRequest::actions() const {
  static const VLMActionTable table = VLMActionTable::of<TEVXMLHttpRequest>({{"send", &TEVXMLHttpRequest::send}});
  return table;
}

void TEVXMLHttpRequest::send(const VLMInvokedUrlCommand& command) {
  auto answer = [weak = std::weak_ptr<VLMPlugin>(weak_from_this()), callbackId = command.callbackId()](
                    VLMCommandStatus status, Json message) {
    auto self = weak.lock();
    if (!self) return;
    if (auto delegate = self->commandDelegate())
      delegate->sendPluginResult(std::make_shared<VLMPluginResult>(status, std::move(message)), callbackId);
  };

  Json method = command.argumentAtIndex(0);
  Json url = command.argumentAtIndex(1);
  Json headers = command.argumentAtIndex(2, Json::object());
  Json data = command.argumentAtIndex(3);
  // Like every other outcome, a request that cannot be made answers OK, as
  // a network error.
  if (!method.is_string() || method.get<std::string>().empty()) {
    answer(VLMCommandStatus::OK, networkErrorAnswer("The method is missing."));
    return;
  }
  if (!url.is_string() || !vlm::URL::parse(url.get<std::string>())) {
    answer(VLMCommandStatus::OK, networkErrorAnswer("The URL is missing or cannot be parsed."));
    return;
  }
  if (!headers.is_object()) headers = Json::object();

  vlm::services::HTTPRequest request;
  request.method = method.get<std::string>();
  request.url = url.get<std::string>();
  if (data.is_string()) {
    const auto& text = data.get_ref<const std::string&>();
    request.body.assign(text.begin(), text.end());
  } else if (data.is_array() && headers.contains("Content-Type") && headers["Content-Type"] == "multipart/form-data") {
    std::string boundary = vlm::http::xhrBoundary();
    headers["Content-Type"] = "multipart/form-data; charset=utf-8; boundary=" + boundary;
    request.body = vlm::http::xhrMultipartBody(data, boundary);
  } else if (!data.is_null()) {
    vlm::log(std::string("Unsupported data type: ") + data.type_name());
  }
  for (const auto& [name, value] : headers.items())
    request.headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());

  auto controller = viewController();
  auto* services = controller ? controller->platform().services() : nullptr;
  if (!services) {
    answer(VLMCommandStatus::OK, networkErrorAnswer("The device services are not available."));
    return;
  }
  // A header that would break the request is refused by the client before
  // anything is sent; its reason comes back as the network error's.
  services->httpClient().start(std::move(request), [answer](auto response, auto error) {
    // A transfer that fails after its head arrived is a network error too:
    // the body is not whole.
    if (error || !response) {
      answer(VLMCommandStatus::OK, networkErrorAnswer(error ? error->description : "The request failed."));
      return;
    }
    Json headerDictionary = Json::object();
    std::string allHeaders;
    std::optional<std::string> charset;
    for (const auto& [name, value] : response->headers) {
      headerDictionary[name] = value;
      if (!allHeaders.empty()) allHeaders += "\r\n";
      allHeaders += name + ": " + value;
      if (vlm::asciiLowercase(name) == "content-type") charset = vlm::http::charsetOfContentType(value);
    }
    Json result{{"status", response->statusCode},
                {"statusText", vlm::http::xhrStatusText(response->statusCode)},
                {"responseText", vlm::http::decodeWithCharset(response->body, charset).value_or("")},
                {"responseHeaders", headerDictionary},
                {"allResponseHeaders", allHeaders}};
    answer(VLMCommandStatus::OK, std::move(result));
  });
}
