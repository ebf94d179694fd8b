#pragma once
// The desktop's device facts: the firmware's DMI table (/sys/class/dmi/id),
// os-release and the host name, read once.
#include "platform/services/DeviceInfo.h"

namespace vlm::linux_backend {

class LinuxDeviceInfo : public vlm::services::DeviceInfo {
 public:
  LinuxDeviceInfo();
  vlm::services::DeviceDescription description() const override { return description_; }

  // NAME and VERSION_ID of an os-release text (quotes removed).
  static void readOsRelease(const std::string& text, vlm::services::DeviceDescription& into);

 private:
  vlm::services::DeviceDescription description_;
};

}  // namespace vlm::linux_backend
