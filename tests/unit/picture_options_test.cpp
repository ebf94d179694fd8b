// Picture options from positional arguments, the encoding rule, the scaling,
// cropping and orientation plans, and the temporary file names.
#include <gtest/gtest.h>

#include <cmath>

#include "plugins/media/VLMPictureOptions.h"
#include "shell/VLMInvokedUrlCommand.h"
#include "tests/support/ShellFixture.h"

namespace {

// Runs the arguments through a real command object, so the tests cover reading by position as the
// plugin does it. A list that is too short simply leaves the later options at their defaults.
VLMPictureOptions optionsFrom(Json arguments) {
  return VLMPictureOptions::createFromTakePictureArguments(
      VLMInvokedUrlCommand(std::move(arguments), "Camera1", "Camera", "takePicture"));
}

TEST(PictureOptions, NoArgumentsTakeTheDefaults) {
  const VLMPictureOptions options = optionsFrom(Json::array());
  EXPECT_EQ(options.quality, 50);
  EXPECT_EQ(options.destinationType, 1u);
  EXPECT_EQ(options.sourceType, 1);
  EXPECT_EQ(options.encodingType, 0u);
  EXPECT_EQ(options.mediaType, 0u);
  EXPECT_FALSE(options.allowsEditing || options.correctOrientation || options.saveToPhotoAlbum || options.cropToSize);
  EXPECT_EQ(options.cameraDirection, 0);
  EXPECT_EQ(options.targetSize, (VLMSize{0, 0}));
  EXPECT_FALSE(options.problem());
}

TEST(PictureOptions, ArgumentsByPosition) {
  // In order: quality, destination, source, width, height, encoding, media type, editing,
  // orientation correction, saving to the album, popover options, camera direction. The three
  // switches are given as "true", 1 and "yes" to show that each of these forms turns an option on.
  const VLMPictureOptions options =
      optionsFrom({80, 0, 0, 640, 480.5, 1, 2, "true", 1, "yes", {{"x", 1}}, 1});
  EXPECT_EQ(options.quality, 80);
  EXPECT_EQ(options.destinationType, 0u);
  EXPECT_EQ(options.sourceType, 0);
  EXPECT_EQ(options.targetSize, (VLMSize{640, 480.5}));
  EXPECT_EQ(options.encodingType, 1u);
  EXPECT_EQ(options.mediaType, 2u);
  EXPECT_TRUE(options.allowsEditing && options.correctOrientation && options.saveToPhotoAlbum);
  EXPECT_EQ(options.popoverOptions["x"], 1);
  EXPECT_EQ(options.cameraDirection, 1);
}

TEST(PictureOptions, BadInputIsClampedOrNamed) {
  struct Case {
    Json arguments;
    double quality;
    std::optional<std::string> problem;
  };
  // The size rule has two limits. 100000 by 10 is only a million pixels but breaks the side limit;
  // 16000 by 16000 keeps each side below 16384 but makes 256 million pixels; 8000 by 8000 is
  // exactly 64 million and still passes.
  const Case cases[] = {
      {{150}, 100, std::nullopt},
      {{-3}, 0, std::nullopt},
      {{50, 3}, 50, "Unknown destination type"},
      {{50, -1}, 50, "Unknown destination type"},
      {{50, 1, 1, nullptr, nullptr, 2}, 50, "Unknown encoding type"},
      {{50, 1, 1, nullptr, nullptr, 0, 5}, 50, "Unknown media type"},
      {{50, 1, 1, 100000, 10}, 50, "The target size is too large (at most 16384 pixels a side and 64 megapixels)"},
      {{50, 1, 1, 16000, 16000}, 50, "The target size is too large (at most 16384 pixels a side and 64 megapixels)"},
      {{50, 1, 1, 8000, 8000}, 50, std::nullopt},
      {{50, 1, 1, -100, -100}, 50, std::nullopt},  // not in force, nothing is scaled
  };
  for (const Case& c : cases) {
    const VLMPictureOptions options = optionsFrom(c.arguments);
    // Also compared in the rows with a problem: creating the options does not fail on a bad value,
    // and problem() reports it afterwards.
    EXPECT_EQ(options.quality, c.quality) << c.arguments;
    EXPECT_EQ(options.problem(), c.problem) << c.arguments;
  }
}

TEST(PictureOptions, CompressionQualityRule) {
  struct Case {
    Json arguments;
    float quality;
  };
  // Quality 30 counts as 0.3 only if the picture is encoded anew. A library pick that is neither
  // scaled, edited nor turned gives 1.0. The comparison is exact, so the uneven values are written
  // as float divisions that round the same way.
  const Case cases[] = {
      {Json::array(), 0.5f},                          // camera capture at the default 50
      {{50, 1, 1, 640}, 0.5f},                        // a width alone is no target size
      {{30, 1, 0}, 1.0f},                             // a library pick as it is
      {{30, 1, 0, 640, 480}, 0.3f},                   // ... unless it is scaled
      {{30, 1, 0, nullptr, nullptr, 0, 0, true}, 0.3f},  // ... or edited
      {{30, 1, 2, nullptr, nullptr, 0, 0, false, true}, 0.3f},  // ... or turned upright
      {{100}, 1.0f},
      {{99}, 99.0f / 100.0f},
      {{99.9}, 99.9f / 100.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(optionsFrom(c.arguments).jpegCompressionQuality(), c.quality) << c.arguments;
}

struct FitCase {
  std::string name;
  VLMSize size, target, result;
};

class ScalingToFit : public testing::TestWithParam<FitCase> {};

TEST_P(ScalingToFit, KeepsTheAspectAndTruncates) {
  const auto plan = imageByScalingNotCroppingForSize(GetParam().size, GetParam().target);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->canvas, GetParam().result);
  EXPECT_EQ((VLMSize{plan->width, plan->height}), GetParam().result);
  EXPECT_EQ(plan->x, 0);
  EXPECT_EQ(plan->y, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScalingToFit,
                         testing::Values(FitCase{"Landscape", {4000, 3000}, {1000, 1000}, {1000, 750}},
                                         FitCase{"Portrait", {3000, 4000}, {1000, 1000}, {750, 1000}},
                                         FitCase{"SameSize", {640, 480}, {640, 480}, {640, 480}},
                                         // 0.9997 of 1000 is 999.7, cut to 999.
                                         FitCase{"NinetyNineNinePointSeven", {10000, 9997}, {1000, 1000}, {1000, 999}},
                                         FitCase{"Upscale", {100, 50}, {400, 400}, {400, 200}}),
                         vlm::test::namedBy([](const FitCase& c) { return c.name; }));

TEST(ImagePlans, FittingToNothingGivesNoImage) {
  // The ratio is 0.25, which leaves a height of 0.25 pixels. Cut to whole pixels that is 0, so
  // there is no image to draw and no plan.
  EXPECT_FALSE(imageByScalingNotCroppingForSize({4000, 1}, {1000, 1000}));
  EXPECT_FALSE(imageByScalingAndCroppingForSize({4000, 3000}, {0.5, 10}));
}

TEST(ImagePlans, CroppingCentresTheLargerScale) {
  // Here the larger ratio wins so that the canvas is filled: 1000/3000 makes the picture 1333.3 by
  // 1000. The surplus width of 333.3 is split over both sides, which puts x at -166.7, or -500/3.
  const auto landscape = imageByScalingAndCroppingForSize({4000, 3000}, {1000, 1000});
  ASSERT_TRUE(landscape);
  EXPECT_EQ(landscape->canvas, (VLMSize{1000, 1000}));
  EXPECT_DOUBLE_EQ(landscape->width, 4000.0 / 3);
  EXPECT_DOUBLE_EQ(landscape->height, 1000);
  EXPECT_DOUBLE_EQ(landscape->x, -500.0 / 3);
  EXPECT_EQ(landscape->y, 0);

  const auto portrait = imageByScalingAndCroppingForSize({3000, 4000}, {1000, 1000});
  ASSERT_TRUE(portrait);
  EXPECT_EQ(portrait->x, 0);
  EXPECT_DOUBLE_EQ(portrait->y, -500.0 / 3);

  const auto same = imageByScalingAndCroppingForSize({1000, 1000}, {1000, 1000});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->x, 0);
  EXPECT_EQ(same->width, 1000);
}

TEST(ImagePlans, OrientationTable) {
  struct Case {
    int orientation;
    float angle;
    bool swap;
  };
  // The angles are pi and half pi as floats, since they are compared exactly. Orientations 4 to 7
  // are expected to be drawn without any turn.
  const Case cases[] = {{0, 0, false}, {1, 3.1415927410125732f, false}, {2, -1.5707963705062866f, true},
                        {3, 1.5707963705062866f, true}, {4, 0, false}, {5, 0, false}, {6, 0, false}, {7, 0, false}};
  for (const Case& c : cases) {
    const VLMImageDrawPlan plan = imageCorrectedForCaptureOrientation({3000, 4000}, c.orientation);
    EXPECT_EQ(plan.angle, c.angle) << c.orientation;
    EXPECT_EQ(plan.swapSides, c.swap) << c.orientation;
    EXPECT_EQ(plan.canvas, (VLMSize{3000, 4000})) << c.orientation;
    // For a quarter turn only the drawn rectangle swaps its sides; the canvas stays 3000 by 4000.
    // The offsets are minus half the drawn size, -2000 and -1500 in that case, so the picture is
    // centred on the point it turns around.
    EXPECT_EQ((VLMSize{plan.width, plan.height}), c.swap ? (VLMSize{4000, 3000}) : (VLMSize{3000, 4000}));
    EXPECT_EQ(plan.x, -plan.width / 2);
    EXPECT_EQ(plan.y, -plan.height / 2);
  }
  // Indexed by the EXIF tag, whose valid values are 1 to 8. Tag 6 gives orientation 3, for
  // example, and the values 0 and 9 just outside the range fall back to 0.
  const int fromExif[] = {0, 0, 4, 1, 5, 6, 3, 7, 2, 0};
  for (int tag = 0; tag <= 9; ++tag) EXPECT_EQ(imageOrientationFromExif(tag), fromExif[tag]) << tag;
}

TEST(PictureOptions, TemporaryFileNamesCountWithThreeDigitsAtLeast) {
  EXPECT_EQ(tempFileName(1, "jpg"), "vlm_photo_001.jpg");
  EXPECT_EQ(tempFileName(42, "png"), "vlm_photo_042.png");
  EXPECT_EQ(tempFileName(999, "jpg"), "vlm_photo_999.jpg");
  EXPECT_EQ(tempFileName(1000, "jpg"), "vlm_photo_1000.jpg");
}

}  // namespace
