#pragma once
// Pictures through GdkPixbuf: its loaders decode, gdk_pixbuf_scale draws a
// plan's scaled and shifted rectangle, gdk_pixbuf_rotate_simple its quarter
// turns, and its savers encode JPEG and PNG; exiv2 writes metadata. Used by
// both device backends.
#include "platform/services/Images.h"

namespace vlm::linux_backend {

class PixbufImages : public vlm::services::Images {
 public:
  std::unique_ptr<vlm::services::Picture> decode(const Bytes& data, std::string& error) override;
  // With exiv2 (ExivMetadata.cpp).
  std::optional<Bytes> writeMetadata(const Bytes& jpeg, const Json& metadata, std::string& error) override;
};

}  // namespace vlm::linux_backend
