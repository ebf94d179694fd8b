// The camera plugin on the simulated device: permissions asked once and
// refusals, results by destination, a command replaced while open, bad input,
// temporary files in a private folder and their cleanup, and real pixels
// through the image service (orientation and scaling).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>

#include <exiv2/exiv2.hpp>

#include "platform/runtime/Base64.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Sandbox.h"
#include "platform/services/Images.h"
#include "platform/services/LocationProvider.h"
#include "platform/services/PermissionStore.h"
#include "plugins/media/VLMCamera.h"
#include "tests/support/ShellFixture.h"

namespace fs = std::filesystem;
namespace svc = vlm::services;
using vlm::test::ShellFixture;

namespace {

const std::string kPicture = std::string(VELUM_SOURCE_DIR) + "/tests/fixtures/camera/gradient-exif.jpg";
const std::string kLibraryItem = std::string(VELUM_SOURCE_DIR) + "/tests/fixtures/photos/sunrise.png";

// Reads raw bytes through stream-buffer iterators, which skip no whitespace. A file that cannot be
// opened gives empty Bytes, with no error reported here.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Answer {
  // Starts at -1, a status no test here expects, so a command that got no answer cannot pass for a
  // success (1) or a refusal (9).
  int status = -1;
  Json message;
};

// Drives the plugin as a page would: send() posts a command to the web view, the plugin answers by
// evaluating a script there, and answerTo() finds and parses that script. Permissions start out
// granted, so a test that needs a prompt or a refusal changes them first.
class CameraTest : public ShellFixture {
 protected:
  void SetUp() override {
    makeBundle(configWith(vlm::test::feature("Camera", "VLMCamera")));
    loadController();
    platform.deviceServices->simCamera().setPicture(kPicture);
    permit("camera", svc::AuthorizationStatus::Authorized);
    permit("photos", svc::AuthorizationStatus::Authorized);
  }

  // A failed ASSERT returns from this helper only. The calling test records the failure but runs
  // on.
  void permit(const std::string& name, svc::AuthorizationStatus status) {
    ASSERT_TRUE(platform.deviceServices->permissions().setStatus(name, status));
  }

  // Each call takes a fresh callback id (Camera1, Camera2, ...), so answers to several commands in
  // one test can be told apart. The counter restarts with each test's new fixture.
  std::string send(const std::string& action, Json arguments) {
    const std::string id = "Camera" + std::to_string(++sent_);
    webView()->postMessage("velum", Json::array({id, "Camera", action, std::move(arguments)}));
    return id;
  }

  // Takes the first evaluated script that answers this id. For a script ending in
  // nativeCallback('Camera1',1,"abc",0, 0) the rest after the head is 1,"abc",0, 0) and gives
  // status 1 and message "abc". An empty message becomes a null Json.
  std::optional<Answer> answerTo(const std::string& id) {
    // The closing quote and comma belong to the prefix, so looking for Camera1 does not match a
    // script for Camera10.
    const std::string head = "velum.require('velum/exec').nativeCallback('" + id + "',";
    for (const auto& script : webView()->evaluatedScripts) {
      if (script.rfind(head, 0) != 0) continue;
      const std::string rest = script.substr(head.size());
      const auto comma = rest.find(',');
      // Searches from the end, because the message is JSON and may itself contain commas or this
      // same text.
      const auto tail = rest.rfind(",0, 0)");
      if (comma == std::string::npos || tail == std::string::npos) continue;
      const std::string message = rest.substr(comma + 1, tail - comma - 1);
      return Answer{std::stoi(rest.substr(0, comma)), message.empty() ? Json() : Json::parse(message)};
    }
    return std::nullopt;
  }

  // Spins the main loop until the answer arrives or spinUntil gives up. Without an answer it
  // records a failure and returns the default Answer, so the caller continues with status -1 and a
  // null message.
  Answer waitFor(const std::string& id) {
    vlm::spinUntil([&] { return answerTo(id).has_value(); });
    auto answer = answerTo(id);
    if (!answer) ADD_FAILURE() << "no answer to " << id;
    return answer.value_or(Answer{});
  }

  // Arguments are positional: the second is the destination, the third the source, the fourth and
  // fifth the target size and the sixth the encoding. Tests leave out trailing ones they do not
  // care about.
  Answer ask(Json arguments) { return waitFor(send("takePicture", std::move(arguments))); }

  std::string temporaryFolder() const { return vlm::Sandbox::temporary() + "/camera"; }

  int sent_ = 0;
};

TEST_F(CameraTest, PermissionIsAskedOnceAndKept) {
  permit("camera", svc::AuthorizationStatus::NotDetermined);
  // Only one answer is queued, for the single prompt expected. The second command must succeed on
  // the stored decision, leaving the alert count at 1.
  platform.dialogAnswers = {{"Allow", ""}};
  EXPECT_EQ(ask({50, 0}).status, 1);
  ASSERT_EQ(platform.shownAlerts.size(), 1u);
  EXPECT_NE(platform.shownAlerts[0].title.find("Would Like to Access the Camera"), std::string::npos);
  EXPECT_EQ(ask({50, 0}).status, 1);
  EXPECT_EQ(platform.shownAlerts.size(), 1u);
  EXPECT_EQ(platform.deviceServices->permissions().status("camera"), svc::AuthorizationStatus::Authorized);
}

TEST_F(CameraTest, RefusedPermissionsAnswerTheirTexts) {
  permit("camera", svc::AuthorizationStatus::Denied);
  permit("photos", svc::AuthorizationStatus::Denied);
  const Answer camera = ask({50, 0, 1});
  EXPECT_EQ(camera.status, 9);
  EXPECT_EQ(camera.message, "has no access to camera");
  const Answer library = ask({50, 0, 0});
  EXPECT_EQ(library.message, "has no access to assets");
  permit("photos", svc::AuthorizationStatus::Authorized);
  // The library has an authorization of its own besides the permission store. With the store
  // granting "photos" again, this denial alone must still refuse the command.
  platform.deviceServices->simPhotoLibrary().setAuthorizationStatus(svc::PhotoAuthorizationStatus::Denied);
  EXPECT_EQ(ask({50, 0, 2}).message, "has no access to assets");
  EXPECT_TRUE(platform.shownAlerts.empty());
}

TEST_F(CameraTest, BadInputIsRefusedWithoutLeavingFiles) {
  // The name ends in .jpg but the content is text, so the refusal has to come from reading the
  // data.
  const std::string notAPicture = bundleDir.write("notes.jpg", "not a picture at all");
  struct Case {
    Json arguments;
    std::string picture;
    std::string message;
  };
  // The first five cases pair a good picture with bad arguments, the last three good arguments
  // with a picture that is unusable, cancelled or absent. The 50000 x 50000 target exceeds both
  // the side limit and the megapixel limit.
  const Case cases[] = {
      {{50, 7}, kPicture, "Unknown destination type"},
      {{50, 1, 1, nullptr, nullptr, 4}, kPicture, "Unknown encoding type"},
      {{50, 1, 5}, kPicture, "No camera available"},
      {{50, 1, -1}, kPicture, "No camera available"},
      {{50, 1, 1, 50000, 50000}, kPicture, "The target size is too large (at most 16384 pixels a side and 64 megapixels)"},
      {{50, 1}, notAPicture, "The file is not a picture"},
      {{50, 1}, "cancel", "no image selected"},
      {{50, 1}, bundleDir.path() + "/missing.jpg", "The simulated camera cannot read " + bundleDir.path() + "/missing.jpg: No such file or directory"},
  };
  for (const Case& c : cases) {
    platform.deviceServices->simCamera().setPicture(c.picture);
    const Answer answer = ask(c.arguments);
    EXPECT_EQ(answer.status, 9) << c.arguments;
    EXPECT_EQ(answer.message, c.message) << c.arguments;
  }
  // The folder may never have been created, which counts as clean too.
  EXPECT_TRUE(!fs::exists(temporaryFolder()) || fs::is_empty(temporaryFolder()));
}

TEST_F(CameraTest, ANewCommandAnswersTheOpenOne) {
  // Both commands are sent before any wait, so the second arrives while the first is still
  // unanswered. The first then gets the same answer as a cancelled capture.
  const std::string first = send("takePicture", {50, 0});
  const std::string second = send("takePicture", {50, 0});
  const Answer replaced = waitFor(first);
  EXPECT_EQ(replaced.status, 9);
  EXPECT_EQ(replaced.message, "no image selected");
  EXPECT_EQ(waitFor(second).status, 1);
}

TEST_F(CameraTest, DestinationsAnswerBase64FilesAndLibraryURLs) {
  const Answer base64 = ask({50, 0});
  // Must hold before the message is read as a string, since get throws on any other JSON type.
  ASSERT_EQ(base64.status, 1);
  const auto jpeg = vlm::base64Decode(base64.message.get<std::string>());
  ASSERT_TRUE(jpeg && jpeg->size() > 4);
  // 0xff 0xd8 is the marker that starts every JPEG.
  EXPECT_EQ((*jpeg)[0], 0xff);
  EXPECT_EQ((*jpeg)[1], 0xd8);

  // Files are numbered in the private folder, made anew each time.
  EXPECT_EQ(ask({50, 1}).message, "file://" + temporaryFolder() + "/vlm_photo_001.jpg");
  // The first PNG is 001 although a JPEG 001 exists, and the JPEG after it is 002: the number
  // advances per extension.
  EXPECT_EQ(ask({50, 1, 1, nullptr, nullptr, 1}).message, "file://" + temporaryFolder() + "/vlm_photo_001.png");
  EXPECT_EQ(ask({50, 1}).message, "file://" + temporaryFolder() + "/vlm_photo_002.jpg");
  struct stat st;
  ASSERT_EQ(::stat(temporaryFolder().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. What remains must give access to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A library pick inside the library answers its URL without re-encoding;
  // a capture for the library is saved there.
  platform.deviceServices->simCamera().applyScenario({{"libraryPicks", {kLibraryItem}}});
  const Answer picked = ask({50, 2, 0});
  EXPECT_EQ(picked.status, 1);
  EXPECT_EQ(picked.message, platform.deviceServices->simPhotoLibrary().itemForPath(kLibraryItem)->url());
  // No pick left: the picker is cancelled.
  EXPECT_EQ(ask({50, 2, 0}).message, "no image selected");
}

TEST_F(CameraTest, CleanupRemovesOnlyThePicturesOfTheFolder) {
  ASSERT_EQ(ask({50, 1}).status, 1);
  ASSERT_EQ(ask({50, 1}).status, 1);
  // Two entries that cleanup must spare: a file with another name, and a directory whose name
  // starts like a picture's. The temporary stream closes at the end of the statement, so the file
  // is complete before the command is sent.
  std::ofstream(temporaryFolder() + "/other.txt") << "kept";
  fs::create_directory(temporaryFolder() + "/vlm_photo_dir");
  EXPECT_EQ(waitFor(send("cleanup", Json::array())).status, 1);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(temporaryFolder())) left.push_back(entry.path().filename());
  // Directory iteration has no defined order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"other.txt", "vlm_photo_dir"}));
}

TEST_F(CameraTest, PicturesAreTurnedUprightAndScaled) {
  svc::Images& images = platform.deviceServices->images();
  std::string error;
  // The fixture's pixels are 64x48; tagged "right" it shows 48x64.
  const auto turned = images.writeMetadata(readFile(kPicture), {{"{TIFF}", {{"Orientation", 6}}}}, error);
  ASSERT_TRUE(turned) << error;
  struct Case {
    VLMPictureOptions options;
    double width, height;
  };
  auto options = [](bool upright, VLMSize target, bool crop) {
    VLMPictureOptions o;
    o.correctOrientation = upright;
    o.targetSize = target;
    o.cropToSize = crop;
    return o;
  };
  // An empty target keeps the size. Without cropping the picture fits inside the target: upright
  // 48x64 scales by 24/64 to 18x24, unturned 64x48 by the same factor to 24x18. With cropping it
  // fills the whole 24x24.
  const Case cases[] = {
      {options(false, {}, false), 64, 48},
      {options(true, {}, false), 48, 64},
      {options(true, {24, 24}, false), 18, 24},
      {options(false, {24, 24}, false), 24, 18},
      {options(false, {24, 24}, true), 24, 24},
  };
  for (const Case& c : cases) {
    // Calls the plugin's encoding step directly, without a command or permissions, then decodes
    // the result so that real pixels are measured.
    const auto encoded = VLMCamera::encodedPicture(images, *turned, c.options, error);
    ASSERT_TRUE(encoded) << error;
    const auto decoded = images.decode(*encoded, error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->pixelSize(), (VLMSize{c.width, c.height})) << c.options.correctOrientation;
  }
}

TEST_F(CameraTest, OversizedPicturesAreRefusedBeforeDecoding) {
  // A PNG declaring 20000x20000 pixels, cut off at its first (empty) data chunk.
  const Bytes header = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                        0, 0, 0x4e, 0x20, 0, 0, 0x4e, 0x20, 8, 6, 0, 0, 0, 0xe3, 0x70, 0x46, 0x39,
                        0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xaf, 0x06, 0x1e};
  std::string error;
  EXPECT_FALSE(platform.deviceServices->images().decode(header, error));
  // The exact text matters: the data chunk is empty, so refusing for missing pixels would also
  // fail the decode, but with a different reason than the size.
  EXPECT_EQ(error, "The picture is too large");
}

// With CameraUsesGeolocation a camera JPEG carries the simulated device's
// position as GPS tags; without a position it is still answered, without them.
class GeolocatedCameraTest : public CameraTest {
 protected:
  // Replaces the base SetUp instead of extending it, because the preference has to be in the
  // bundle's configuration before the controller loads.
  void SetUp() override {
    makeBundle(configWith(vlm::test::feature("Camera", "VLMCamera") +
                          vlm::test::preference("CameraUsesGeolocation", "true")));
    loadController();
    platform.deviceServices->simCamera().setPicture(kPicture);
    permit("camera", svc::AuthorizationStatus::Authorized);
  }

  // The GPS tags of a Base64 JPEG answer, by exiv2 key.
  std::map<std::string, std::string> gpsTags(const Answer& answer) {
    std::map<std::string, std::string> tags;
    const auto jpeg = vlm::base64Decode(answer.message.get<std::string>());
    if (!jpeg) return tags;
    auto image = Exiv2::ImageFactory::open(jpeg->data(), static_cast<long>(jpeg->size()));
    // exiv2 fills exifData() only once the metadata has been read.
    image->readMetadata();
    for (const auto& datum : image->exifData())
      if (datum.groupName() == "GPSInfo") tags[datum.key()] = datum.toString();
    return tags;
  }
};

TEST_F(GeolocatedCameraTest, PositionBecomesGpsTags) {
  platform.deviceServices->simLocation().applyScenario(
      {{"position", {{"latitude", -33.5125}, {"longitude", 151.25}, {"accuracy", 5}, {"altitude", -12.5}}}});
  const Answer answer = ask({50, 0});
  ASSERT_EQ(answer.status, 1) << answer.message;
  const auto tags = gpsTags(answer);
  EXPECT_EQ(tags.at("Exif.GPSInfo.GPSLatitudeRef"), "S");
  // Degrees, minutes and seconds of the absolute value, the sign having gone into the "S": 0.5125
  // degrees is 30.75 minutes, and 0.75 minutes is 45 seconds, written in ten-thousandths.
  EXPECT_EQ(tags.at("Exif.GPSInfo.GPSLatitude"), "33/1 30/1 450000/10000");
  EXPECT_EQ(tags.at("Exif.GPSInfo.GPSLongitudeRef"), "E");
  EXPECT_EQ(tags.at("Exif.GPSInfo.GPSLongitude"), "151/1 15/1 0/10000");
  // 1 means below sea level. The altitude itself is stored unsigned, 12.5 m in millionths.
  EXPECT_EQ(tags.at("Exif.GPSInfo.GPSAltitudeRef"), "1");
  EXPECT_EQ(tags.at("Exif.GPSInfo.GPSAltitude"), "12500000/1000000");
  // The fix's UTC date, stamped when the scenario was read.
  const auto fixTime = static_cast<std::time_t>(platform.deviceServices->simLocation().fix()->timestamp);
  std::tm utc{};
  // The date stamp is in UTC. Local time could name a different day near midnight.
  gmtime_r(&fixTime, &utc);
  char date[16];
  std::strftime(date, sizeof date, "%Y:%m:%d", &utc);
  EXPECT_EQ(tags.at("Exif.GPSInfo.GPSDateStamp"), date);
  EXPECT_EQ(tags.count("Exif.GPSInfo.GPSTimeStamp"), 1u);
  // The location updates end once the picture has its position.
  EXPECT_TRUE(vlm::spinUntil([&] { return platform.deviceServices->simLocation().runningRequests().empty(); }));
}

TEST_F(GeolocatedCameraTest, WithoutAPositionThePictureIsAnsweredWithoutGps) {
  struct Case {
    const char* name;
    std::function<void(vlm::sim::SimLocationProvider&)> arrange;
  };
  const Case cases[] = {
      {"location services off", [](auto& location) { location.setLocationServicesEnabled(false); }},
      {"location refused", [](auto& location) { location.setErrorMode("denied"); }},
      // No fix ever comes: the wait's time limit answers.
      {"no fix in time", [](auto& location) { location.setErrorMode("timeout"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& location = platform.deviceServices->simLocation();
    // The cases share one provider, and the first switches location services off, so each starts
    // again from services on and no position.
    location.applyScenario({{"locationServicesEnabled", true}, {"position", nullptr}});
    c.arrange(location);
    // Not ask(), whose wait uses spinUntil's default limit: the last case answers only after the
    // plugin's own position wait, so the limit here is that wait plus three seconds.
    const std::string id = send("takePicture", {50, 0});
    vlm::spinUntil([&] { return answerTo(id).has_value(); },
                   std::chrono::milliseconds(VLMCamera::kPositionWaitMilliseconds + 3000));
    const auto answer = answerTo(id);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 1) << answer->message;
    EXPECT_TRUE(gpsTags(*answer).empty());
  }
}

}  // namespace
