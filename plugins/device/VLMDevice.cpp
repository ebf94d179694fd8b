#include "plugins/device/VLMDevice.h"

#include <cstdio>
#include <random>

#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/Version.h"
#include "platform/services/DeviceInfo.h"
#include "platform/services/DeviceServices.h"
#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"

namespace {

vlm::services::DeviceDescription description(const VLMPlugin& plugin) {
  auto controller = plugin.viewController();
  auto* services = controller ? controller->platform().services() : nullptr;
  return services ? services->deviceInfo().description() : vlm::services::DeviceDescription{};
}

// A random (version 4) UUID in the usual upper-case text form.
std::string randomUUID() {
  std::random_device entropy;
  std::uint8_t bytes[16];
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(entropy());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace

const VLMActionTable& VLMDevice::actions() const {
  static const VLMActionTable table = VLMActionTable::of<VLMDevice>({{"getDeviceInfo", &VLMDevice::getDeviceInfo}});
  return table;
}

void VLMDevice::getDeviceInfo(const VLMInvokedUrlCommand& command) {
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus::OK,
                                                                                    deviceProperties()),
                               command.callbackId());
  }
}

Json VLMDevice::deviceProperties() const {
  const auto device = description(*this);
  return Json{{"manufacturer", device.manufacturer},
              {"model", device.model},
              {"platform", device.platform},
              {"version", device.systemVersion},
              {"uuid", uniqueAppInstanceIdentifier()},
              {"velum", velumVersion()},
              {"isVirtual", device.isVirtual}};
}

std::string VLMDevice::uniqueAppInstanceIdentifier() {
  auto& defaults = vlm::UserDefaults::standardUserDefaults();
  const Json stored = defaults.objectForKey("VLMUUID");
  if (stored.is_string() && !stored.get<std::string>().empty()) return stored.get<std::string>();
  const std::string made = randomUUID();
  defaults.setObject("VLMUUID", made);
  defaults.synchronize();
  return made;
}

std::string VLMDevice::velumVersion() { return vlm::kVelumVersion; }

const VLMActionTable& JailbreakDetection::actions() const {
  static const VLMActionTable table =
      VLMActionTable::of<JailbreakDetection>({{"isJailbroken", &JailbreakDetection::isJailbroken}});
  return table;
}

void JailbreakDetection::isJailbroken(const VLMInvokedUrlCommand& command) {
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(
        VLMPluginResult::resultWithStatusMessageAsBool(VLMCommandStatus::OK, description(*this).elevatedRights),
        command.callbackId());
  }
}
