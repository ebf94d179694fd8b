/*
 * Parses key and value pairs from text in one forward pass. A cursor class skips white space and
 * comments before each token, and the parse loop stores an entry only once its closing semicolon
 * is read. A malformed entry is dropped and reading resumes after a later semicolon. Lookup reads
 * and parses the whole file on each call, with no cache.
 */
#include "platform/runtime/StringsFile.h"

#include <fstream>
#include <sstream>

namespace vlm {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void skipSpaceAndComments() {
    while (pos_ < text_.size()) {
      if (std::isspace(static_cast<unsigned char>(text_[pos_]))) {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "//") {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (text_.substr(pos_, 2) == "/*") {
        auto end = text_.find("*/", pos_ + 2);
        // An unclosed block comment swallows the rest of the text.
        pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  // Leaves the cursor on the mismatching character when it fails, so the caller can still recover
  // from there.
  bool consume(char c) {
    skipSpaceAndComments();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::optional<std::string> quoted() {
    if (!consume('"')) return std::nullopt;
    std::string out;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return out;
      if (c == '\\' && pos_ < text_.size()) {
        char e = text_[pos_++];
        // An escape other than n or t stands for the character itself, which covers \" and \\.
        out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
      } else {
        out.push_back(c);
      }
    }
    return std::nullopt;  // unterminated
  }

  // Skips to just past the next ";" so one bad entry does not hide the rest.
  void recover() {
    auto semicolon = text_.find(';', pos_);
    pos_ = semicolon == std::string_view::npos ? text_.size() : semicolon + 1;
  }

  bool atEnd() {
    skipSpaceAndComments();
    return pos_ >= text_.size();
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::map<std::string, std::string> parseStringsFile(std::string_view text) {
  std::map<std::string, std::string> entries;
  Reader reader(text);
  while (!reader.atEnd()) {
    auto key = reader.quoted();
    std::optional<std::string> value;
    if (key && reader.consume('=')) value = reader.quoted();
    if (key && value && reader.consume(';')) {
      // Assignment lets the last of several equal keys win.
      entries[*key] = *value;
    } else {
      // In "a" "b"; "c" = "d"; the missing "=" drops the first entry, and "c" is still read. The
      // cursor moves forward or reaches the end, so the loop terminates.
      reader.recover();
    }
  }
  return entries;
}

std::optional<std::string> lookupStringsFile(const std::string& path, const std::string& key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto entries = parseStringsFile(text.str());
  auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

}  // namespace vlm
