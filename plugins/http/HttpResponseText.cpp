// How response bodies of the native HTTP plugins become text: the charset
// of a Content-Type, the candidate rule and ICU's converters.
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "platform/runtime/Base64.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Text.h"
#include "plugins/http/HttpSerializers.h"

namespace vlm::http {

namespace {

// Returns a copy that owns its characters, so the result may outlive the text behind the view.
// Input of blanks only has to leave early: `substr` throws when its start is npos.
std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

// Walks from one ';' to the next, so the media type before the first one is not examined.
// `text/html; Charset="UTF-8"` yields the parameter `Charset="UTF-8"`, which splits at '=' and
// gives utf-8. The first non-empty charset wins; an empty one is passed over and the search goes
// on.
std::optional<std::string> charsetOfContentType(std::string_view contentType) {
  std::string value(contentType);
  std::size_t pos = 0;
  while ((pos = value.find(';', pos)) != std::string::npos) {
    // Without this step the next find would stop at the same ';' and the loop would not end.
    ++pos;
    auto end = value.find(';', pos);
    std::string param = trim(value.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    auto eq = param.find('=');
    if (eq != std::string::npos && asciiLowercase(trim(param.substr(0, eq))) == "charset") {
      std::string cs = trim(param.substr(eq + 1));
      // The size check keeps a lone quote character from counting as both the opening and the
      // closing one.
      if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
      if (!cs.empty()) return asciiLowercase(cs);
    }
  }
  return std::nullopt;
}

bool isValidUTF8(std::string_view text) {
  // ICU's conversion refuses every ill-formed sequence (overlong forms,
  // surrogates, bytes past U+10FFFF) and takes NUL like any character.
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // With no destination and a capacity of 0 ICU only counts the UTF-16 units it would need, so the
  // check allocates nothing. An empty text needs no room and passes through `U_SUCCESS`.
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);  // preflighting a valid text "overflows"
}

namespace {

// The encodings `decodeAs` can handle. The order in which they are tried is set by the list in
// `decodeResponseText`, not by the order here.
enum class Candidate { UTF8, Windows1252, Latin1, Latin2, ASCII, UTF16 };

// The converter ICU knows a charset name by, under its IANA names (aliases
// such as "csISOLatin1" or "iso-ir-100" included) or its MIME names.
std::string icuConverterName(const std::string& charset) {
  for (const char* standard : {"IANA", "MIME"}) {
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucnv_getCanonicalName(charset.c_str(), standard, &status);
    // ICU may report success and still return null for a name the standard does not list, so the
    // pointer is checked as well as the status.
    if (U_SUCCESS(status) && name && *name) return name;
  }
  return {};
}

// Expects a lower-cased name, because the table is compared exactly. A name the table lacks is
// resolved to ICU's converter and matched with the converters of the candidates, so "csisolatin1"
// ends up as Latin1. nullopt means that ICU does not know the name or that it belongs to no
// candidate.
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
  // Built once, by the first name the table above lacks. A candidate whose converter ICU does not
  // have is left out.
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

// Decodes `body` with the ICU converter of `from`; nullopt for an unknown
// charset or a byte sequence the charset does not define.
std::optional<std::string> convertToUTF8(const Bytes& body, const char* from) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(from, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // By default ICU replaces bad bytes with a substitute character and carries on. The stop
  // callback turns them into an error, which is what makes this function answer nullopt for them.
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::u16string wide(body.size() * 2 + 2, u'\0');  // a byte makes at most a surrogate pair
  const int32_t units = ucnv_toUChars(converter, wide.data(), static_cast<int32_t>(wide.size()),
                                      reinterpret_cast<const char*>(body.data()), static_cast<int32_t>(body.size()),
                                      &status);
  // Closed before the status is looked at, so the failure return below does not leak the
  // converter.
  ucnv_close(converter);
  if (U_FAILURE(status)) return std::nullopt;
  int32_t length = 0;
  status = U_ZERO_ERROR;
  // This pass only measures: the number of UTF-16 units does not give the size, as "é" is one unit
  // but two bytes in UTF-8.
  u_strToUTF8(nullptr, 0, &length, wide.data(), units, &status);
  std::string out(static_cast<std::size_t>(length), '\0');
  // The measuring pass normally ends in an overflow error, and ICU functions do nothing when
  // handed a failed status. A real error in the text is reported again by the second pass.
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, &length, wide.data(), units, &status);
  if (U_FAILURE(status)) return std::nullopt;  // an unpaired surrogate of a UTF-16 body
  return out;
}

// Strict: a body that breaks the rules of the encoding gives nullopt, not a repaired text. UTF-8
// and ASCII bodies are copied once checked, since they already are UTF-8; the others go through
// ICU.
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
      return convertToUTF8(body, "WINDOWS-1252");
    }
    case Candidate::Latin1: return convertToUTF8(body, "ISO-8859-1");
    case Candidate::Latin2: return convertToUTF8(body, "ISO-8859-2");
    case Candidate::UTF16: {
      // A byte-order mark says which; without one the text is big-endian.
      if (body.size() % 2) return std::nullopt;
      // FF FE 41 00 is marked and little-endian, and decodes to "A" once the mark is cut; 00 41
      // has no mark and gives the same text.
      const bool marked = body.size() >= 2 && ((body[0] == 0xFE && body[1] == 0xFF) || (body[0] == 0xFF && body[1] == 0xFE));
      const bool little = marked && body[0] == 0xFF;
      // The mark has to be cut, because the converters with a fixed byte order would keep it as a
      // character at the start of the text.
      return convertToUTF8(marked ? Bytes(body.begin() + 2, body.end()) : body, little ? "UTF-16LE" : "UTF-16BE");
    }
  }
  return std::nullopt;
}

}  // namespace

// A given charset is binding: when it is no candidate, or the body does not fit it, the answer is
// nullopt and nothing else is tried. Guessing happens only without a charset.
std::optional<std::string> decodeResponseText(const Bytes& body, const std::optional<std::string>& charset) {
  if (charset) {
    auto c = candidateForCharset(asciiLowercase(*charset));
    if (!c) return std::nullopt;
    return decodeAs(body, *c);
  }
  // The first encoding that accepts the body wins. UTF-8 must come before Windows-1252, which
  // defines nearly every byte: the UTF-8 bytes C3 A9 of "é" would otherwise be read as "Ã©".
  for (Candidate c : {Candidate::UTF8, Candidate::Windows1252, Candidate::Latin1, Candidate::Latin2,
                      Candidate::ASCII, Candidate::UTF16}) {
    if (auto text = decodeAs(body, c)) return text;
  }
  return std::nullopt;
}

// Unlike `decodeResponseText`, this does not guess without a charset, and it hands names outside
// the candidates to ICU, so "shift_jis" can be decoded here. Candidates still go through
// `decodeAs` to keep its extra checks, such as the even length of UTF-16.
std::optional<std::string> decodeWithCharset(const Bytes& body, const std::optional<std::string>& charset) {
  if (!charset) return decodeAs(body, Candidate::UTF8);
  if (auto c = candidateForCharset(asciiLowercase(*charset))) return decodeAs(body, *c);
  return convertToUTF8(body, charset->c_str());
}

// Returns a string literal and never null, so the result can go straight into a "%s". A code
// without a phrase of its own gets that of its class: 299 is "success", 451 "client error". Codes
// outside 100 to 499, 0 included, end as "server error".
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

// For "text" and "json" the body is decoded before the status counts, so an undecodable body fails
// even a 200 and replaces the "Request failed" message of a 404. JSON is not parsed here; `data`
// carries its text.
ResponseOutcome serializeResponse(const std::string& responseType, long statusCode, const HeaderList& headers,
                                  const Bytes& body) {
  ResponseOutcome outcome;
  std::optional<std::string> charset;
  if (const auto* type = findHeader(headers, "Content-Type")) charset = charsetOfContentType(*type);
  bool success = statusCode >= 200 && statusCode <= 299;
  std::string failed = format("Request failed: %s (%ld)", reasonPhrase(statusCode), statusCode);
  if (responseType == "text" || responseType == "json") {
    std::optional<std::string> text;
    // An empty body leaves `text` unset, so the outcome has no data or error text at all instead
    // of an empty string.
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
    // An undecodable body is no failure of its own here: `errorText` stays unset and the
    // description still tells the status, as in "Request failed: not found (404)".
    if (!body.empty()) outcome.errorText = decodeResponseText(body, charset);
    return outcome;
  }
  outcome.ok = true;
  outcome.data = base64Encode(body);
  return outcome;
}

}  // namespace vlm::http
