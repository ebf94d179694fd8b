#pragma once
// The one value type that crosses the bridge: arguments, messages, settings.
// Byte blocks travel as the JSON binary type.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;
