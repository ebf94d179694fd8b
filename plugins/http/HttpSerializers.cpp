#include "plugins/http/HttpSerializers.h"

#include <glib.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utrans.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>

#include "platform/runtime/Base64.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/URL.h"

namespace vlm::http {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The text form of a scalar: numbers in decimal, booleans as 1 and 0.
std::string textForm(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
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
  return value.dump();
}

void flatten(const std::optional<std::string>& field, const Json& value,
             std::vector<std::pair<std::optional<std::string>, const Json*>>& pairs) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : value.items()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys) {
      // A dictionary never holds nil; JSON null stands for NSNull and is kept.
      const Json& child = value.at(key);
      flatten(field ? *field + "[" + key + "]" : key, child, pairs);
    }
  } else if (value.is_array()) {
    for (const auto& element : value) flatten((field ? *field : std::string()) + "[]", element, pairs);
  } else {
    pairs.emplace_back(field, &value);
  }
}

const std::vector<std::string>& queryMethods() {
  static const std::vector<std::string> methods{"GET", "HEAD", "DELETE"};
  return methods;
}

}  // namespace

const std::string* findHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (equalsIgnoringCase(k, name)) return &v;
  return nullptr;
}

void setHeader(HeaderList& headers, const std::string& name, const std::string& value) {
  for (auto& [k, v] : headers)
    if (equalsIgnoringCase(k, name)) {
      v = value;
      return;
    }
  headers.emplace_back(name, value);
}

std::string percentEscape(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == '?') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string formEncode(const Json& parameters) {
  std::vector<std::pair<std::optional<std::string>, const Json*>> pairs;
  flatten(std::nullopt, parameters, pairs);
  std::string out;
  for (const auto& [field, value] : pairs) {
    if (!out.empty()) out += '&';
    std::string name = field ? percentEscape(*field) : std::string();
    if (value->is_null()) {
      out += name;
    } else if (!field) {
      out += percentEscape(textForm(*value));
    } else {
      out += name + "=" + percentEscape(textForm(*value));
    }
  }
  return out;
}

std::string jsonEncode(const Json& value) {
  if (!value.is_object() && !value.is_array()) throw SerializationError("Invalid top-level type in JSON write");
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
    text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    throw SerializationError(e.what());
  }
  // Outside strings compact JSON has no "/", so every one found is inside a string.
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

std::string makeMultipartBoundary() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  return format("Boundary+%08X%08X", static_cast<unsigned>(rng()), static_cast<unsigned>(rng()));
}

Bytes multipartBody(const std::vector<MultipartPart>& parts, const std::string& boundary) {
  Bytes out;
  bool first = true;
  for (const auto& part : parts) {
    append(out, first ? "--" + boundary + "\r\n" : "\r\n--" + boundary + "\r\n");
    first = false;
    if (part.fileName) {
      append(out, "Content-Disposition: form-data; name=\"" + part.name + "\"; filename=\"" + *part.fileName +
                      "\"\r\n");
      append(out, "Content-Type: " + part.mimeType + "\r\n");
    } else {
      append(out, "Content-Disposition: form-data; name=\"" + part.name + "\"\r\n");
    }
    append(out, "\r\n");
    out.insert(out.end(), part.data.begin(), part.data.end());
  }
  append(out, "\r\n--" + boundary + "--\r\n");
  return out;
}

std::vector<MultipartPart> multipartPartsFromData(const Json& data) {
  if (!data.is_object() || !data.contains("buffers") || !data["buffers"].is_array())
    throw SerializationError("multipart data needs an array \"buffers\"");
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
    if (i < fileNames.size() && fileNames[i].is_string()) {
      part.fileName = fileNames[i].get<std::string>();
      part.mimeType = i < types.size() && types[i].is_string() ? types[i].get<std::string>()
                                                               : "application/octet-stream";
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// ---- default headers ----

std::string acceptLanguageHeader(const std::vector<std::string>& languages) {
  std::string out;
  for (std::size_t i = 0; i < languages.size() && i < 6; ++i) {
    if (i) out += ", ";
    out += languages[i] + format(";q=%0.1g", 1.0 - 0.1 * static_cast<double>(i));
  }
  return out;
}

namespace {

// Any script in Latin letters, then plain ASCII, with whatever is left
// dropped (ICU's transform). Empty when the text is not UTF-8 or ICU lacks
// the transform.
std::string toASCII(const std::string& text) {
  static std::mutex mutex;
  static UTransliterator* transform = [] {
    UErrorCode status = U_ZERO_ERROR;
    const std::u16string id = u"Any-Latin; Latin-ASCII; [:^ASCII:] Remove";
    UTransliterator* t = utrans_openU(id.data(), static_cast<int32_t>(id.size()), UTRANS_FORWARD, nullptr, 0,
                                      nullptr, &status);
    return U_SUCCESS(status) ? t : nullptr;
  }();
  if (!transform || !isValidUTF8(text)) return {};

  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  status = U_ZERO_ERROR;
  // Transliteration may lengthen the text ("漢" becomes "han").
  std::u16string buffer(static_cast<std::size_t>(length) * 4 + 16, u'\0');
  u_strFromUTF8(buffer.data(), static_cast<int32_t>(buffer.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return {};
  int32_t limit = length;
  {
    std::lock_guard lock(mutex);
    utrans_transUChars(transform, buffer.data(), &length, static_cast<int32_t>(buffer.size()), 0, &limit, &status);
  }
  if (U_FAILURE(status)) return {};
  std::string out;
  for (int32_t i = 0; i < length; ++i)
    if (buffer[static_cast<std::size_t>(i)] < 0x80) out += static_cast<char>(buffer[static_cast<std::size_t>(i)]);
  return out;
}

std::string infoString(const Json& info, const char* key) {
  auto it = info.find(key);
  return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return trim(line);
}

}  // namespace

std::string userAgentHeader(const DefaultHeaderFacts& facts) {
  std::string name = infoString(facts.infoDictionary, "CFBundleExecutable");
  if (name.empty()) name = infoString(facts.infoDictionary, "CFBundleIdentifier");
  std::string version = infoString(facts.infoDictionary, "CFBundleShortVersionString");
  if (version.empty()) version = infoString(facts.infoDictionary, "CFBundleVersion");
  std::string ua = name + "/" + version + " (" + facts.deviceModel + "; iOS " + facts.systemVersion +
                   format("; Scale/%0.2f)", facts.screenScale);
  bool ascii = std::all_of(ua.begin(), ua.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? ua : toASCII(ua);
}

std::vector<std::string> preferredLanguagesFromEnvironment() {
  std::vector<std::string> raw;
  auto env = [](const char* n) -> std::string {
    const char* v = std::getenv(n);
    return v ? v : "";
  };
  std::string language = env("LANGUAGE");
  std::string locale = env("LC_ALL");
  if (locale.empty()) locale = env("LC_MESSAGES");
  if (locale.empty()) locale = env("LANG");
  // LANGUAGE is only honoured for a real locale, as gettext does.
  if (!language.empty() && locale != "C" && locale != "POSIX") {
    std::stringstream ss(language);
    for (std::string item; std::getline(ss, item, ':');)
      if (!item.empty()) raw.push_back(item);
  }
  if (raw.empty() && !locale.empty()) raw.push_back(locale);
  std::vector<std::string> out;
  for (auto tag : raw) {
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag == "C" || tag == "POSIX" || tag.empty()) tag = "en";
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
  }
  if (out.empty()) out.push_back("en");
  return out;
}

namespace {

// The device part of the facts does not change while the process runs; it is
// read once instead of for every request.
struct DeviceFacts {
  std::string model;
  std::string systemVersion;
  double scale = 1.0;
};

DeviceFacts readDeviceFacts() {
  DeviceFacts device;
  device.model = firstLine("/sys/class/dmi/id/product_name");
  if (device.model.empty()) {
    char host[256] = {0};
    if (gethostname(host, sizeof host - 1) == 0) device.model = host;
  }
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VERSION_ID=", 0) != 0) continue;
      std::string v = trim(line.substr(11));
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
      device.systemVersion = v;
    }
    if (!device.systemVersion.empty()) break;
  }
  if (const char* scale = std::getenv("GDK_SCALE")) {
    double s = std::atof(scale);
    if (s > 0) device.scale = s;
  }
  return device;
}

}  // namespace

std::shared_ptr<const DefaultHeaderFacts> defaultHeaderFactsForThisDevice() {
  // The environment and the device stay as they are while the process runs,
  // so the facts are gathered once per main bundle rather than per request.
  static std::mutex mutex;
  static std::shared_ptr<const DefaultHeaderFacts> cached;
  static std::string cachedBundle;
  const Bundle& bundle = Bundle::mainBundle();
  std::lock_guard lock(mutex);
  if (!cached || cachedBundle != bundle.bundlePath()) {
    static const DeviceFacts device = readDeviceFacts();
    auto facts = std::make_shared<DefaultHeaderFacts>();
    facts->preferredLanguages = preferredLanguagesFromEnvironment();
    facts->infoDictionary = bundle.infoDictionary();
    facts->deviceModel = device.model;
    facts->systemVersion = device.systemVersion;
    facts->screenScale = device.scale;
    cached = std::move(facts);
    cachedBundle = bundle.bundlePath();
  }
  return cached;
}

// ---- request serialization ----

SerializedRequest serializeRequest(const std::string& method, const std::string& url,
                                   const std::string& serializerName, const Json& data,
                                   const Json& javaScriptHeaders, const DefaultHeaderFacts& facts,
                                   const std::vector<MultipartPart>* uploadParts, const std::string& boundary) {
  auto parsed = URL::parse(url);
  if (!parsed || parsed->scheme().empty()) throw SerializationError("unsupported URL");
  SerializedRequest request;
  request.method = method;
  request.url = url;
  request.headers.emplace_back("Accept-Language", acceptLanguageHeader(facts.preferredLanguages));
  request.headers.emplace_back("User-Agent", userAgentHeader(facts));
  if (javaScriptHeaders.is_object()) {
    for (const auto& [name, value] : javaScriptHeaders.items()) {
      if (value.is_null()) continue;
      setHeader(request.headers, name, value.is_string() ? value.get<std::string>() : textForm(value));
    }
  }
  auto setDefaultContentType = [&](const std::string& type) {
    if (!findHeader(request.headers, "Content-Type")) request.headers.emplace_back("Content-Type", type);
  };

  bool isMultipart = serializerName == "multipart" || uploadParts;
  if (isMultipart) {
    std::vector<MultipartPart> parts = uploadParts ? *uploadParts : multipartPartsFromData(data);
    std::string b = boundary.empty() ? makeMultipartBoundary() : boundary;
    request.body = multipartBody(parts, b);
    setHeader(request.headers, "Content-Type", "multipart/form-data; boundary=" + b);
    setHeader(request.headers, "Content-Length", std::to_string(request.body.size()));
    return request;
  }

  bool inQuery = std::find(queryMethods().begin(), queryMethods().end(), method) != queryMethods().end();
  if (inQuery) {
    if (!data.is_null()) {
      std::string query = formEncode(data);
      if (!query.empty()) request.url += (parsed->hasQuery() ? "&" : "?") + query;
    }
    return request;
  }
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

// ---- response decoding ----

std::optional<std::string> charsetOfContentType(std::string_view contentType) {
  std::string value(contentType);
  std::size_t pos = 0;
  while ((pos = value.find(';', pos)) != std::string::npos) {
    ++pos;
    auto end = value.find(';', pos);
    std::string param = trim(value.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    auto eq = param.find('=');
    if (eq != std::string::npos && lower(trim(param.substr(0, eq))) == "charset") {
      std::string cs = trim(param.substr(eq + 1));
      if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
      if (!cs.empty()) return lower(cs);
    }
  }
  return std::nullopt;
}

bool isValidUTF8(std::string_view text) {
  // GLib refuses NUL bytes when given a length, so each run between them is checked alone.
  while (true) {
    auto nul = text.find('\0');
    std::string_view run = text.substr(0, nul);
    if (!run.empty() && !g_utf8_validate_len(run.data(), run.size(), nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    text.remove_prefix(nul + 1);
  }
}

namespace {

enum class Candidate { UTF8, Windows1252, Latin1, Latin2, ASCII, UTF16 };

// The converter ICU knows a charset name by, under its IANA names (aliases
// such as "csISOLatin1" or "iso-ir-100" included) or its MIME names.
std::string icuConverterName(const std::string& charset) {
  for (const char* standard : {"IANA", "MIME"}) {
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucnv_getCanonicalName(charset.c_str(), standard, &status);
    if (U_SUCCESS(status) && name && *name) return name;
  }
  return {};
}

std::optional<Candidate> candidateForCharset(const std::string& charset) {
  static const std::vector<std::pair<std::string, Candidate>> names{
      {"utf-8", Candidate::UTF8},          {"utf8", Candidate::UTF8},
      {"windows-1252", Candidate::Windows1252}, {"cp1252", Candidate::Windows1252},
      {"iso-8859-1", Candidate::Latin1},   {"iso_8859-1", Candidate::Latin1},
      {"latin1", Candidate::Latin1},       {"l1", Candidate::Latin1},
      {"iso-8859-2", Candidate::Latin2},   {"iso_8859-2", Candidate::Latin2},
      {"latin2", Candidate::Latin2},       {"l2", Candidate::Latin2},
      {"us-ascii", Candidate::ASCII},      {"ascii", Candidate::ASCII},
      {"utf-16", Candidate::UTF16},
  };
  for (const auto& [n, c] : names)
    if (n == charset) return c;
  static const std::vector<std::pair<std::string, Candidate>> converters = [] {
    std::vector<std::pair<std::string, Candidate>> out;
    for (const auto& [n, c] : std::initializer_list<std::pair<const char*, Candidate>>{
             {"UTF-8", Candidate::UTF8}, {"windows-1252", Candidate::Windows1252},
             {"ISO-8859-1", Candidate::Latin1}, {"ISO-8859-2", Candidate::Latin2},
             {"US-ASCII", Candidate::ASCII}, {"UTF-16", Candidate::UTF16}})
      if (auto converter = icuConverterName(n); !converter.empty()) out.emplace_back(converter, c);
    return out;
  }();
  const std::string converter = icuConverterName(charset);
  if (converter.empty()) return std::nullopt;
  for (const auto& [n, c] : converters)
    if (n == converter) return c;
  return std::nullopt;
}

std::optional<std::string> iconvDecode(const Bytes& body, const char* from) {
  gsize written = 0;
  GError* error = nullptr;
  gchar* out = g_convert(reinterpret_cast<const gchar*>(body.data()), static_cast<gssize>(body.size()), "UTF-8",
                         from, nullptr, &written, &error);
  if (!out) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  std::string text(out, written);
  g_free(out);
  return text;
}

std::optional<std::string> decodeAs(const Bytes& body, Candidate c) {
  const char* p = reinterpret_cast<const char*>(body.data());
  switch (c) {
    case Candidate::UTF8:
      if (!isValidUTF8(std::string_view(p, body.size()))) return std::nullopt;
      return std::string(p, body.size());
    case Candidate::ASCII:
      for (auto b : body)
        if (b >= 0x80) return std::nullopt;
      return std::string(p, body.size());
    case Candidate::Windows1252: {
      // The five unassigned bytes make the text not Windows-1252.
      for (auto b : body)
        if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) return std::nullopt;
      return iconvDecode(body, "WINDOWS-1252");
    }
    case Candidate::Latin1: return iconvDecode(body, "ISO-8859-1");
    case Candidate::Latin2: return iconvDecode(body, "ISO-8859-2");
    case Candidate::UTF16: {
      // A byte-order mark says which; without one the text is big-endian.
      if (body.size() % 2) return std::nullopt;
      const bool marked = body.size() >= 2 && ((body[0] == 0xFE && body[1] == 0xFF) || (body[0] == 0xFF && body[1] == 0xFE));
      const bool little = marked && body[0] == 0xFF;
      return iconvDecode(marked ? Bytes(body.begin() + 2, body.end()) : body, little ? "UTF-16LE" : "UTF-16BE");
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> decodeResponseText(const Bytes& body, const std::optional<std::string>& charset) {
  if (charset) {
    auto c = candidateForCharset(lower(*charset));
    if (!c) return std::nullopt;
    return decodeAs(body, *c);
  }
  for (Candidate c : {Candidate::UTF8, Candidate::Windows1252, Candidate::Latin1, Candidate::Latin2,
                      Candidate::ASCII, Candidate::UTF16}) {
    if (auto text = decodeAs(body, c)) return text;
  }
  return std::nullopt;
}

std::optional<std::string> decodeWithCharset(const Bytes& body, const std::optional<std::string>& charset) {
  if (!charset) return decodeAs(body, Candidate::UTF8);
  if (auto c = candidateForCharset(lower(*charset))) return decodeAs(body, *c);
  return iconvDecode(body, charset->c_str());
}

const char* reasonPhrase(long code) {
  switch (code) {
    case 200: return "no error";
    case 201: return "created";
    case 202: return "accepted";
    case 204: return "no content";
    case 301: return "moved permanently";
    case 302: return "found";
    case 304: return "not modified";
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 408: return "request timed out";
    case 409: return "conflict";
    case 418: return "I'm a teapot";
    case 500: return "internal server error";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    default: break;
  }
  if (code >= 100 && code < 200) return "informational";
  if (code >= 200 && code < 300) return "success";
  if (code >= 300 && code < 400) return "redirected";
  if (code >= 400 && code < 500) return "client error";
  return "server error";
}

ResponseOutcome serializeResponse(const std::string& responseType, long statusCode, const HeaderList& headers,
                                  const Bytes& body) {
  ResponseOutcome outcome;
  std::optional<std::string> charset;
  if (const auto* type = findHeader(headers, "Content-Type")) charset = charsetOfContentType(*type);
  bool success = statusCode >= 200 && statusCode <= 299;
  std::string failed = format("Request failed: %s (%ld)", reasonPhrase(statusCode), statusCode);
  if (responseType == "text" || responseType == "json") {
    std::optional<std::string> text;
    if (!body.empty()) {
      text = decodeResponseText(body, charset);
      if (!text) {
        outcome.description = kUndecodableText;
        outcome.errorText = kUndecodableText;
        return outcome;
      }
    }
    if (!success) {
      outcome.description = failed;
      outcome.errorText = text;
      return outcome;
    }
    outcome.ok = true;
    outcome.data = text;
    return outcome;
  }
  if (!success) {
    outcome.description = failed;
    if (!body.empty()) outcome.errorText = decodeResponseText(body, charset);
    return outcome;
  }
  outcome.ok = true;
  outcome.data = base64Encode(body);
  return outcome;
}

// ---- the multipart XHR plugin ----

std::string xhrBoundary() {
  // The reference date is 2001-01-01 00:00:00 UTC, 978307200 seconds after the Unix epoch.
  long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count()) -
                 978307200L;
  static thread_local std::mt19937 rng{std::random_device{}()};
  unsigned n = std::uniform_int_distribution<unsigned>(0, 999999)(rng);
  return format("tev-xhr-boundary-%ld-%u", seconds, n);
}

namespace {

// A field of a multipart part as text: numbers and booleans as written in
// JSON, anything else that is not a string as nothing.
std::string partField(const Json& part, const char* name) {
  auto it = part.find(name);
  if (it == part.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number() || it->is_boolean()) return it->dump();
  return {};
}

}  // namespace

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
      append(out, format("Content-Length: %lu\r\n", static_cast<unsigned long>(value.size())));
      append(out, "\r\n");
      append(out, value);
      append(out, "\r\n");
    } else if (type == "file") {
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
