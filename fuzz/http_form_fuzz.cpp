// Feeds arbitrary parameters through the HTTP form encoder: the output may
// hold only unreserved characters, "/", "?", "=", "&" and well-formed %XX
// escapes, and a flat parameter's value must decode back to its exact bytes.
//
// The fuzz build links only the bridge libraries, so the file under test is
// compiled into this target directly.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugins/http/HttpSerializers.cpp"
// serializeRequest, compiled in with the encoder, starts from the default headers.
#include "plugins/http/HttpDefaultHeaders.cpp"

namespace {

void fail(const char* what, const std::string& input, const std::string& got) {
  std::fprintf(stderr, "%s: input [%s] gave [%s]\n", what, input.c_str(), got.c_str());
  std::abort();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case escapes are not what the encoder writes
}

// Checks the alphabet and decodes; nullopt on a malformed escape.
std::optional<std::string> unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (g_ascii_isalnum(c) || std::string_view("-._~/?=&").find(c) != std::string_view::npos) {
      out += c;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);

  // Any JSON tree the page could send.
  Json tree = Json::parse(input, nullptr, false);
  if (!tree.is_discarded()) {
    std::string encoded = vlm::http::formEncode(tree);
    if (!unescape(encoded)) fail("bad character or escape", input, encoded);
  }

  // One flat pair: the value survives the round trip byte for byte.
  std::string encoded = vlm::http::formEncode(Json{{"k", input}});
  if (encoded.rfind("k=", 0) != 0) fail("field name lost", input, encoded);
  auto value = unescape(encoded.substr(2));
  if (!value) fail("bad character or escape", input, encoded);
  if (*value != input) fail("value changed", input, *value);
  return 0;
}
