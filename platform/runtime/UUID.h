#pragma once
#include <string>

namespace vlm {

// A random (version 4) UUID in the usual upper-case text form.
std::string randomUUID();

}  // namespace vlm
