#pragma once
// Builds an EXIF APP1 segment (big-endian TIFF inside) from image metadata of
// the image I/O shape ({"{TIFF}": {...}, "{Exif}": {...}}) and splices it into
// JPEG bytes in place of the file's EXIF segment.
//
// Values, entries and blocks are built as lowercase hexadecimal text, two
// digits per byte; only the splice turns text into bytes. Input that would not
// fit a field (a SHORT above 65535, a segment longer than 65535 bytes, a text
// longer than its fixed count, a rational outside the 32-bit range) is refused
// with an error text instead of being written with every later offset shifted.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Json.h"

// One row of a tag table: tag (4 hex digits), TIFF type, count (0: computed
// from the value) and an optional terminator appended to ASCII values.
struct VLMExifTagFormat {
  std::string tag;
  int type = 0;
  std::uint32_t count = 0;
  std::string terminator;
};

using VLMExifFormatDict = std::map<std::string, VLMExifTagFormat, std::less<>>;

// A text result or the reason there is none.
struct VLMExifText {
  std::string text;
  std::string error;
  bool ok() const { return error.empty(); }
};

struct VLMSplicedJpeg {
  Bytes bytes;
  std::string error;
  bool ok() const { return error.empty(); }
};

struct VLMUnsignedRational {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 1;
};

class VLMJpegHeaderWriter {
 public:
  VLMJpegHeaderWriter();

  const VLMExifFormatDict& IFD0TagFormatDict() const { return IFD0TagFormatDict_; }
  const VLMExifFormatDict& SubIFDTagFormatDict() const { return SubIFDTagFormatDict_; }

  // The whole APP1 segment, marker included, as hexadecimal text.
  VLMExifText createExifAPP1(const Json& metadata) const;
  // The JPEG with its EXIF APP1 segment(s) replaced by the block; a JPEG
  // without one comes back unchanged.
  VLMSplicedJpeg spliceExifBlockIntoJpeg(std::span<const std::uint8_t> jpeg, std::string_view exifBlockHex) const;

  // Building blocks.
  VLMExifText createExifIFDFromDict(const Json& dict, const VLMExifFormatDict& formatDict, bool isIFD0,
                                    std::uint64_t& currentDataOffset) const;
  static VLMExifText createIFDElement(const VLMExifTagFormat& format, const Json& value);
  static VLMExifText createIFDElementDataWithFormat(const VLMExifTagFormat& format, const Json& value);
  static std::string appendExifOffsetTagTo(const std::string& ifd, std::uint32_t offset);
  static std::string formattedHexStringFromDecimalNumber(std::uint64_t number, int places);
  static std::optional<VLMUnsignedRational> decimalToUnsignedRational(double value);
  static std::string formatRationalWithNumerator(std::uint32_t numerator, std::uint32_t denominator);
  static std::optional<Bytes> bytesFromHexString(std::string_view hex);

 private:
  VLMExifFormatDict IFD0TagFormatDict_;
  VLMExifFormatDict SubIFDTagFormatDict_;
};
