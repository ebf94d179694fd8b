// Feeds arbitrary bytes to the EXIF splice as a JPEG, and reads numbers out of
// them for the APP1 builder: neither may read or write out of bounds, and a
// splice that succeeds gives a file whose segments still walk to the scan.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugins/media/VLMJpegHeaderWriter.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const VLMJpegHeaderWriter writer;
  static const std::string block = writer.createExifAPP1({{"{TIFF}", {{"Make", "Velum"}}}}).text;

  const std::span<const std::uint8_t> jpeg(data, size);
  const VLMSplicedJpeg spliced = writer.spliceExifBlockIntoJpeg(jpeg, block);
  if (spliced.ok()) {
    if (spliced.bytes.size() < 2 || spliced.bytes[0] != 0xff || spliced.bytes[1] != 0xd8) std::abort();
    // Splicing the output again gives the same bytes: the walk found the same structure.
    const VLMSplicedJpeg again = writer.spliceExifBlockIntoJpeg(spliced.bytes, block);
    if (!again.ok() || again.bytes != spliced.bytes) {
      std::fprintf(stderr, "a spliced file does not splice the same way again: %s\n", again.error.c_str());
      std::abort();
    }
  }

  if (size >= 16) {
    double value;
    std::memcpy(&value, data, sizeof value);
    std::uint64_t whole;
    std::memcpy(&whole, data + 8, sizeof whole);
    const std::string text(reinterpret_cast<const char*>(data + 16), size - 16);
    const Json metadata = {{"{TIFF}", {{"XResolution", value}, {"Model", text}}},
                           {"{Exif}", {{"PixelXDimension", whole}, {"Flash", value}}}};
    const VLMExifText built = writer.createExifAPP1(metadata);
    if (built.ok()) {
      const auto bytes = VLMJpegHeaderWriter::bytesFromHexString(built.text);
      if (!bytes || bytes->size() != 2u + ((*bytes)[2] << 8 | (*bytes)[3])) std::abort();
    }
  }
  return 0;
}
