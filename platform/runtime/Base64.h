#pragma once
// Strict standard Base64 (RFC 4648 section 4): "+/" alphabet, "=" padding,
// no line breaks on encode, and no character outside the alphabet accepted on decode.
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Json.h"

namespace vlm {

std::string base64Encode(const std::uint8_t* data, std::size_t size);
inline std::string base64Encode(const Bytes& bytes) { return base64Encode(bytes.data(), bytes.size()); }
// nullopt for any character outside the alphabet, bad padding or a bad length.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace vlm
