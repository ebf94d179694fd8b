#pragma once
// What the native HTTP plugins put on the wire and how response bodies come
// back to JavaScript. Pure functions without I/O, so every byte is testable
// without a network: request encodings in HttpSerializers.cpp, default
// headers in HttpDefaultHeaders.cpp, response text in HttpResponseText.cpp.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/Json.h"
#include "platform/runtime/Text.h"

namespace vlm::services {
class DeviceInfo;
}

namespace vlm::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request setup failure (unencodable data, unparsable URL). The plugin
// answers it with status -1.
struct SerializationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A request ready for the client: headers in the order they are sent.
struct SerializedRequest {
  std::string method;
  std::string url;
  HeaderList headers;
  Bytes body;
};

// Case-insensitive header lookup and replacement (inline: every part of the
// plugins' wire format uses them).
inline const std::string* findHeader(const HeaderList& headers, std::string_view name) {
  const std::string wanted = asciiLowercase(name);
  for (const auto& [k, v] : headers)
    if (asciiLowercase(k) == wanted) return &v;
  return nullptr;
}
inline void setHeader(HeaderList& headers, const std::string& name, const std::string& value) {
  const std::string wanted = asciiLowercase(name);
  for (auto& [k, v] : headers)
    if (asciiLowercase(k) == wanted) {
      v = value;
      return;
    }
  headers.emplace_back(name, value);
}

// ---- form encoding ----

// The query-string encoding of a parameter tree: keys sorted, nested names
// "a[b]", arrays "a[]", null values as a bare name; names and values encoded
// with vlm::percentEncodeFormComponent.
std::string formEncode(const Json& parameters);

// ---- request serialization ----

// Compact JSON with "/" escaped; throws SerializationError unless the top
// level is an object or an array.
std::string jsonEncode(const Json& value);

// The multipart layout of the form serializer: one part per entry.
struct MultipartPart {
  std::string name;
  std::optional<std::string> fileName;  // none: a plain field
  std::string mimeType;
  Bytes data;
};
std::string makeMultipartBoundary();  // "Boundary+XXXXXXXXYYYYYYYY"
Bytes multipartBody(const std::vector<MultipartPart>& parts, const std::string& boundary);
// Parts of the "multipart" data dictionary ("buffers", "fileNames", "names",
// "types"); throws SerializationError for a buffer that is not Base64.
std::vector<MultipartPart> multipartPartsFromData(const Json& data);

// Headers every request serializer starts from.
struct DefaultHeaderFacts {
  std::vector<std::string> preferredLanguages;  // BCP 47 tags, most preferred first
  Json infoDictionary = Json::object();         // the bundle's Info.plist
  std::string deviceModel;
  std::string systemVersion;
  double screenScale = 1.0;
};
std::string acceptLanguageHeader(const std::vector<std::string>& languages);
std::string userAgentHeader(const DefaultHeaderFacts& facts);
// Facts of the running process: LANGUAGE/LC_ALL/LC_MESSAGES/LANG, the main
// bundle's Info.plist, and the model and system version of `deviceInfo`.
DefaultHeaderFacts defaultHeaderFacts(const services::DeviceInfo& deviceInfo);
std::vector<std::string> preferredLanguagesFromEnvironment();

// Builds the request of a plugin action. `serializerName` is "json", "utf8",
// "raw", "multipart" or anything else for the form serializer; `data` null
// means no parameters. JavaScript headers replace defaults of the same name;
// the serializer's Content-Type is only added when none is set, except for
// multipart bodies. Throws SerializationError.
SerializedRequest serializeRequest(const std::string& method, const std::string& url,
                                   const std::string& serializerName, const Json& data,
                                   const Json& javaScriptHeaders, const DefaultHeaderFacts& facts,
                                   const std::vector<MultipartPart>* uploadParts = nullptr,
                                   const std::string& boundary = "");

// ---- response decoding ----

// UTF-8 validity; NUL is a character like any other.
bool isValidUTF8(std::string_view text);

// The charset parameter of a Content-Type value, lower-cased; nullopt without one.
std::optional<std::string> charsetOfContentType(std::string_view contentType);
// With a charset: only that encoding, and only when it is a candidate;
// without: UTF-8, Windows-1252, ISO-8859-1, ISO-8859-2, US-ASCII, UTF-16.
std::optional<std::string> decodeResponseText(const Bytes& body, const std::optional<std::string>& charset);
// Decodes with one IANA-named encoding (any ICU knows); UTF-8 for none.
std::optional<std::string> decodeWithCharset(const Bytes& body, const std::optional<std::string>& charset);

inline constexpr const char* kUndecodableText = "Could not decode response data due to invalid or unknown charset encoding";

// The outcome of a response serializer.
struct ResponseOutcome {
  bool ok = false;
  std::optional<std::string> data;       // success: text or Base64 ("data")
  std::optional<std::string> errorText;  // failure: the body text ("error")
  std::string description;               // failure: "Request failed: ..." or the decoding message
};
// "text"/"json" decode the body; any other type answers Base64.
ResponseOutcome serializeResponse(const std::string& responseType, long statusCode, const HeaderList& headers,
                                  const Bytes& body);
const char* reasonPhrase(long statusCode);

// ---- the multipart XHR plugin ----

std::string xhrBoundary();  // "tev-xhr-boundary-<seconds since 2001>-<n>"
// Parts in order; unsupported part types are logged and skipped.
Bytes xhrMultipartBody(const Json& parts, const std::string& boundary);
const char* xhrStatusText(long statusCode);

}  // namespace vlm::http
