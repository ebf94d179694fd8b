/*
 * Declares the page-callable side of the diagnostics as handlers that take a command and return
 * nothing, so a result travels back as a plugin result tied to the command's callback id. Each
 * class lists its handlers in the table returned by actions(), and a handler left out of that
 * table is not reachable through it. The classes are independent of one another and share only
 * what DiagnosticBase gives them. Location alone declares data members, because its request can be
 * answered by a later status change instead of by the call that made it.
 */
#pragma once
// The diagnostics modules, one plugin per area, each answering through the
// helpers of DiagnosticBase: Location, Wi-Fi, Camera (and the photo
// library), Notifications, Microphone, Contacts, Calendar, Reminders, Motion.
#include <optional>
#include <string>

#include "plugins/diagnostic/Diagnostic.h"

// A request and its answer can be separate events here: the request leaves its callback id behind,
// and locationAuthorizationChanged later supplies the status that answers it.
class Diagnostic_Location : public VLMNamedPlugin<Diagnostic_Location, DiagnosticBase> {
 public:
  static constexpr const char* kClassName = "Diagnostic_Location";
  // The page's receiver of status changes; the status is a JSON string argument.
  static constexpr const char* kStateChangeFunction = "velum.plugins.diagnostic.location._onLocationStateChange";
  // Returned by reference, so the table has to outlive the call; a function-local static meets
  // that, a plain local would dangle.
  const VLMActionTable& actions() const override;
  // Only this module overrides the start-up hook; the others in this header keep the inherited
  // one.
  void pluginInitialize() override;

  void isLocationAvailable(const VLMInvokedUrlCommand& command);
  void isLocationEnabled(const VLMInvokedUrlCommand& command);
  void isLocationAuthorized(const VLMInvokedUrlCommand& command);
  void getLocationAuthorizationStatus(const VLMInvokedUrlCommand& command);
  void requestLocationAuthorization(const VLMInvokedUrlCommand& command);

  // The permission store's location status changed (main thread).
  void locationAuthorizationChanged();

 private:
  // Takes only the status, since the callback to answer comes from locationRequestCallbackId_.
  void answerWaitingRequest(const std::string& status);

  // Empty when no request is waiting. There is room for one id, so storing a second overwrites the
  // first.
  std::optional<std::string> locationRequestCallbackId_;
  // Empty until a status is recorded, which keeps "not known yet" distinct from every status text.
  std::optional<std::string> currentLocationAuthorizationStatus_;
};

class Diagnostic_Wifi : public VLMNamedPlugin<Diagnostic_Wifi, DiagnosticBase> {
 public:
  static constexpr const char* kClassName = "Diagnostic_Wifi";
  const VLMActionTable& actions() const override;
  void isWifiAvailable(const VLMInvokedUrlCommand& command);
  void isWifiEnabled(const VLMInvokedUrlCommand& command);
};

// Covers two separate permissions, camera and camera roll, each with its own check, status and
// request. A status for one must not be used to answer for the other.
class Diagnostic_Camera : public VLMNamedPlugin<Diagnostic_Camera, DiagnosticBase> {
 public:
  static constexpr const char* kClassName = "Diagnostic_Camera";
  const VLMActionTable& actions() const override;
  void isCameraAvailable(const VLMInvokedUrlCommand& command);
  void isCameraPresent(const VLMInvokedUrlCommand& command);
  void isCameraAuthorized(const VLMInvokedUrlCommand& command);
  void getCameraAuthorizationStatus(const VLMInvokedUrlCommand& command);
  void requestCameraAuthorization(const VLMInvokedUrlCommand& command);
  void isCameraRollAuthorized(const VLMInvokedUrlCommand& command);
  void getCameraRollAuthorizationStatus(const VLMInvokedUrlCommand& command);
  void requestCameraRollAuthorization(const VLMInvokedUrlCommand& command);
};

// Permission to notify and registration for remote notifications are separate states with separate
// queries. The requested types combine as bits: "alert" with "badge" gives 4 + 1 = 5, and a
// null-like argument gives 4 + 2 + 1 = 7.
class Diagnostic_Notifications : public VLMNamedPlugin<Diagnostic_Notifications, DiagnosticBase> {
 public:
  static constexpr const char* kClassName = "Diagnostic_Notifications";
  const VLMActionTable& actions() const override;
  void isRemoteNotificationsEnabled(const VLMInvokedUrlCommand& command);
  void getRemoteNotificationTypes(const VLMInvokedUrlCommand& command);
  void isRegisteredForRemoteNotifications(const VLMInvokedUrlCommand& command);
  void getRemoteNotificationsAuthorizationStatus(const VLMInvokedUrlCommand& command);
  void requestRemoteNotificationsAuthorization(const VLMInvokedUrlCommand& command);

  // The option bits of a JSON text of type names ("alert" 4, "sound" 2,
  // "badge" 1); all three when the argument is null-like.
  static unsigned authorizationOptions(const Json& types);

 private:
  // The caller settles the answer text beforehand, so registration does not choose it. Both answer
  // and command are references: work that finishes after this returns needs its own copies.
  void registerThenAnswer(bool skipRegistration, const std::string& answer, const VLMInvokedUrlCommand& command);
};

class Diagnostic_Microphone : public VLMNamedPlugin<Diagnostic_Microphone, DiagnosticBase> {
 public:
  static constexpr const char* kClassName = "Diagnostic_Microphone";
  const VLMActionTable& actions() const override;
  void isMicrophoneAuthorized(const VLMInvokedUrlCommand& command);
  void getMicrophoneAuthorizationStatus(const VLMInvokedUrlCommand& command);
  void requestMicrophoneAuthorization(const VLMInvokedUrlCommand& command);
};

// The handlers say AddressBook where the class says Contacts, so search for both when tracing a
// call.
class Diagnostic_Contacts : public VLMNamedPlugin<Diagnostic_Contacts, DiagnosticBase> {
 public:
  static constexpr const char* kClassName = "Diagnostic_Contacts";
  const VLMActionTable& actions() const override;
  void getAddressBookAuthorizationStatus(const VLMInvokedUrlCommand& command);
  void isAddressBookAuthorized(const VLMInvokedUrlCommand& command);
  void requestAddressBookAuthorization(const VLMInvokedUrlCommand& command);
};

class Diagnostic_Calendar : public VLMNamedPlugin<Diagnostic_Calendar, DiagnosticBase> {
 public:
  static constexpr const char* kClassName = "Diagnostic_Calendar";
  const VLMActionTable& actions() const override;
  void getCalendarAuthorizationStatus(const VLMInvokedUrlCommand& command);
  void isCalendarAuthorized(const VLMInvokedUrlCommand& command);
  void requestCalendarAuthorization(const VLMInvokedUrlCommand& command);
};

// Kept apart from Diagnostic_Calendar, with its own status and request, although the handlers have
// the same shape.
class Diagnostic_Reminders : public VLMNamedPlugin<Diagnostic_Reminders, DiagnosticBase> {
 public:
  static constexpr const char* kClassName = "Diagnostic_Reminders";
  const VLMActionTable& actions() const override;
  void getRemindersAuthorizationStatus(const VLMInvokedUrlCommand& command);
  void isRemindersAuthorized(const VLMInvokedUrlCommand& command);
  void requestRemindersAuthorization(const VLMInvokedUrlCommand& command);
};

// Reading the status and requesting it can share queryMotionStatus, whose ask flag decides whether
// an undecided status may lead to a prompt.
class Diagnostic_Motion : public VLMNamedPlugin<Diagnostic_Motion, DiagnosticBase> {
 public:
  static constexpr const char* kClassName = "Diagnostic_Motion";
  // Names a setting, so changing this text would leave a value stored under the old name unfound.
  static constexpr const char* kRequestedSetting = "motion_permission_requested";
  const VLMActionTable& actions() const override;
  void isMotionAvailable(const VLMInvokedUrlCommand& command);
  void isMotionRequestOutcomeAvailable(const VLMInvokedUrlCommand& command);
  void getMotionAuthorizationStatus(const VLMInvokedUrlCommand& command);
  void requestMotionAuthorization(const VLMInvokedUrlCommand& command);

 private:
  // Asks (once, when undecided and `ask`) and answers the motion status.
  void queryMotionStatus(const VLMInvokedUrlCommand& command, bool ask);
};
