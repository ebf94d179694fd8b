#pragma once
// Small text helpers shared across the shell.
#include <string>
#include <string_view>

namespace vlm {

// ASCII lower-casing: names, schemes and keys are compared this way, whatever
// the process locale.
inline std::string asciiLowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// True when `text` is well-formed UTF-8 (NUL bytes allowed).
bool isValidUTF8(std::string_view text);

}  // namespace vlm
