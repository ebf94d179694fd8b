#include "app/DesktopEntry.h"

#include <fstream>

namespace {

// The "string" and "localestring" escapes: the format reserves \s \n \t \r \\.
std::string escapeValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string desktopEntryText(const DesktopEntry& entry) {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.5\n";
  text += "Name=" + escapeValue(entry.name) + "\n";
  if (!entry.comment.empty()) text += "Comment=" + escapeValue(entry.comment) + "\n";
  text += "Exec=" + entry.exec + "\n";
  text += "Icon=" + escapeValue(entry.icon) + "\n";
  text += "Terminal=false\nCategories=Utility;\n";
  return text;
}

bool writeDesktopEntry(const std::string& path, const DesktopEntry& entry) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << desktopEntryText(entry);
  return static_cast<bool>(out.flush());
}
