/*
 * Builds the text of a desktop entry and writes it to disk. Callers first turn each command line
 * into an Exec value with desktopExec and each action type into a group id with desktopActionId,
 * then pass the filled entry to writeDesktopEntry, which gets its text from desktopEntryText. Exec
 * values arrive already escaped, while names, comments and icons are escaped as they are written.
 */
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

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// One argument of an Exec key, quoted when it holds a reserved character.
std::string execArgument(const std::string& argument) {
  constexpr const char* kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted too, since bare it would vanish from the command line.
  bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  std::string out;
  for (char c : argument) {
    // Within the quotes these four take a backslash, which escapeValue later doubles: a$b becomes
    // "a\$b" here and "a\\$b" in the file.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
    // A single '%' would start a field code, so 100% is written 100%%.
    if (c == '%') out += '%';
  }
  return quote ? "\"" + out + "\"" : out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += item + ";";
  return out;
}

}  // namespace

std::string desktopEntryText(const DesktopEntry& entry) {
  // The entry uses no key newer than version 1.4 of the format, and
  // desktop-file-validate before 0.27 (Debian 12) rejects "1.5" as unknown.
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.4\n";
  text += "Name=" + escapeValue(entry.name) + "\n";
  if (!entry.comment.empty()) text += "Comment=" + escapeValue(entry.comment) + "\n";
  // Not escaped here: desktopExec has done it, and a second pass would double its backslashes
  // again.
  text += "Exec=" + entry.exec + "\n";
  text += "Icon=" + escapeValue(entry.icon) + "\n";
  text += "Terminal=false\nCategories=Utility;\n";
  if (!entry.mimeTypes.empty()) text += "MimeType=" + joined(entry.mimeTypes) + "\n";
  std::vector<std::string> ids;
  for (const auto& action : entry.actions) ids.push_back(action.id);
  if (!ids.empty()) text += "Actions=" + joined(ids) + "\n";
  for (const auto& action : entry.actions) {
    text += "\n[Desktop Action " + action.id + "]\nName=" + escapeValue(action.name) + "\n";
    text += "Exec=" + action.exec + "\n";
    if (!action.icon.empty()) text += "Icon=" + escapeValue(action.icon) + "\n";
  }
  return text;
}

bool writeDesktopEntry(const std::string& path, const DesktopEntry& entry) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << desktopEntryText(entry);
  // Flushing first lets a failed open or a buffered write error show in the result.
  return static_cast<bool>(out.flush());
}

std::string desktopExec(const std::vector<std::string>& argv, const std::string& fieldCode) {
  std::string line;
  for (const auto& argument : argv) line += (line.empty() ? "" : " ") + execArgument(argument);
  if (!fieldCode.empty()) line += " " + fieldCode;
  return escapeValue(line);
}

std::string desktopActionId(const std::string& type) {
  std::string id;
  // Different types can give one id (a.b and a_b both become a-b), so the caller has to settle
  // clashes.
  for (char c : type) id += isAsciiAlnum(c) ? c : '-';
  return id.find_first_not_of('-') == std::string::npos ? "action" : id;
}
