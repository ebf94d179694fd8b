// The camera's picture work against the same work done with the libraries
// directly: a 4000x3000 JPEG decoded, scaled to fit 1000x1000 and encoded at
// quality 80 (through VLMCamera::encodedPicture and the GdkPixbuf image
// service, and with GdkPixbuf calls alone), and the EXIF header writer
// against exiv2 writing the same tags into the same JPEG.
//
//   build/bench/camera_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/PixbufImages.h"
#include "plugins/media/VLMCamera.h"
#include "plugins/media/VLMJpegHeaderWriter.h"

namespace {

// Times two pairs of benchmarks, each setting the application's code beside a library doing the
// same job on the same input. The inputs come from makeJpeg, which paints a synthetic picture and
// encodes it; largeJpeg, smallJpeg and metadata each build their value on first use and keep it
// for later calls. Steps that report an error go to fail, which ends the process, so a broken path
// yields no figure.
Bytes makeJpeg(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // Rows are addressed through the stride because GdkPixbuf may pad them beyond width * 3 bytes.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      guchar* p = pixels + y * stride + x * 3;
      // Red rises with x and green with y, staying below 255: at width 4000 the last column gives
      // 3999 * 255 / 4000 = 254.
      p[0] = static_cast<guchar>(x * 255 / width);
      p[1] = static_cast<guchar>(y * 255 / height);
      p[2] = static_cast<guchar>((x ^ y) & 0xff);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "90", nullptr);
  // The encoded data is copied out because the buffer belongs to GLib and has to be released with
  // g_free.
  Bytes jpeg(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return jpeg;
}

const Bytes& largeJpeg() {
  static const Bytes jpeg = makeJpeg(4000, 3000);
  return jpeg;
}

void fail(const char* what) {
  std::fprintf(stderr, "camera_bench: %s\n", what);
  std::abort();
}

void ScaleAndEncode_Camera(benchmark::State& state) {
  vlm::linux_backend::PixbufImages images;
  VLMPictureOptions options;
  options.quality = 80;
  // A box to fit into, not the final size: 4000x3000 shrinks by 4 to 1000x750, the size the direct
  // version passes outright.
  options.targetSize = {1000, 1000};
  std::string error;
  for (auto _ : state) {
    const auto encoded = VLMCamera::encodedPicture(images, largeJpeg(), options, error);
    if (!encoded) fail(error.c_str());
    benchmark::DoNotOptimize(encoded->data());
  }
}

void ScaleAndEncode_GdkPixbufDirect(benchmark::State& state) {
  for (auto _ : state) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, largeJpeg().data(), largeJpeg().size(), nullptr);
    // Closing tells the loader that no more data follows, which completes the decoding before the
    // pixbuf is fetched.
    gdk_pixbuf_loader_close(loader, nullptr);
    // The loader owns the decoded pixbuf, so it is released only after scaling; the scaled copy
    // has its own reference to drop.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(gdk_pixbuf_loader_get_pixbuf(loader), 1000, 750, GDK_INTERP_BILINEAR);
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(scaled, &buffer, &size, "jpeg", nullptr, "quality", "80", nullptr))
      fail("the direct encoding failed");
    benchmark::DoNotOptimize(buffer);
    g_free(buffer);
    g_object_unref(scaled);
    g_object_unref(loader);
  }
}

// A small JPEG with an EXIF segment, as a camera writes one.
const Bytes& smallJpeg() {
  static const Bytes jpeg = [] {
    const Bytes plain = makeJpeg(640, 480);
    std::string error;
    vlm::linux_backend::PixbufImages images;
    // The Make written here gives the EXIF benchmarks a file that already carries a tag they set
    // again.
    auto tagged = images.writeMetadata(plain, {{"{TIFF}", {{"Make", "Old"}}}}, error);
    if (!tagged) fail(error.c_str());
    return *tagged;
  }();
  return jpeg;
}

// The same ten tags and values that ExifTags_Exiv2 assigns by hand; change both together or the
// two timings stop being comparable.
const Json& metadata() {
  static const Json tags = {
      {"{TIFF}", {{"Make", "Velum"}, {"Model", "Bench"}, {"DateTime", "2024:01:02 03:04:05"}, {"XResolution", 72},
                  {"YResolution", 72}}},
      {"{Exif}", {{"DateTimeOriginal", "2024:01:02 03:04:05"}, {"PixelXDimension", 640}, {"PixelYDimension", 480},
                  {"ColorSpace", 1}, {"Flash", 16}}},
  };
  return tags;
}

void ExifTags_HeaderWriter(benchmark::State& state) {
  const VLMJpegHeaderWriter writer;
  for (auto _ : state) {
    // The block is rebuilt on each pass, so the figure covers both composing the tags and splicing
    // them into the JPEG.
    const VLMExifText block = writer.createExifAPP1(metadata());
    const VLMSplicedJpeg spliced = writer.spliceExifBlockIntoJpeg(smallJpeg(), block.text);
    if (!spliced.ok()) fail(spliced.error.c_str());
    benchmark::DoNotOptimize(spliced.bytes.data());
  }
}

void ExifTags_Exiv2(benchmark::State& state) {
  for (auto _ : state) {
    auto image = Exiv2::ImageFactory::open(smallJpeg().data(), static_cast<long>(smallJpeg().size()));
    // Loads the tags already present, so that writeMetadata keeps those not assigned below.
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Velum";
    exif["Exif.Image.Model"] = "Bench";
    exif["Exif.Image.DateTime"] = "2024:01:02 03:04:05";
    exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:01:02 03:04:05";
    // The casts select the Exif value type, long for the dimensions and short for ColorSpace and
    // Flash.
    exif["Exif.Photo.PixelXDimension"] = static_cast<uint32_t>(640);
    exif["Exif.Photo.PixelYDimension"] = static_cast<uint32_t>(480);
    exif["Exif.Photo.ColorSpace"] = static_cast<uint16_t>(1);
    exif["Exif.Photo.Flash"] = static_cast<uint16_t>(16);
    // Writes to the image's own in-memory data, leaving smallJpeg() unchanged for the next pass.
    image->writeMetadata();
    benchmark::DoNotOptimize(image->io().size());
  }
}

}  // namespace

// The picture pair reports in milliseconds and the EXIF pair in microseconds, so compare figures
// within a pair.
BENCHMARK(ScaleAndEncode_Camera)->Unit(benchmark::kMillisecond);
BENCHMARK(ScaleAndEncode_GdkPixbufDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(ExifTags_HeaderWriter)->Unit(benchmark::kMicrosecond);
BENCHMARK(ExifTags_Exiv2)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
