// Request encodings of the native HTTP plugins: the form encoding, JSON,
// multipart bodies, and the request a plugin action sends.
#include <algorithm>
#include <chrono>
#include <functional>
#include <random>

#include "platform/runtime/Base64.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/URL.h"
#include "plugins/http/HttpSerializers.h"

namespace vlm::http {

namespace {

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The text form of a scalar: numbers in decimal, booleans as 1 and 0.
std::string textForm(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  // A whole number stored as floating point is written without a fraction: 3.0 becomes "3", while
  // 2.5 is left to `dump()`.
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (d == static_cast<double>(static_cast<long long>(d)) && d > -1e15 && d < 1e15)
      return std::to_string(static_cast<long long>(d));
    return value.dump();
  }
  if (value.is_number()) return value.dump();
  if (value.is_binary()) {
    const auto& b = value.get_binary();
    return std::string(b.begin(), b.end());
  }
  // Header values reach this too, so an object or array given as a header is sent as its JSON
  // text.
  return value.dump();
}

// Walks the tree depth first and appends one pair per leaf: {"b":[1,2],"a":{"x":3}} gives a[x]=3,
// b[]=1, b[]=2. The pairs point into `value`, which must stay alive and unchanged while they are
// used. An unset field marks a scalar at the top level, which has no name. Empty objects and
// arrays add nothing.
void flatten(const std::optional<std::string>& field, const Json& value,
             std::vector<std::pair<std::optional<std::string>, const Json*>>& pairs) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : value.items()) keys.push_back(k);
    // Sorting here fixes the output order whatever order the object keeps its keys in. The
    // comparison is by byte, so "B" comes before "a".
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys) {
      // A dictionary never holds nil; JSON null stands for NSNull and is kept.
      const Json& child = value.at(key);
      flatten(field ? *field + "[" + key + "]" : key, child, pairs);
    }
  } else if (value.is_array()) {
    // Elements share one name without an index, so only their position in the output tells their
    // order. An array at the top level uses the name "[]".
    for (const auto& element : value) flatten((field ? *field : std::string()) + "[]", element, pairs);
  } else {
    pairs.emplace_back(field, &value);
  }
}

// Methods whose parameters go into the URL instead of a body. `serializeRequest` compares them
// exactly, upper case included.
const std::vector<std::string>& queryMethods() {
  static const std::vector<std::string> methods{"GET", "HEAD", "DELETE"};
  return methods;
}

}  // namespace

// Collects the leaves with `flatten` and joins them with '&'. {"b":true,"a":null} gives a&b=1: the
// null leaves a bare name and the boolean becomes 1. `pairs` only borrows the values, which is
// fine as `parameters` outlives the call.
std::string formEncode(const Json& parameters) {
  std::vector<std::pair<std::optional<std::string>, const Json*>> pairs;
  flatten(std::nullopt, parameters, pairs);
  std::string out;
  for (const auto& [field, value] : pairs) {
    if (!out.empty()) out += '&';
    std::string name = field ? percentEncodeFormComponent(*field) : std::string();
    if (value->is_null()) {
      out += name;
    } else if (!field) {
      out += percentEncodeFormComponent(textForm(*value));
    } else {
      out += name + "=" + percentEncodeFormComponent(textForm(*value));
    }
  }
  return out;
}

std::string jsonEncode(const Json& value) {
  if (!value.is_object() && !value.is_array()) throw SerializationError("Invalid top-level type in JSON write");
  // `dump()` would write bytes out as a JSON object instead of refusing them, so the whole tree is
  // searched first. The lambda is held in a `std::function` because it calls itself.
  std::function<bool(const Json&)> holdsBytes = [&](const Json& v) {
    if (v.is_binary()) return true;
    if (v.is_structured())
      for (const auto& child : v)
        if (holdsBytes(child)) return true;
    return false;
  };
  if (holdsBytes(value)) throw SerializationError("Invalid type in JSON write");
  std::string text;
  try {
    // The strict handler makes `dump()` throw for a string that is not valid UTF-8. The catch
    // turns that into the `SerializationError` callers of this code expect.
    text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    throw SerializationError(e.what());
  }
  // Outside strings compact JSON has no "/", so every one found is inside a string.
  std::string out;
  out.reserve(text.size() + 8);
  // {"u":"a/b"} becomes {"u":"a\/b"}, which a JSON parser reads as the same value.
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

// Each thread has its own generator, seeded on first use, so no lock is needed. The two draws are
// padded to eight hex digits each, which keeps the boundary at 25 characters.
std::string makeMultipartBoundary() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  return format("Boundary+%08X%08X", static_cast<unsigned>(rng()), static_cast<unsigned>(rng()));
}

// Part data is copied byte for byte. The line break before a later delimiter belongs to that
// delimiter, so a receiver gets the data back without it. `mimeType` is written only for parts
// with a file name. The same boundary must also be named in the Content-Type header, as
// `serializeRequest` does.
Bytes multipartBody(const std::vector<MultipartPart>& parts, const std::string& boundary) {
  Bytes out;
  bool first = true;
  for (const auto& part : parts) {
    // Only the first delimiter goes without a leading line break, as there is no part data before
    // it to end.
    append(out, first ? "--" + boundary + "\r\n" : "\r\n--" + boundary + "\r\n");
    first = false;
    if (part.fileName) {
      append(out, "Content-Disposition: form-data; name=\"" + part.name + "\"; filename=\"" + *part.fileName +
                      "\"\r\n");
      append(out, "Content-Type: " + part.mimeType + "\r\n");
    } else {
      append(out, "Content-Disposition: form-data; name=\"" + part.name + "\"\r\n");
    }
    // The blank line ends the part's headers; without it the data would be read as more of them.
    append(out, "\r\n");
    out.insert(out.end(), part.data.begin(), part.data.end());
  }
  append(out, "\r\n--" + boundary + "--\r\n");
  return out;
}

// The arrays run in parallel: entry i of each describes part i, and "buffers" alone sets the
// number of parts. One bad buffer or missing name throws, so a caller never gets a partial list.
std::vector<MultipartPart> multipartPartsFromData(const Json& data) {
  if (!data.is_object() || !data.contains("buffers") || !data["buffers"].is_array())
    throw SerializationError("multipart data needs an array \"buffers\"");
  // A missing key and a value that is not an array both give the shared empty array, so the index
  // checks in the loop cover them. It is static because the lambda returns a reference, which a
  // local would leave dangling.
  auto arrayOf = [&](const char* key) -> const Json& {
    static const Json empty = Json::array();
    auto it = data.find(key);
    return it != data.end() && it->is_array() ? *it : empty;
  };
  const Json& buffers = data["buffers"];
  const Json& fileNames = arrayOf("fileNames");
  const Json& names = arrayOf("names");
  const Json& types = arrayOf("types");
  std::vector<MultipartPart> parts;
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    if (!buffers[i].is_string()) throw SerializationError("multipart buffer is not Base64 text");
    auto bytes = base64Decode(buffers[i].get<std::string>());
    if (!bytes) throw SerializationError("multipart buffer is not valid Base64");
    if (i >= names.size() || !names[i].is_string()) throw SerializationError("multipart part without a name");
    MultipartPart part;
    part.name = names[i].get<std::string>();
    part.data = std::move(*bytes);
    // A null entry keeps its part a plain field without shifting the others: with fileNames [null,
    // "a.png"] part 0 is a field and part 1 a file. The type of a plain field is not read.
    if (i < fileNames.size() && fileNames[i].is_string()) {
      part.fileName = fileNames[i].get<std::string>();
      part.mimeType = i < types.size() && types[i].is_string() ? types[i].get<std::string>()
                                                               : "application/octet-stream";
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// ---- request serialization ----

SerializedRequest serializeRequest(const std::string& method, const std::string& url,
                                   const std::string& serializerName, const Json& data,
                                   const Json& javaScriptHeaders, const DefaultHeaderFacts& facts,
                                   const std::vector<MultipartPart>* uploadParts, const std::string& boundary) {
  // Parsed only to reject bad URLs and to learn whether a query is present; the request keeps the
  // URL text as it was given.
  auto parsed = URL::parse(url);
  if (!parsed || parsed->scheme().empty()) throw SerializationError("unsupported URL");
  SerializedRequest request;
  request.method = method;
  request.url = url;
  // The defaults go in first so that `setHeader` can overwrite them in place: a JavaScript
  // "user-agent" changes the value but keeps the position and the spelling "User-Agent".
  request.headers.emplace_back("Accept-Language", acceptLanguageHeader(facts.preferredLanguages));
  request.headers.emplace_back("User-Agent", userAgentHeader(facts));
  if (javaScriptHeaders.is_object()) {
    for (const auto& [name, value] : javaScriptHeaders.items()) {
      // A null value is passed over, so it leaves a default header as it is and does not remove
      // it.
      if (value.is_null()) continue;
      setHeader(request.headers, name, value.is_string() ? value.get<std::string>() : textForm(value));
    }
  }
  auto setDefaultContentType = [&](const std::string& type) {
    if (!findHeader(request.headers, "Content-Type")) request.headers.emplace_back("Content-Type", type);
  };

  // Upload parts force a multipart body whatever the serializer is called, and `data` is then not
  // read. This is decided before the method is looked at, so even a GET gets a body here.
  bool isMultipart = serializerName == "multipart" || uploadParts;
  if (isMultipart) {
    std::vector<MultipartPart> parts = uploadParts ? *uploadParts : multipartPartsFromData(data);
    std::string b = boundary.empty() ? makeMultipartBoundary() : boundary;
    request.body = multipartBody(parts, b);
    // Replaces even a Content-Type set from JavaScript, because the header must name the very
    // boundary used in the body. The length is likewise taken from the finished body.
    setHeader(request.headers, "Content-Type", "multipart/form-data; boundary=" + b);
    setHeader(request.headers, "Content-Length", std::to_string(request.body.size()));
    return request;
  }

  // For these methods the serializer name no longer matters: the data is form-encoded into the URL
  // even for "json", and no body or default Content-Type is added.
  bool inQuery = std::find(queryMethods().begin(), queryMethods().end(), method) != queryMethods().end();
  if (inQuery) {
    if (!data.is_null()) {
      // Data {"a":1} turns "/p" into "/p?a=1" and "/p?x=2" into "/p?x=2&a=1". An empty object
      // encodes to nothing and must not leave a trailing "?".
      std::string query = formEncode(data);
      if (!query.empty()) request.url += (parsed->hasQuery() ? "&" : "?") + query;
    }
    return request;
  }
  // For "json", "utf8" and "raw", null data returns early with neither a body nor a default
  // Content-Type.
  if (serializerName == "json") {
    if (data.is_null()) return request;
    setDefaultContentType("application/json");
    append(request.body, jsonEncode(data));
  } else if (serializerName == "utf8") {
    if (data.is_null()) return request;
    if (!data.is_object() || !data.contains("text") || !data["text"].is_string())
      throw SerializationError("utf8 data needs a string member \"text\"");
    setDefaultContentType("text/plain; charset=utf-8");
    append(request.body, data["text"].get<std::string>());
  } else if (serializerName == "raw") {
    if (data.is_null()) return request;
    setDefaultContentType("application/octet-stream");
    if (data.is_binary()) {
      request.body.assign(data.get_binary().begin(), data.get_binary().end());
    } else if (data.is_string()) {
      // The characters of the string are sent as they stand; Base64 text is not decoded here.
      append(request.body, data.get<std::string>());
    } else {
      throw SerializationError("raw data must be bytes");
    }
  } else {
    // The form serializer always sets its type, so an empty OPTIONS body still says what it is.
    setDefaultContentType("application/x-www-form-urlencoded");
    if (!data.is_null()) append(request.body, formEncode(data));
  }
  return request;
}

// ---- the multipart XHR plugin ----

std::string xhrBoundary() {
  // The reference date is 2001-01-01 00:00:00 UTC, 978307200 seconds after the Unix epoch.
  long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count()) -
                 978307200L;
  // One generator per thread, so no lock is needed. The range includes both ends.
  static thread_local std::mt19937 rng{std::random_device{}()};
  unsigned n = std::uniform_int_distribution<unsigned>(0, 999999)(rng);
  // The random number is there to tell apart boundaries made within the same second. Unix time
  // 978307260 with n = 42 gives "tev-xhr-boundary-60-42".
  return format("tev-xhr-boundary-%ld-%u", seconds, n);
}

namespace {

// A field of a multipart part as text: numbers and booleans as written in
// JSON, anything else that is not a string as nothing.
std::string partField(const Json& part, const char* name) {
  // A missing field and one of an unsupported type both come back as the empty string, so callers
  // cannot tell them apart.
  auto it = part.find(name);
  if (it == part.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number() || it->is_boolean()) return it->dump();
  return {};
}

}  // namespace

// Unlike in `multipartBody`, each part ends its own data with a line break, so delimiters are
// written without a leading one, and each part carries a Content-Length. Entries that are not
// objects are skipped without a log line. When no part is written, only the closing delimiter
// remains.
Bytes xhrMultipartBody(const Json& parts, const std::string& boundary) {
  Bytes out;
  for (const auto& part : parts) {
    if (!part.is_object()) continue;
    std::string type = partField(part, "type");
    std::string key = partField(part, "key");
    if (type == "string") {
      std::string value = partField(part, "value");
      append(out, "--" + boundary + "\r\n");
      append(out, "Content-Disposition: form-data; name=\"" + key + "\"\r\n");
      append(out, "Content-Type: text/plain; charset=utf-8\r\n");
      // Counts bytes, not characters: "é" in UTF-8 adds 2. The cast matches "%lu".
      append(out, format("Content-Length: %lu\r\n", static_cast<unsigned long>(value.size())));
      append(out, "\r\n");
      append(out, value);
      append(out, "\r\n");
    } else if (type == "file") {
      // Where `multipartPartsFromData` throws for invalid Base64, this goes on with no bytes: the
      // part is still written, with a Content-Length of 0.
      Bytes bytes = base64Decode(partField(part, "value")).value_or(Bytes{});
      append(out, "--" + boundary + "\r\n");
      append(out, "Content-Disposition: form-data; name=\"" + key + "\"; filename=\"" +
                      partField(part, "fileName") + "\"\r\n");
      append(out, "Content-Type: " + partField(part, "mimeType") + "\r\n");
      append(out, format("Content-Length: %lu\r\n", static_cast<unsigned long>(bytes.size())));
      append(out, "\r\n");
      out.insert(out.end(), bytes.begin(), bytes.end());
      append(out, "\r\n");
    } else {
      log("Unsupported multipart type: " + type);
    }
  }
  append(out, "--" + boundary + "--\r\n");
  return out;
}

// Exact matches only: unlike `reasonPhrase` there is no fallback by class, so 302 or 503 gives
// "Unknown status code". The result is a literal and never null.
const char* xhrStatusText(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 500: return "Internal Server Error";
    default: return "Unknown status code";
  }
}

}  // namespace vlm::http
