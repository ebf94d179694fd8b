#pragma once
// File extension -> MIME type, for content the shell serves itself.
#include <map>
#include <string>
#include <string_view>

namespace vlm {

// The MIME type of a filename extension (without the dot, any case), or ""
// when none is known. The system table (/etc/mime.types) is read once, on
// first use; a built-in table of the web's common types takes precedence, so
// pages get the types browsers expect even where the system table differs
// or is missing.
std::string mimeTypeForExtension(std::string_view extension);

// Reads text in the mime.types format ("type ext ext ..." a line, "#"
// comments) into extension (lower-cased) -> type. An extension listed twice
// keeps its first type.
std::map<std::string, std::string> parseMimeTypes(std::string_view text);

}  // namespace vlm
