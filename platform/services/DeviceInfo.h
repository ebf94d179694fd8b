#pragma once
// Facts about the device the shell runs on: what the phone reports as its
// model and system. The desktop backend reads the firmware's DMI table and
// os-release; the simulated device answers fixed values a scenario may set.
#include <string>

namespace vlm::services {

struct DeviceDescription {
  std::string model;          // "ThinkPad X1 Carbon Gen 9"; the host name when the firmware names none
  std::string manufacturer;   // "LENOVO"
  std::string systemName;     // "Debian GNU/Linux"
  std::string systemVersion;  // "12"
  std::string hostName;
  std::string platform = "Linux";  // what the page is told it runs on
  bool isVirtual = false;          // a simulated device rather than a machine
  // The application runs with more rights than a user application should
  // have: as root, or with a system folder writable.
  bool elevatedRights = false;
};

class DeviceInfo {
 public:
  virtual ~DeviceInfo() = default;
  // Thread-safe; the facts do not change while the process runs.
  virtual DeviceDescription description() const = 0;
};

}  // namespace vlm::services
