/*
 * Answers two questions from the page: what the device is, and whether the application runs with
 * elevated rights. Both plugins read the description anew from the platform services, through one
 * shared helper, for each call. The installation identifier comes from the user defaults instead,
 * where it is made on first use.
 */
#include "plugins/device/VLMDevice.h"

#include "platform/runtime/UUID.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/Version.h"
#include "platform/services/DeviceInfo.h"
#include "platform/services/DeviceServices.h"
#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPluginResult.h"
#include "shell/VLMViewController.h"

namespace {

// Without a controller or services this gives a default-constructed description, so the page still
// gets an answer with every key in it.
vlm::services::DeviceDescription description(const VLMPlugin& plugin) {
  auto controller = plugin.viewController();
  auto* services = controller ? controller->platform().services() : nullptr;
  return services ? services->deviceInfo().description() : vlm::services::DeviceDescription{};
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
  // The type is checked first, because reading another JSON type as a string would throw. A
  // missing, non-text or empty entry is replaced by a new identifier.
  if (stored.is_string() && !stored.get<std::string>().empty()) return stored.get<std::string>();
  const std::string made = vlm::randomUUID();
  defaults.setObject("VLMUUID", made);
  // Synchronized before the identifier is handed out, so that the next start finds the same one
  // and does not make another.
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
    // Sends only the one flag from the description; when no services are present it is that
    // field's default.
    delegate->sendPluginResult(
        VLMPluginResult::resultWithStatusMessageAsBool(VLMCommandStatus::OK, description(*this).elevatedRights),
        command.callbackId());
  }
}
