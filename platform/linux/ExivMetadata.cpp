// PixbufImages::writeMetadata: image I/O style metadata dictionaries into a
// JPEG's EXIF through exiv2. Each property becomes the EXIF tag of the same
// name in its group ("{TIFF}" → Exif.Image, "{Exif}" → Exif.Photo, "{GPS}" →
// Exif.GPSInfo with the "GPS" prefix); exiv2 gives each tag its own type and
// reads the value from text.
#include <exiv2/exiv2.hpp>

#include <cmath>
#include <cstdio>

#include "platform/linux/PixbufImages.h"

namespace vlm::linux_backend {

namespace {

// A rational text exiv2 reads: whole numbers over 1, others over 1000000.
std::string rationalText(double value) {
  char text[64];
  if (value == std::floor(value) && std::abs(value) < 4e9) {
    std::snprintf(text, sizeof text, "%.0f/1", value);
  } else {
    std::snprintf(text, sizeof text, "%.0f/1000000", std::round(value * 1e6));
  }
  return text;
}

// Degrees as the three rationals of a GPS coordinate: degrees, minutes, seconds.
std::string coordinateText(double degrees) {
  degrees = std::abs(degrees);
  const double whole = std::floor(degrees);
  const double minutes = std::floor((degrees - whole) * 60);
  const double seconds = ((degrees - whole) * 60 - minutes) * 60;
  char text[96];
  std::snprintf(text, sizeof text, "%.0f/1 %.0f/1 %.0f/10000", whole, minutes, std::round(seconds * 10000));
  return text;
}

// "HH:mm:ss.SSSSSS" as the three rationals of GPSTimeStamp.
std::string timeStampText(const std::string& time) {
  int hours = 0, minutes = 0;
  double seconds = 0;
  if (std::sscanf(time.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) != 3) return time;
  char text[96];
  std::snprintf(text, sizeof text, "%d/1 %d/1 %.0f/1000000", hours, minutes, std::round(seconds * 1e6));
  return text;
}

std::string valueText(const std::string& key, const Json& value) {
  if (value.is_string()) {
    if (key == "Exif.GPSInfo.GPSTimeStamp") return timeStampText(value.get<std::string>());
    return value.get<std::string>();
  }
  if (!value.is_number()) return value.dump();
  const double number = value.get<double>();
  if (key == "Exif.GPSInfo.GPSLatitude" || key == "Exif.GPSInfo.GPSLongitude") return coordinateText(number);
  const Exiv2::ExifKey exifKey(key);
  const Exiv2::TypeId type = exifKey.defaultTypeId();
  if (type == Exiv2::unsignedRational || type == Exiv2::signedRational) return rationalText(number);
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", std::trunc(number));
  return text;
}

}  // namespace

std::optional<Bytes> PixbufImages::writeMetadata(const Bytes& jpeg, const Json& metadata, std::string& error) {
  static const std::pair<const char*, const char*> kGroups[] = {
      {"{TIFF}", "Exif.Image."}, {"{Exif}", "Exif.Photo."}, {"{GPS}", "Exif.GPSInfo.GPS"}};
  try {
    auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
    if (!image.get() || image->imageType() != Exiv2::ImageType::jpeg) {
      error = "The picture is not a JPEG";
      return std::nullopt;
    }
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    for (const auto& [group, prefix] : kGroups) {
      const auto dictionary = metadata.find(group);
      if (dictionary == metadata.end() || !dictionary->is_object()) continue;
      for (const auto& [name, value] : dictionary->items()) {
        std::string key = prefix + name;
        try {
          exif[key] = valueText(key, value);
        } catch (const Exiv2::AnyError&) {
          // A property exiv2 has no tag for is left out, as image I/O does.
        }
      }
    }
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
    return Bytes(written.pData_, written.pData_ + written.size_);
  } catch (const Exiv2::AnyError& failure) {
    error = failure.what();
    return std::nullopt;
  }
}

}  // namespace vlm::linux_backend
