/*
 * Checks UTF-8 by explicit length, so the text needs no terminator.
 */
#include "platform/runtime/Text.h"

#include <glib.h>

namespace vlm {

bool isValidUTF8(std::string_view text) {
  return g_utf8_validate_len(text.data(), static_cast<gsize>(text.size()), nullptr);
}

}  // namespace vlm
