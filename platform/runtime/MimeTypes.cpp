#include "platform/runtime/MimeTypes.h"
#include "platform/runtime/Text.h"

#include <glib.h>

#include <utility>

namespace vlm {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Types a page depends on being exact: scripts, styles and modules are refused
// or misread under a wrong type, and the system table names some of these
// differently (audio/x-wav, image/vnd.microsoft.icon) or not at all.
const std::map<std::string, std::string>& builtInTypes() {
  static const std::map<std::string, std::string> table = {
      {"html", "text/html"},          {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},     {"css", "text/css"},           {"json", "application/json"},
      {"svg", "image/svg+xml"},       {"png", "image/png"},          {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},         {"gif", "image/gif"},          {"webp", "image/webp"},
      {"ico", "image/x-icon"},        {"wasm", "application/wasm"},  {"woff", "font/woff"},
      {"woff2", "font/woff2"},        {"ttf", "font/ttf"},           {"otf", "font/otf"},
      {"mp3", "audio/mpeg"},          {"mp4", "video/mp4"},          {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},     {"aac", "audio/aac"},          {"wav", "audio/wav"},
      {"flac", "audio/flac"},         {"pdf", "application/pdf"},    {"txt", "text/plain"},
      {"xml", "application/xml"},
  };
  return table;
}

std::map<std::string, std::string> loadTable() {
  std::map<std::string, std::string> table;
  gchar* contents = nullptr;
  gsize length = 0;
  if (g_file_get_contents("/etc/mime.types", &contents, &length, nullptr)) {
    table = parseMimeTypes(std::string_view(contents, length));
    g_free(contents);
  }
  for (const auto& [extension, type] : builtInTypes()) table[extension] = type;
  return table;
}

}  // namespace

std::map<std::string, std::string> parseMimeTypes(std::string_view text) {
  std::map<std::string, std::string> table;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);

    std::string type;
    while (!line.empty()) {
      while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
      std::size_t end = 0;
      while (end < line.size() && !isSpace(line[end])) ++end;
      if (end == 0) break;
      const std::string_view word = line.substr(0, end);
      line.remove_prefix(end);
      if (type.empty()) {
        // A line whose first word is not type/subtype is not a mapping.
        if (word.find('/') == std::string_view::npos) break;
        type = std::string(word);
      } else {
        table.emplace(asciiLowercase(word), type);
      }
    }
  }
  return table;
}

std::string mimeTypeForExtension(std::string_view extension) {
  // Built once; a function-local static is initialised under the compiler's
  // guard, so the first lookups on several threads are safe.
  static const std::map<std::string, std::string> table = loadTable();
  if (extension.empty()) return "";
  auto found = table.find(asciiLowercase(extension));
  return found == table.end() ? std::string() : found->second;
}

}  // namespace vlm
