/*
 * Turns picture metadata into an EXIF APP1 segment, written as hex text, and puts it in place of
 * the EXIF segment a JPEG carries. createExifAPP1 lays out IFD0 and then the Exif sub-IFD through
 * createExifIFDFromDict, which joins a head (tag, type, count) and a value for each known key. A
 * running data offset passes from the first IFD to the second, so their order is fixed. Two hex
 * digits stand for one byte, so text sizes are halved before they enter an offset or length.
 * Refusals travel back as an error text beside an empty result.
 */
#include "plugins/media/VLMJpegHeaderWriter.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr int kASCII = 2;
constexpr int kSHORT = 3;
constexpr int kLONG = 4;
constexpr int kRATIONAL = 5;

// TIFF 6.0 component sizes of types 1 to 12.
constexpr int kBytesPerComponent[] = {1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// A continued fraction stops once the remainder is this small: beyond it the
// reciprocal leaves the 32-bit range and adds nothing a rational can hold.
constexpr double kRationalTolerance = 1e-9;
// Counts the terms after the integer part, so at most eight rounds of the loop.
constexpr int kRationalHorizon = 8;

// The segment's length field has two bytes and counts itself but not the marker.
constexpr std::uint32_t kMaxSegmentLength = 0xffff;
// The explicit 6 keeps the two NUL bytes; built from the literal alone, the view would end after
// "Exif".
constexpr std::string_view kExifIdentifier{"Exif\0\0", 6};

// A type outside the table counts as one byte, so the lookup cannot leave the array.
int bytesPerComponent(int type) { return type >= 1 && type <= 12 ? kBytesPerComponent[type - 1] : 1; }

std::string hexOfText(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(text.size() * 2);
  // Unsigned, because a negative char from a byte past 0x7f would make c >> 4 a negative index.
  for (unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xf];
  }
  return hex;
}

VLMExifText refused(const std::string& why) { return {std::string(), why}; }

// The integer part of a numeric value, when it is a number that fits `limit`.
std::optional<std::uint64_t> integerPart(const Json& value, std::uint64_t limit) {
  if (!value.is_number()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    return n <= limit ? std::optional(n) : std::nullopt;
  }
  // Fractions are cut, not rounded: 3.9 gives 3. The range check has to come before the cast,
  // which is undefined for a double that does not fit.
  const double d = std::trunc(value.get<double>());
  if (!std::isfinite(d) || d < 0 || d > static_cast<double>(limit)) return std::nullopt;
  return static_cast<std::uint64_t>(d);
}

std::uint16_t readBigEndian16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// These markers have no length field; reading one would take the bytes of whatever follows as a
// size.
bool isStandaloneMarker(std::uint8_t marker) { return marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7); }

bool isExifSegment(std::span<const std::uint8_t> segmentData) {
  return segmentData.size() >= kExifIdentifier.size() &&
         std::equal(kExifIdentifier.begin(), kExifIdentifier.end(), segmentData.begin());
}

}  // namespace

// A row holds tag, type, count and terminator, with tag and terminator already in hex. Count 0
// means the length comes from the text itself. Count 20 with "00" takes exactly 19 characters plus
// a NUL byte.
VLMJpegHeaderWriter::VLMJpegHeaderWriter()
    : IFD0TagFormatDict_{
          {"DateTime", {"0132", kASCII, 20, "00"}},
          {"Make", {"010f", kASCII, 0, ""}},
          {"Model", {"0110", kASCII, 0, ""}},
          {"Software", {"0131", kASCII, 0, ""}},
          {"XResolution", {"011a", kRATIONAL, 1, ""}},
          {"YResolution", {"011b", kRATIONAL, 1, ""}},
      },
      SubIFDTagFormatDict_{
          {"ColorSpace", {"a001", kSHORT, 1, ""}},
          {"DateTimeDigitized", {"9004", kASCII, 20, "00"}},
          {"DateTimeOriginal", {"9003", kASCII, 20, "00"}},
          {"ExposureMode", {"a402", kSHORT, 1, ""}},
          {"ExposureProgram", {"8822", kSHORT, 1, ""}},
          {"Flash", {"9209", kSHORT, 1, ""}},
          {"FocalLenIn35mmFilm", {"a405", kSHORT, 1, ""}},
          {"MeteringMode", {"9207", kSHORT, 1, ""}},
          {"PixelXDimension", {"a002", kLONG, 1, ""}},
          {"PixelYDimension", {"a003", kLONG, 1, ""}},
          {"SceneType", {"a301", kSHORT, 1, ""}},
          {"SensingMethod", {"a217", kSHORT, 1, ""}},
          {"WhiteBalance", {"a403", kSHORT, 1, ""}},
      } {}

// The width is a minimum: a number too large for `places` yields more digits and would shift every
// field after it. Callers therefore check the range first.
std::string VLMJpegHeaderWriter::formattedHexStringFromDecimalNumber(std::uint64_t number, int places) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*llx", places, static_cast<unsigned long long>(number));
  return buffer;
}

std::string VLMJpegHeaderWriter::formatRationalWithNumerator(std::uint32_t numerator, std::uint32_t denominator) {
  return formattedHexStringFromDecimalNumber(numerator, 8) + formattedHexStringFromDecimalNumber(denominator, 8);
}

// Continued fraction with horizon 8, folded into convergents as the terms
// come: h/k after each term is the expansion of the terms so far, so stopping
// early (tolerance reached, a term or convergent past 32 bits) still leaves
// the best fraction found.
std::optional<VLMUnsignedRational> VLMJpegHeaderWriter::decimalToUnsignedRational(double value) {
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  if (!std::isfinite(value) || value < 0 || value > kMax) return std::nullopt;
  std::uint64_t hPrevious = 1, h = static_cast<std::uint64_t>(value);
  std::uint64_t kPrevious = 0, k = 1;
  double remainder = value - static_cast<double>(h);
  for (int terms = 1; remainder > kRationalTolerance && terms <= kRationalHorizon; ++terms) {
    const double reciprocal = 1.0 / remainder;
    if (reciprocal > kMax) break;
    const auto term = static_cast<std::uint64_t>(reciprocal);
    // The products cannot overflow: term, h and k are each below 2^32 here, so the sums stay
    // within 64 bits. For 2.5, h/k starts at 2/1, the term is 2, and the next convergent is
    // (2*2+1)/(2*1+0) = 5/2.
    const std::uint64_t hNext = term * h + hPrevious, kNext = term * k + kPrevious;
    if (hNext > kMax || kNext > kMax) break;
    hPrevious = h, h = hNext, kPrevious = k, k = kNext;
    remainder = reciprocal - static_cast<double>(term);
  }
  return VLMUnsignedRational{static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(k)};
}

// Gives at least 8 hex digits, the four bytes of an entry's value field. Exactly 8 are stored in
// the entry; more, as for a rational's 16, make createExifIFDFromDict move the value to the data
// area.
VLMExifText VLMJpegHeaderWriter::createIFDElementDataWithFormat(const VLMExifTagFormat& format, const Json& value) {
  switch (format.type) {
    case kASCII: {
      if (!value.is_string()) return refused("expects a text");
      std::string hex = hexOfText(value.get_ref<const std::string&>()) + format.terminator;
      if (format.count != 0 && hex.size() / 2 != format.count)
        return refused("takes a text of " + std::to_string(format.count) + " bytes with its terminator");
      // Short texts sit at the left of the four-byte field: "ab" becomes 61620000.
      if (hex.size() < 8) hex.append(8 - hex.size(), '0');
      return {hex, {}};
    }
    case kSHORT: {
      const auto n = integerPart(value, 0xffff);
      if (!n) return refused("expects a number from 0 to 65535");
      // A big-endian SHORT fills the first two bytes of the field, so the zeros go behind it: 1
      // becomes 00010000.
      return {formattedHexStringFromDecimalNumber(*n, 4) + "0000", {}};
    }
    case kLONG: {
      const auto n = integerPart(value, 0xffffffff);
      if (!n) return refused("expects a number from 0 to 4294967295");
      return {formattedHexStringFromDecimalNumber(*n, 8), {}};
    }
    case kRATIONAL: {
      const auto rational = value.is_number() ? decimalToUnsignedRational(value.get<double>()) : std::nullopt;
      if (!rational) return refused("expects a number from 0 to 4294967295");
      return {formatRationalWithNumerator(rational->numerator, rational->denominator), {}};
    }
    default:
      return refused("has a type this writer does not encode");
  }
}

// Makes the first 8 of an entry's 12 bytes. For DateTime that is 0132, 0002 and 00000014, the last
// being 20 in hex.
VLMExifText VLMJpegHeaderWriter::createIFDElement(const VLMExifTagFormat& format, const Json& value) {
  std::uint64_t count = format.count;
  if (count == 0) {
    if (!value.is_string()) return refused("expects a text");
    count = value.get_ref<const std::string&>().size() * bytesPerComponent(format.type);
  }
  if (count > 0xffffffff) return refused("is too long");
  char type[8];
  // Decimal formatting gives the right hex only while type codes stay below 10, as those in the
  // tables do.
  std::snprintf(type, sizeof type, "%04d", format.type);
  return {format.tag + type + formattedHexStringFromDecimalNumber(count, 8), {}};
}

std::string VLMJpegHeaderWriter::appendExifOffsetTagTo(const std::string& ifd, std::uint32_t offset) {
  return ifd + "8769000400000001" + formattedHexStringFromDecimalNumber(offset, 8);
}

// Works in two passes, because the data area starts behind all entries and its offset is known
// only once they are counted. Keys without a row are skipped, while one unusable value refuses the
// whole IFD. `currentDataOffset` enters as the place where the sub-IFD starts, or 0 for IFD0, and
// leaves as the end of this IFD's data.
VLMExifText VLMJpegHeaderWriter::createExifIFDFromDict(const Json& dict, const VLMExifFormatDict& formatDict,
                                                      bool isIFD0, std::uint64_t& currentDataOffset) const {
  std::vector<std::string> heads, values;
  if (dict.is_object()) {
    for (const auto& [key, value] : dict.items()) {
      const auto row = formatDict.find(key);
      if (row == formatDict.end()) continue;
      VLMExifText head = createIFDElement(row->second, value);
      VLMExifText data = head.ok() ? createIFDElementDataWithFormat(row->second, value) : head;
      if (!data.ok()) return refused(key + " " + data.error);
      heads.push_back(std::move(head.text));
      values.push_back(std::move(data.text));
    }
  }
  // Offsets count from the TIFF header. An IFD needs 6 bytes besides its entries: 2 for the count
  // and 4 for the next-IFD link. IFD0 adds the 8-byte header and the 12-byte Exif pointer, hence
  // 26.
  std::uint64_t dataOffset = currentDataOffset + 12 * values.size() + (isIFD0 ? 26 : 6);
  std::string entries, data;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].size() > 8) {
      entries += heads[i] + formattedHexStringFromDecimalNumber(dataOffset, 8);
      data += values[i];
      dataOffset += values[i].size() / 2;
    } else {
      entries += heads[i] + values[i];
    }
    // Every offset must fit the segment: past it, a 32-bit offset field would
    // no longer describe the file.
    if (dataOffset > kMaxSegmentLength) return refused("the metadata does not fit one APP1 segment");
  }
  std::size_t count = values.size();
  if (isIFD0) {
    // Has to equal the `dataOffset` handed on below, where the sub-IFD begins. With XResolution
    // alone, the entry takes 12 bytes and its rational 8: 12 + 8 + 26 = 46, and likewise 38 + 8 =
    // 46. Change both sums together.
    entries = appendExifOffsetTagTo(entries, static_cast<std::uint32_t>(entries.size() / 2 + data.size() / 2 + 26));
    ++count;
  }
  currentDataOffset = dataOffset;
  // The zero link after the entries says that no further IFD follows in the chain; the data area
  // comes behind it.
  return {formattedHexStringFromDecimalNumber(count, 4) + entries + "00000000" + data, {}};
}

VLMExifText VLMJpegHeaderWriter::createExifAPP1(const Json& metadata) const {
  // A missing group reads as null, which yields an IFD without rows rather than a refusal.
  static const Json kNone;
  const Json& tiff = metadata.is_object() && metadata.contains("{TIFF}") ? metadata["{TIFF}"] : kNone;
  const Json& exif = metadata.is_object() && metadata.contains("{Exif}") ? metadata["{Exif}"] : kNone;
  std::uint64_t dataOffset = 0;
  const VLMExifText ifd0 = createExifIFDFromDict(tiff, IFD0TagFormatDict_, true, dataOffset);
  if (!ifd0.ok()) return ifd0;
  const VLMExifText subIfd = createExifIFDFromDict(exif, SubIFDTagFormatDict_, false, dataOffset);
  if (!subIfd.ok()) return subIfd;
  // The 16 are the length field (2), the Exif identifier (6) and the TIFF header (8). Without any
  // metadata the IFDs take 18 and 6 bytes, so the length is 40 and the block starts with ffe10028.
  const std::uint64_t length = ifd0.text.size() / 2 + subIfd.text.size() / 2 + 16;
  if (length > kMaxSegmentLength) return refused("the metadata does not fit one APP1 segment");
  // 4d4d declares big-endian order, which the hex helpers produce by writing the highest digit
  // first; 00000008 places IFD0 right behind the header.
  return {"ffe1" + formattedHexStringFromDecimalNumber(length, 4) + "457869660000" "4d4d002a" "00000008" + ifd0.text +
              subIfd.text,
          {}};
}

std::optional<Bytes> VLMJpegHeaderWriter::bytesFromHexString(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

// Walks the marker segments from SOI up to SOS (or EOI), each within the
// bytes there are, so neither a length near the end nor an FF E1 pair inside
// another segment's data is taken for an APP1 segment. The first EXIF APP1
// is replaced by the block and any further EXIF APP1 dropped, so the file
// keeps one; other APP1 segments (XMP) stay. Entropy-coded data after SOS is
// copied unchanged.
VLMSplicedJpeg VLMJpegHeaderWriter::spliceExifBlockIntoJpeg(std::span<const std::uint8_t> jpeg,
                                                           std::string_view exifBlockHex) const {
  const auto block = bytesFromHexString(exifBlockHex);
  // The size test comes first, since the reads after it need four bytes. The length field must
  // cover the block exactly, or a reader of the result would lose its place at the next marker.
  if (!block || block->size() < 4 || (*block)[0] != 0xff || (*block)[1] != 0xe1 ||
      readBigEndian16(*block, 2) != block->size() - 2)
    return {{}, "the EXIF block is not one APP1 segment"};
  if (jpeg.size() < 2 || jpeg[0] != 0xff || jpeg[1] != 0xd8) return {{}, "not a JPEG: no start of image"};

  Bytes out;
  out.reserve(jpeg.size() + block->size());
  out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);
  bool replaced = false;
  std::size_t pos = 2;
  while (true) {
    if (pos + 2 > jpeg.size()) return {{}, "the JPEG ends before its image data"};
    if (jpeg[pos] != 0xff) return {{}, "no marker at offset " + std::to_string(pos)};
    const std::uint8_t marker = jpeg[pos + 1];
    if (marker == 0xff) {  // a fill byte before the marker
      out.push_back(0xff);
      // Advances by one byte only, as the second FF may itself begin the marker.
      pos += 1;
      continue;
    }
    // Leaves `pos` on the marker, so the final copy includes it.
    if (marker == 0xda || marker == 0xd9) break;
    if (isStandaloneMarker(marker)) {
      out.insert(out.end(), jpeg.begin() + pos, jpeg.begin() + pos + 2);
      pos += 2;
      continue;
    }
    if (pos + 4 > jpeg.size()) return {{}, "the segment at offset " + std::to_string(pos) + " has no length"};
    const std::size_t length = readBigEndian16(jpeg, pos + 2);
    // The length counts its own two bytes, so less than 2 is malformed. This also guarantees the
    // four bytes that subspan(4) skips, and that each step moves forward.
    if (length < 2 || pos + 2 + length > jpeg.size())
      return {{}, "the segment at offset " + std::to_string(pos) + " runs past the end"};
    const auto segment = jpeg.subspan(pos, 2 + length);
    if (marker == 0xe1 && isExifSegment(segment.subspan(4))) {
      if (!replaced) out.insert(out.end(), block->begin(), block->end());
      replaced = true;
    } else {
      out.insert(out.end(), segment.begin(), segment.end());
    }
    pos += 2 + length;
  }
  out.insert(out.end(), jpeg.begin() + pos, jpeg.end());
  return {std::move(out), {}};
}
