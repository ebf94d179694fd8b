// The EXIF APP1 builder and the JPEG splice: exact bytes for small metadata,
// refusal of values that do not fit their field, a segment walk that stays
// within the file, and exiv2 reading back what was written.
#include <gtest/gtest.h>

#include <cmath>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <iterator>

#include "plugins/media/VLMJpegHeaderWriter.h"
#include "tests/support/ShellFixture.h"

namespace {

// All tests share this one writer; it is const, so no test can leave state behind for the next.
const VLMJpegHeaderWriter writer;

// EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
// returns a value. A refused block therefore prints its error here, and the caller goes on with
// whatever text came back.
std::string app1(const Json& metadata) {
  const VLMExifText block = writer.createExifAPP1(metadata);
  EXPECT_TRUE(block.ok()) << block.error;
  return block.text;
}

// Only for well-formed hex: the parse result is dereferenced without a check, so malformed input
// belongs in calls to the parser or the splice itself.
Bytes bytesOf(std::string_view hex) { return *VLMJpegHeaderWriter::bytesFromHexString(hex); }

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives empty
// Bytes rather than an error, so callers have to notice that themselves.
Bytes fixture(const std::string& name) {
  std::ifstream in(std::string(VELUM_SOURCE_DIR) + "/tests/fixtures/camera/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The segment length 0x39 is 57: 2 length bytes, 6 of "Exif\0\0", 8 of TIFF header, 35 of IFD0
// with its data and 6 of empty sub-IFD. "Apple" does not fit inline, so it sits at 0x26 = 8 + 2 +
// 2 * 12 + 4, counted from the TIFF header. The sub-IFD starts straight after it at 0x2b = 38 + 5.
// Make is counted without a terminator.
TEST(JpegHeaderWriter, MakeAloneGivesTheWholeSegment) {
  EXPECT_EQ(app1({{"{TIFF}", {{"Make", "Apple"}}}}),
            "ffe1" "0039" "457869660000" "4d4d002a" "00000008"
            "0002" "010f" "0002" "00000005" "00000026" "8769" "0004" "00000001" "0000002b" "00000000" "4170706c65"
            "0000" "00000000");
}

struct EntryCase {
  std::string name;
  Json metadata;
  // The leading entry count is left out as well, since the comparison starts after its four hex
  // digits.
  std::string ifd0;    // IFD0 block without the ExifOffset entry's 12 bytes
  // A sub-IFD with no entries is still written: two zero count bytes and a four-byte zero link to
  // the next IFD.
  std::string subIfd;  // the sub-IFD block
};

class IFDEntries : public testing::TestWithParam<EntryCase> {};

TEST_P(IFDEntries, EncodeAsTIFFSays) {
  const EntryCase& c = GetParam();
  const std::string block = app1(c.metadata);
  // 36 hex digits are the 18 bytes before IFD0: marker 2, length 2, "Exif\0\0" 6, TIFF header 8.
  const std::string afterHeader = block.substr(36);
  std::uint64_t offset = 0;
  // IFD0 is built a second time on its own because its length is what tells where the sub-IFD
  // starts in the whole segment. A case without "{TIFF}" gets an empty dictionary, so the table
  // then holds nothing but the pointer entry.
  const VLMExifText ifd0 = writer.createExifIFDFromDict(c.metadata.value("{TIFF}", Json::object()),
                                                        writer.IFD0TagFormatDict(), true, offset);
  ASSERT_TRUE(ifd0.ok());
  // The ExifOffset entry follows the table's entries; it is checked by the
  // segment test above, so it is cut out here.
  const std::size_t entries = std::stoul(ifd0.text.substr(0, 4), nullptr, 16) - 1;
  // Four digits of count, then 24 digits for each 12-byte entry. With one entry besides the
  // pointer, digits 0 to 27 are kept, 28 to 51 are the pointer, and the text resumes at 52 with
  // the next-IFD link and the data area.
  const std::string ifd0WithoutPointer =
      ifd0.text.substr(0, 4 + entries * 24) + ifd0.text.substr(4 + entries * 24 + 24);
  EXPECT_EQ(ifd0WithoutPointer.substr(4), c.ifd0);
  // Compares everything to the end of the segment, so stray bytes after the sub-IFD fail too.
  EXPECT_EQ(afterHeader.substr(ifd0.text.size()), c.subIfd);
}

// Data offsets count from the TIFF header and include the ExifOffset entry. With two rationals the
// table has three entries, so data starts at 8 + 2 + 3 * 12 + 4 = 50 = 0x32, and the second
// rational follows 8 bytes later at 0x3a. An inline SHORT fills the left half of its four bytes,
// so 1 becomes 00010000. UnknownKey produces no entry: the count stays 0002.
INSTANTIATE_TEST_SUITE_P(
    Cases, IFDEntries,
    testing::Values(
        // One character padded to four bytes, inline, counted 1.
        EntryCase{"ModelOfOneCharacter", {{"{TIFF}", {{"Model", "X"}}}}, "0110000200000001" "58000000" "00000000",
                  "000000000000"},
        // 19 characters with the terminator: 20 bytes in the data area at 26 + 12.
        EntryCase{"DateTimeInTheDataArea",
                  {{"{TIFF}", {{"DateTime", "2024:01:02 03:04:05"}}}},
                  "0132000200000014" "00000026" "00000000" "323032343a30313a30322030333a30343a303500",
                  "000000000000"},
        // Bytes, not characters, are counted: "é" is two.
        EntryCase{"TextCountedInBytes", {{"{TIFF}", {{"Software", "\xc3\xa9"}}}}, "0131000200000002" "c3a90000" "00000000",
                  "000000000000"},
        EntryCase{"RationalsInTheDataArea",
                  {{"{TIFF}", {{"XResolution", 72}, {"YResolution", 0.5}}}},
                  "011a000500000001" "00000032" "011b000500000001" "0000003a" "00000000"
                  "0000004800000001" "0000000100000002",
                  "000000000000"},
        // Inline SHORT and LONG, in the order the dictionary lists them.
        EntryCase{"ShortAndLongInline",
                  {{"{Exif}", {{"PixelXDimension", 3000}, {"ColorSpace", 1}, {"UnknownKey", 5}}}},
                  "00000000",
                  "0002" "a002000400000001" "00000bb8" "a001000300000001" "00010000" "00000000"}),
    vlm::test::namedBy([](const EntryCase& c) { return c.name; }));

TEST(JpegHeaderWriter, ValuesThatDoNotFitTheirFieldAreRefused) {
  // Numbers sit just past their range where there is one: 65536 for a SHORT, 2^32 for a LONG. A
  // text where a number belongs, and the reverse, is refused rather than converted. The last case
  // has two texts that would each fit a segment alone, but 80000 bytes together exceed the 65535
  // that the two-byte length can express.
  const Json refused[] = {
      {{"{Exif}", {{"ColorSpace", 65536}}}},
      {{"{Exif}", {{"Flash", -1}}}},
      {{"{Exif}", {{"PixelYDimension", 4294967296.0}}}},
      {{"{Exif}", {{"Flash", "1"}}}},
      {{"{TIFF}", {{"Make", 5}}}},
      {{"{TIFF}", {{"DateTime", "2024:01:02 03:04:05.5"}}}},  // longer than its fixed count
      {{"{TIFF}", {{"XResolution", 1e10}}}},
      {{"{TIFF}", {{"XResolution", -2}}}},
      {{"{TIFF}", {{"Make", std::string(70000, 'A')}}}},  // longer than one segment
      {{"{TIFF}", {{"Make", std::string(40000, 'A')}, {"Model", std::string(40000, 'B')}}}},
  };
  // A refusal must leave the text empty, so that no half-built block can reach the splice. The
  // dump is cut to 80 characters because some of these values are tens of thousands long.
  for (const Json& metadata : refused) {
    const VLMExifText block = writer.createExifAPP1(metadata);
    EXPECT_FALSE(block.ok()) << metadata.dump().substr(0, 80);
    EXPECT_TRUE(block.text.empty());
  }
  // The largest SHORT is still accepted, which pins the limit from the other side.
  EXPECT_TRUE(writer.createExifAPP1({{"{Exif}", {{"ColorSpace", 65535}}}}).ok());
}

TEST(JpegHeaderWriter, RationalsStopAtATolerance) {
  struct Case {
    double value;
    std::uint32_t numerator, denominator;
  };
  // The expansion is a continued fraction. For 2.8 the terms 2, 1, 4 give 2/1, 3/1 and 14/5, where
  // it has to stop although rounding leaves a remainder. 4294967295 is the largest numerator that
  // fits 32 bits, and a value as small as 1e-12 becomes 0/1 instead of failing.
  const Case cases[] = {
      {72, 72, 1},
      {0.5, 1, 2},
      {2.8, 14, 5},  // the remainder never reaches 0 exactly
      {1.0 / 3, 1, 3},
      {0.3, 3, 10},
      {4294967295.0, 4294967295u, 1},
      {1e-12, 0, 1},
      {M_PI, 833719, 265381},  // nine terms: 3; 7, 15, 1, 292, 1, 1, 1, 2
  };
  for (const Case& c : cases) {
    const auto rational = VLMJpegHeaderWriter::decimalToUnsignedRational(c.value);
    ASSERT_TRUE(rational) << c.value;
    EXPECT_EQ(rational->numerator, c.numerator) << c.value;
    EXPECT_EQ(rational->denominator, c.denominator) << c.value;
  }
  // Negative values, 2^32, NaN and infinity have no unsigned 32-bit rational, so the result is
  // empty.
  for (double bad : {-0.5, 4294967296.0, std::nan(""), double(INFINITY)})
    EXPECT_FALSE(VLMJpegHeaderWriter::decimalToUnsignedRational(bad)) << bad;
}

// Length 0x0a covers itself, "Exif\0\0" and two payload bytes. The payload is no TIFF structure,
// and the splice accepts it all the same: it needs one well-formed EXIF segment and does not read
// the contents.
const std::string kBlock = "ffe1000a457869660000abcd";

TEST(JpegSplice, ReplacesTheExifSegmentAfterAnApp0) {
  const Bytes jpeg = fixture("gradient-exif.jpg");
  // Guards the fixed indexes below, and stops here if the fixture could not be read.
  ASSERT_GT(jpeg.size(), 60u);
  // The start marker and APP0 take the first 20 bytes, so the EXIF marker is at 20 and its
  // big-endian length at 22.
  const std::size_t oldLength = jpeg[22] << 8 | jpeg[23];
  const VLMSplicedJpeg spliced = writer.spliceExifBlockIntoJpeg(jpeg, kBlock);
  ASSERT_TRUE(spliced.ok()) << spliced.error;
  Bytes expected(jpeg.begin(), jpeg.begin() + 20);
  const Bytes block = bytesOf(kBlock);
  expected.insert(expected.end(), block.begin(), block.end());
  // The length counts its own two bytes but not the marker, hence the extra 2 to get past the old
  // segment.
  expected.insert(expected.end(), jpeg.begin() + 20 + 2 + oldLength, jpeg.end());
  EXPECT_EQ(spliced.bytes, expected);
}

struct SpliceCase {
  std::string name;
  std::string jpeg;      // hex
  std::string expected;  // hex, or empty when the splice must refuse
};

class SpliceWalk : public testing::TestWithParam<SpliceCase> {};

TEST_P(SpliceWalk, FollowsTheSegments) {
  const SpliceCase& c = GetParam();
  const VLMSplicedJpeg spliced = writer.spliceExifBlockIntoJpeg(bytesOf(c.jpeg), kBlock);
  if (c.expected.empty()) {
    EXPECT_FALSE(spliced.ok());
    EXPECT_TRUE(spliced.bytes.empty());
  } else {
    ASSERT_TRUE(spliced.ok()) << spliced.error;
    EXPECT_EQ(spliced.bytes, bytesOf(c.expected));
  }
}

// Hand-made segments whose lengths include the two length bytes: kApp0 is 2 + 6, kExif 2 + 7, kXmp
// 2 + 4. kScan has an empty scan header, then data with FF E1 in it, then the end marker.
const std::string kApp0 = "ffe00008" "4a4649460000";
const std::string kScan = "ffda0002" "1234ffe1ffff00" "ffd9";
const std::string kExif = "ffe10009" "45786966000001";
const std::string kXmp = "ffe10006" "68747470";

// Without an EXIF segment the block is not inserted; the file comes back as it was. The APP0 in
// the odd-offset case takes 7 bytes, so EXIF begins at byte 9, where a walk in steps of two would
// miss it. FF D0 has no length field, so the walk must go on directly behind it. The refused cases
// break the chain of segments before a scan is reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpliceWalk,
    testing::Values(
        SpliceCase{"NoApp1ComesBackUnchanged", "ffd8" + kApp0 + kScan, "ffd8" + kApp0 + kScan},
        // FF E1 inside APP0's data and inside the scan is data, not a marker.
        SpliceCase{"MarkerBytesInsideDataAreData", "ffd8" "ffe00006ffe1ffff" + kScan, "ffd8" "ffe00006ffe1ffff" + kScan},
        SpliceCase{"OddOffsetSegmentIsSeen", "ffd8" "ffe00005aabbcc" + kExif + kScan,
                   "ffd8" "ffe00005aabbcc" + kBlock + kScan},
        // One EXIF segment is kept; an XMP packet in APP1 is not EXIF.
        SpliceCase{"SecondExifDroppedXmpKept", "ffd8" + kExif + kXmp + kExif + kScan, "ffd8" + kBlock + kXmp + kScan},
        SpliceCase{"FillBytesAndRestartMarkers", "ffd8" "ffff" "ffd0" + kExif + kScan, "ffd8" "ffff" "ffd0" + kBlock + kScan},
        SpliceCase{"LengthPastTheEnd", "ffd8" "ffe1ffff4578", ""},
        SpliceCase{"LengthCutOff", "ffd8" "ffe1", ""},
        SpliceCase{"LengthBelowTwo", "ffd8" "ffe10001" + kScan, ""},
        SpliceCase{"NoStartOfImage", kApp0 + kScan, ""},
        SpliceCase{"GarbageBetweenSegments", "ffd8" + kApp0 + "00" + kScan, ""},
        SpliceCase{"EndsBeforeTheScan", "ffd8" + kApp0, ""}),
    vlm::test::namedBy([](const SpliceCase& c) { return c.name; }));

TEST(JpegSplice, RefusesABlockThatIsNotOneSegment) {
  const Bytes jpeg = bytesOf("ffd8" + kExif + kScan);
  // In turn: an odd number of digits, a digit that is not hex, a length of 11 where 10 bytes
  // follow the marker, an APP0 marker, and nothing at all.
  for (const char* block : {"ffe1000a45786966000", "ffe1000a457869660000abcg", "ffe1000b457869660000abcd",
                            "ffe0000a457869660000abcd", ""})
    EXPECT_FALSE(writer.spliceExifBlockIntoJpeg(jpeg, block).ok()) << block;
}

TEST(JpegHeaderWriter, Exiv2ReadsWhatWasWritten) {
  const Json metadata = {
      {"{TIFF}", {{"Make", "Velum"}, {"Model", "X"}, {"DateTime", "2024:01:02 03:04:05"}, {"XResolution", 72},
                  {"YResolution", 2.8}, {"Software", "velum camera"}}},
      {"{Exif}", {{"DateTimeOriginal", "2024:01:02 03:04:05"}, {"PixelXDimension", 64}, {"PixelYDimension", 48},
                  {"ColorSpace", 1}, {"Flash", 16}, {"WhiteBalance", 0}}},
  };
  // The fixture must already hold an EXIF segment, because the splice replaces one and never adds
  // one.
  const VLMSplicedJpeg spliced = writer.spliceExifBlockIntoJpeg(fixture("gradient-exif.jpg"), app1(metadata));
  ASSERT_TRUE(spliced.ok()) << spliced.error;

  auto image = Exiv2::ImageFactory::open(spliced.bytes.data(), static_cast<long>(spliced.bytes.size()));
  ASSERT_TRUE(image.get());
  image->readMetadata();
  const Exiv2::ExifData& exif = image->exifData();
  auto text = [&](const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string("<none>") : it->toString();
  };
  EXPECT_EQ(text("Exif.Image.Make"), "Velum");
  EXPECT_EQ(text("Exif.Image.Model"), "X");
  EXPECT_EQ(text("Exif.Image.DateTime"), "2024:01:02 03:04:05");
  EXPECT_EQ(text("Exif.Image.Software"), "velum camera");
  EXPECT_EQ(text("Exif.Image.XResolution"), "72/1");
  EXPECT_EQ(text("Exif.Image.YResolution"), "14/5");
  EXPECT_EQ(text("Exif.Photo.DateTimeOriginal"), "2024:01:02 03:04:05");
  EXPECT_EQ(text("Exif.Photo.PixelXDimension"), "64");
  EXPECT_EQ(text("Exif.Photo.PixelYDimension"), "48");
  EXPECT_EQ(text("Exif.Photo.ColorSpace"), "1");
  EXPECT_EQ(text("Exif.Photo.Flash"), "16");
  EXPECT_EQ(text("Exif.Photo.WhiteBalance"), "0");
}

}  // namespace
