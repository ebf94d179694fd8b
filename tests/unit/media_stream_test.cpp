// Media-stream descriptions: the tracks getUserMedia describes for its own
// constraints, the constraints a device set supports, fresh identifiers.
#include <gtest/gtest.h>

#include <set>

#include "platform/services/Camera.h"
#include "plugins/media/VLMMediaStream.h"

namespace {

namespace svc = vlm::services;

// Two cameras that face opposite ways and one microphone: enough for a facing to select one camera
// and for its absence to give both.
const std::vector<svc::MediaDeviceDescription> kPhone = {
    {svc::MediaDeviceKind::Video, "Video/Source", "Front", svc::CameraFacing::Front},
    {svc::MediaDeviceKind::Video, "Video/Source", "Back", svc::CameraFacing::Back},
    {svc::MediaDeviceKind::Audio, "Audio/Source", "Microphone", svc::CameraFacing::Unknown},
};

// Keeps the order of the tracks, so the comparisons below also check that order.
std::vector<std::string> descriptions(const Json& tracks) {
  std::vector<std::string> out;
  for (const auto& track : tracks) out.push_back(track["description"]);
  return out;
}

TEST(MediaStream, TracksFollowEachCallsOwnConstraints) {
  struct Case {
    Json constraints;
    bool video;
    // An empty list would mean the key is present without tracks, which is a different answer from
    // no key.
    std::optional<std::vector<std::string>> videoTracks;  // nullopt: no "videoTracks" key
    std::optional<std::vector<std::string>> audioTracks;
  };
  // "user" picks the front camera and "environment" the rear one. A kind that is false or not
  // mentioned gets no key at all, and the text "true" counts as a request for audio just like the
  // boolean.
  const Case cases[] = {
      {{{"video", true}, {"audio", false}}, true, std::vector<std::string>{"frontcamera", "rearcamera"}, std::nullopt},
      {{{"video", {{"facingMode", "user"}}}}, true, std::vector<std::string>{"frontcamera"}, std::nullopt},
      {{{"video", {{"facingMode", "environment"}}}, {"audio", true}}, true, std::vector<std::string>{"rearcamera"},
       std::vector<std::string>{"Audio/Source"}},
      // An object without a facing still asks for video; the call before does not matter.
      {{{"video", {{"width", 640}}}}, true, std::vector<std::string>{"frontcamera", "rearcamera"}, std::nullopt},
      {Json::object(), false, std::nullopt, std::nullopt},
      {{{"audio", "true"}}, false, std::nullopt, std::vector<std::string>{"Audio/Source"}},
  };
  // Passed to each call and read back after it. It is deliberately not reset in the loop: the
  // empty constraints follow a case that left it true, so they pass only if the call itself sets
  // it to false.
  bool video = true;  // as a previous call left it
  for (const Case& c : cases) {
    const Json answer = VLMMediaStream::userMedia(c.constraints, kPhone, video);
    EXPECT_EQ(video, c.video) << c.constraints;
    EXPECT_EQ(answer.contains("videoTracks"), c.videoTracks.has_value()) << c.constraints;
    if (c.videoTracks) {
      EXPECT_EQ(descriptions(answer["videoTracks"]), *c.videoTracks) << c.constraints;
    }
    EXPECT_EQ(answer.contains("audioTracks"), c.audioTracks.has_value()) << c.constraints;
    if (c.audioTracks) {
      EXPECT_EQ(descriptions(answer["audioTracks"]), *c.audioTracks) << c.constraints;
    }
  }
}

TEST(MediaStream, EveryStreamAndTrackHasAFreshIdentifier) {
  bool video = false;
  // A set drops repeats, so an identifier reused within a stream, between tracks or by the second
  // call makes the final size fall below eight.
  std::set<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    const Json answer = VLMMediaStream::userMedia({{"video", true}, {"audio", true}}, kPhone, video);
    ids.insert(answer["id"].get<std::string>());
    for (const char* key : {"videoTracks", "audioTracks"})
      for (const auto& track : answer[key]) ids.insert(track["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 8u);  // two streams of two video and one audio track each
}

// A constraint that is known but not offered, such as deviceId, is listed as false, while
// facingMode is left out altogether when it does not apply.
TEST(MediaStream, FacingModeNeedsTwoCamerasThatFaceAWay) {
  const Json both = VLMMediaStream::supportedConstraints(kPhone);
  EXPECT_EQ(both["facingMode"], true);
  EXPECT_EQ(both["width"], true);
  EXPECT_EQ(both["deviceId"], false);
  // Two cameras, but only one with a known facing: the number of cameras alone must not be enough.
  const std::vector<svc::MediaDeviceDescription> webcam = {
      {svc::MediaDeviceKind::Video, "Video/Source", "USB Camera", svc::CameraFacing::Unknown},
      {svc::MediaDeviceKind::Video, "Video/Source", "Front", svc::CameraFacing::Front}};
  EXPECT_FALSE(VLMMediaStream::supportedConstraints(webcam).contains("facingMode"));
  EXPECT_FALSE(VLMMediaStream::supportedConstraints({}).contains("facingMode"));
}

}  // namespace
