// Feeds arbitrary response bodies through the HTTP text decoder under each
// charset rule: whatever it answers is valid UTF-8, a body without a charset
// always decodes (ISO-8859-1 takes any byte), a UTF-8 charset answers the
// body itself exactly when it is valid UTF-8, and a non-candidate never decodes.
//
// The fuzz build links only the bridge libraries, so the file under test is
// compiled into this target directly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugins/http/HttpResponseText.cpp"

namespace {

void fail(const char* what, std::size_t size) {
  std::fprintf(stderr, "%s (body of %zu bytes)\n", what, size);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::optional<std::string> charsets[] = {std::nullopt, "utf-8",      "windows-1252", "iso-8859-1",
                                                        "iso-8859-2", "us-ascii",   "utf-16",       "koi8-r"};
  const auto& charset = charsets[data[0] % 8];
  Bytes body(data + 1, data + size);
  auto text = vlm::http::decodeResponseText(body, charset);
  if (text && !vlm::http::isValidUTF8(*text)) fail("not UTF-8", body.size());
  if (!charset && !text) fail("no candidate decoded", body.size());
  if (charset == "koi8-r" && text) fail("a non-candidate decoded", body.size());
  if (charset == "utf-8") {
    bool valid = vlm::http::isValidUTF8(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (valid != text.has_value()) fail("UTF-8 validity disagrees", body.size());
    if (text && *text != std::string(body.begin(), body.end())) fail("UTF-8 changed", body.size());
  }
  return 0;
}
