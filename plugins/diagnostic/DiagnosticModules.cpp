/*
 * Answers the page's questions about location, Wi-Fi, camera, photos, notifications, microphone,
 * contacts, calendar, reminders and motion, and asks the user for those permissions. Status and
 * capability questions are mostly read on the background runner, while requests may show a dialog
 * and reply from its completion. Location keeps state between calls: the id of one waiting
 * callback and the last status seen, which an observer of the permission store compares against.
 * Motion keeps a persistent marker that a request has been made. Deferred callbacks hold their
 * plugin weakly and send nothing once it is gone.
 */
#include "plugins/diagnostic/DiagnosticModules.h"

#include "platform/runtime/Bundle.h"
#include "platform/runtime/MainLoop.h"
#include "platform/services/DeviceCapabilities.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/PushNotifications.h"
#include "platform/ui/Application.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMViewController.h"

namespace svc = vlm::services;
using svc::AuthorizationStatus;

namespace {

// Gives a callback a handle of the plugin's own type that does not keep the plugin alive. The
// plugin must already be owned by a shared_ptr, so this cannot be used from a constructor.
template <class Plugin>
std::weak_ptr<Plugin> weakOf(Plugin& plugin) {
  return std::static_pointer_cast<Plugin>(plugin.shared_from_this());
}

// A capability read on the background runner and answered as a bool.
void answerCapability(DiagnosticBase& plugin, svc::DeviceServices* services, const VLMInvokedUrlCommand& command,
                      bool (svc::DeviceCapabilities::*read)(), std::function<void(DiagnosticBase&, bool)> log = {}) {
  // The services live as long as the platform, which outlives every plugin.
  auto* capabilities = services ? &services->capabilities() : nullptr;
  // This free function cannot reach the protected inBackground or services() of the base, so it
  // makes its own weak handle and takes the services from the caller.
  std::weak_ptr<DiagnosticBase> weak = std::static_pointer_cast<DiagnosticBase>(plugin.shared_from_this());
  if (auto delegate = plugin.commandDelegate())
    delegate->runInBackground([weak, capabilities, command, read, log] {
      auto self = weak.lock();
      if (!self) return;
      // The read parameter is a pointer to a member function, so one helper serves different
      // capabilities: with &DeviceCapabilities::wifiEnabled this line calls wifiEnabled(). A
      // device without services answers false, and the log callback, when given, sees that same
      // value before the page does.
      const bool value = capabilities && (capabilities->*read)();
      if (log) log(*self, value);
      self->sendPluginResultBool(value, command);
    });
}

}  // namespace

// ---- Location ----

const VLMActionTable& Diagnostic_Location::actions() const {
  // Built on the first call and shared by later ones; it must be static because a reference to it
  // is returned. The other modules do the same with their own tables.
  static const VLMActionTable table = VLMActionTable::of<Diagnostic_Location>({
      {"isLocationAvailable", &Diagnostic_Location::isLocationAvailable},
      {"isLocationEnabled", &Diagnostic_Location::isLocationEnabled},
      {"isLocationAuthorized", &Diagnostic_Location::isLocationAuthorized},
      {"getLocationAuthorizationStatus", &Diagnostic_Location::getLocationAuthorizationStatus},
      {"requestLocationAuthorization", &Diagnostic_Location::requestLocationAuthorization},
  });
  return table;
}

// Starts with no callback waiting and records the present status before the observer is added, so
// the first change reported later has something to be compared with.
void Diagnostic_Location::pluginInitialize() {
  locationRequestCallbackId_.reset();
  // The first report of the status is recorded without telling the page.
  currentLocationAuthorizationStatus_ = statusOf(DiagnosticKind::Location);
  auto weak = weakOf(*this);
  keepObserver(vlm::NotificationCenter::defaultCenter().addObserver(
      svc::VLMPermissionStatusDidChangeNotification, nullptr, [weak](const vlm::Notification& notification) {
        auto self = weak.lock();
        // The notification is posted for other permissions too, so it is filtered by name. An
        // entry without a name yields the empty string and is ignored.
        if (self && notification.info.value("name", std::string()) == "location") self->locationAuthorizationChanged();
      }));
}

namespace {
// Works on the page's strings rather than on the store's statuses. diagnosticStatus gives
// "authorized" for both Authorized and AuthorizedAlways, so these two comparisons cover the three
// granted states of location.
bool isAuthorizedStatus(const std::string& status) {
  return status == "authorized" || status == "authorized_when_in_use";
}
}  // namespace

// True only when location services are switched on and the application is authorized. With
// services on and the status "denied_always", for example, the page gets 0, although
// isLocationEnabled would answer 1.
void Diagnostic_Location::isLocationAvailable(const VLMInvokedUrlCommand& command) {
  auto* device = services();
  inBackground(command, [device, command](DiagnosticBase& self) {
    const bool enabled = device && device->capabilities().locationServicesEnabled();
    // statusOf is protected in the base, so it is reached through this class's own type. The same
    // cast appears in the other background jobs of these modules that read a status themselves.
    const bool authorized = isAuthorizedStatus(static_cast<Diagnostic_Location&>(self).statusOf(DiagnosticKind::Location));
    self.sendPluginResultBool(enabled && authorized, command);
  });
}

void Diagnostic_Location::isLocationEnabled(const VLMInvokedUrlCommand& command) {
  answerCapability(*this, services(), command, &svc::DeviceCapabilities::locationServicesEnabled);
}

void Diagnostic_Location::isLocationAuthorized(const VLMInvokedUrlCommand& command) {
  inBackground(command, [command](DiagnosticBase& self) {
    self.sendPluginResultBool(
        isAuthorizedStatus(static_cast<Diagnostic_Location&>(self).statusOf(DiagnosticKind::Location)), command);
  });
}

void Diagnostic_Location::getLocationAuthorizationStatus(const VLMInvokedUrlCommand& command) {
  answerStatus(DiagnosticKind::Location, "Location", command);
}

void Diagnostic_Location::requestLocationAuthorization(const VLMInvokedUrlCommand& command) {
  // Only true or the number 1 asks for "always". Any other argument, such as false, 0 or the text
  // "1", asks for when-in-use.
  const bool always = command.argumentAtIndex(0).is_boolean() ? command.argumentAtIndex(0).get<bool>()
                                                              : command.argumentAtIndex(0) == Json(1);
  const char* key = always ? "NSLocationAlwaysUsageDescription" : "NSLocationWhenInUseUsageDescription";
  const Json usage = vlm::Bundle::mainBundle().objectForInfoDictionaryKey(key);
  // The usage text is looked up under the key that matches the kind of access asked for, so an
  // application that declares only the when-in-use text gets an error for an "always" request.
  // This is checked before the status, so the error comes even when the permission is already
  // decided.
  if (usage.is_null()) {
    handlePluginException(std::runtime_error(std::string("For iOS 8 and above, your app must have a value for ") + key +
                                             " in its Info.plist"),
                          command);
    return;
  }
  auto* device = services();
  const AuthorizationStatus current = permission(DiagnosticKind::Location);
  // A decided status answers at once: nothing would change it, so a waiting
  // callback would wait for ever. When-in-use may still be raised to always.
  const bool asks = current == AuthorizationStatus::NotDetermined ||
                    (always && current == AuthorizationStatus::AuthorizedWhenInUse);
  // The device test is needed besides asks: without services, permission() reports NotDetermined,
  // which alone would lead on to a dialog that cannot be shown. The page then gets
  // "not_determined".
  if (!device || !asks) {
    sendPluginResultString(statusOf(DiagnosticKind::Location), command);
    return;
  }
  logDebug(always ? "Requesting location authorization: always" : "Requesting location authorization: when in use");
  answerWaitingRequest(statusOf(DiagnosticKind::Location));  // an earlier request is answered first
  // There is room for one waiting id, so storing this one before the earlier request was answered
  // would lose the earlier callback.
  locationRequestCallbackId_ = command.callbackId();
  // Sends no value yet but keeps the page's callback open, so that answerWaitingRequest can later
  // deliver the status under the same id.
  auto waiting = VLMPluginResult::resultWithStatus(VLMCommandStatus::NoResult);
  waiting->setKeepCallbackAsBool(true);
  sendPluginResult(waiting, command);

  vlm::ui::Alert alert;
  alert.title = "Allow \u201c" + appName() + "\u201d to use your location?";
  alert.message = usage.is_string() ? usage.get<std::string>() : "";
  alert.buttons = {"Allow", "Don't Allow"};
  auto weak = weakOf(*this);
  // The button is the zero-based position in alert.buttons, so 0 is "Allow" and reordering the
  // labels would reverse the meaning of the answer. The services are fetched again through the
  // plugin because the dialog may be answered long after the request.
  alert.completion = [weak, always](std::size_t button, std::string) {
    auto self = weak.lock();
    auto* services = self ? self->services() : nullptr;
    if (!services) return;
    // Raising when-in-use to always, traced: button 0 gives AuthorizedAlways, the store changes,
    // and locationAuthorizationChanged sees "authorized_when_in_use" become "authorized" and
    // answers the page. The last call of this callback then finds no waiting id and does nothing.
    // With button 1 the store is left alone, and that last call is the one that answers, with
    // "authorized_when_in_use".
    const auto answer = button == 0 ? (always ? AuthorizationStatus::AuthorizedAlways : AuthorizationStatus::AuthorizedWhenInUse)
                                    : AuthorizationStatus::Denied;
    // Refusing to raise when-in-use to always keeps when-in-use.
    if (!(answer == AuthorizationStatus::Denied && self->permission(DiagnosticKind::Location) ==
                                                      AuthorizationStatus::AuthorizedWhenInUse))
      services->permissions().setStatus("location", answer);
    // The change was reported on this thread; an unchanged status still answers.
    self->answerWaitingRequest(self->statusOf(DiagnosticKind::Location));
  };
  if (auto controller = viewController()) controller->platform().presentAlert(std::move(alert));
}

// Delivers the status to the waiting callback once: the id is cleared afterwards, so a second call
// returns at the first line. That lets the observer and the dialog both call it without agreeing
// on who comes first. The id is cleared even when no delegate is left to send through.
void Diagnostic_Location::answerWaitingRequest(const std::string& status) {
  if (!locationRequestCallbackId_) return;
  auto delegate = commandDelegate();
  if (delegate)
    delegate->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, status),
                               *locationRequestCallbackId_);
  locationRequestCallbackId_.reset();
}

// Compares the page's strings, so a change between two statuses with the same string, such as
// Authorized and AuthorizedAlways, is not reported. The new status is stored before the early
// return, which keeps the next comparison right whether or not this one is announced.
void Diagnostic_Location::locationAuthorizationChanged() {
  const std::string status = statusOf(DiagnosticKind::Location);
  const auto previous = currentLocationAuthorizationStatus_;
  currentLocationAuthorizationStatus_ = status;
  if (!previous || *previous == status) return;
  logDebug("Location authorization status changed to: " + status);
  // A waiting request hears the status through its own callback before the page-wide state change
  // function is called. That function is called for every reported change, including those that no
  // request was waiting for.
  answerWaitingRequest(status);
  executeGlobalJavascript(std::string(kStateChangeFunction) + "(" + Json(status).dump() + ");");
}

// ---- Wi-Fi ----

const VLMActionTable& Diagnostic_Wifi::actions() const {
  static const VLMActionTable table = VLMActionTable::of<Diagnostic_Wifi>({
      {"isWifiAvailable", &Diagnostic_Wifi::isWifiAvailable},
      {"isWifiEnabled", &Diagnostic_Wifi::isWifiEnabled},
  });
  return table;
}

// "Available" means connected over Wi-Fi and "enabled" means switched on; they are separate
// capabilities and can differ. The log line is written only for a connection, so its absence from
// the log means either no connection or debug logging being off.
void Diagnostic_Wifi::isWifiAvailable(const VLMInvokedUrlCommand& command) {
  answerCapability(*this, services(), command, &svc::DeviceCapabilities::wifiConnected,
                   [](DiagnosticBase& self, bool on) {
                     if (on) self.logDebug("Wifi ON");
                   });
}

void Diagnostic_Wifi::isWifiEnabled(const VLMInvokedUrlCommand& command) {
  answerCapability(*this, services(), command, &svc::DeviceCapabilities::wifiEnabled);
}

// ---- Camera and the photo library ----

const VLMActionTable& Diagnostic_Camera::actions() const {
  static const VLMActionTable table = VLMActionTable::of<Diagnostic_Camera>({
      {"isCameraAvailable", &Diagnostic_Camera::isCameraAvailable},
      {"isCameraPresent", &Diagnostic_Camera::isCameraPresent},
      {"isCameraAuthorized", &Diagnostic_Camera::isCameraAuthorized},
      {"getCameraAuthorizationStatus", &Diagnostic_Camera::getCameraAuthorizationStatus},
      {"requestCameraAuthorization", &Diagnostic_Camera::requestCameraAuthorization},
      {"isCameraRollAuthorized", &Diagnostic_Camera::isCameraRollAuthorized},
      {"getCameraRollAuthorizationStatus", &Diagnostic_Camera::getCameraRollAuthorizationStatus},
      {"requestCameraRollAuthorization", &Diagnostic_Camera::requestCameraRollAuthorization},
  });
  return table;
}

namespace {
// Kept as a plain function because it is used in two ways: passed to answerCapability as its log
// callback, and called directly by isCameraAvailable.
void logCameraPresence(DiagnosticBase& self, bool present) {
  self.logDebug(present ? "Camera available" : "Camera unavailable");
}
}  // namespace

void Diagnostic_Camera::isCameraPresent(const VLMInvokedUrlCommand& command) {
  answerCapability(*this, services(), command, &svc::DeviceCapabilities::cameraPresent, logCameraPresence);
}

// Asks for both a camera and the permission to use it, but logs only the first. With a camera
// present and the permission denied, the log says "Camera available" and the page gets 0.
void Diagnostic_Camera::isCameraAvailable(const VLMInvokedUrlCommand& command) {
  auto* device = services();
  inBackground(command, [device, command](DiagnosticBase& self) {
    const bool present = device && device->capabilities().cameraPresent();
    logCameraPresence(self, present);
    const bool authorized =
        static_cast<Diagnostic_Camera&>(self).permission(DiagnosticKind::Camera) == AuthorizationStatus::Authorized;
    self.sendPluginResultBool(present && authorized, command);
  });
}

void Diagnostic_Camera::isCameraAuthorized(const VLMInvokedUrlCommand& command) {
  answerAuthorized(DiagnosticKind::Camera, command);
}

void Diagnostic_Camera::getCameraAuthorizationStatus(const VLMInvokedUrlCommand& command) {
  answerStatus(DiagnosticKind::Camera, "Camera", command);
}

// The null log text means that this request writes no outcome line to the log, unlike the
// microphone, contacts, calendar and reminders requests.
void Diagnostic_Camera::requestCameraAuthorization(const VLMInvokedUrlCommand& command) {
  answerRequest(DiagnosticKind::Camera, "the Camera", nullptr, command);
}

// The camera roll actions use the Photos kind, whose status permission() takes from the photo
// library, so a library restricted by the device is reported as not authorized.
void Diagnostic_Camera::isCameraRollAuthorized(const VLMInvokedUrlCommand& command) {
  answerAuthorized(DiagnosticKind::Photos, command);
}

void Diagnostic_Camera::getCameraRollAuthorizationStatus(const VLMInvokedUrlCommand& command) {
  answerStatus(DiagnosticKind::Photos, "Camera Roll", command);
}

// Does not use answerRequest because that replies with 1 or 0, while the page expects the status
// string here: "authorized" after a grant, "denied_always" after a refusal.
void Diagnostic_Camera::requestCameraRollAuthorization(const VLMInvokedUrlCommand& command) {
  auto weak = weakOf(*this);
  requestPermission(DiagnosticKind::Photos, "\u201c" + appName() + "\u201d Would Like to Access Your Photos",
                    [weak, command](AuthorizationStatus status) {
                      if (auto self = weak.lock())
                        self->sendPluginResultString(diagnosticStatus(DiagnosticKind::Photos, status), command);
                    });
}

// ---- Notifications ----

const VLMActionTable& Diagnostic_Notifications::actions() const {
  static const VLMActionTable table = VLMActionTable::of<Diagnostic_Notifications>({
      {"isRemoteNotificationsEnabled", &Diagnostic_Notifications::isRemoteNotificationsEnabled},
      {"getRemoteNotificationTypes", &Diagnostic_Notifications::getRemoteNotificationTypes},
      {"isRegisteredForRemoteNotifications", &Diagnostic_Notifications::isRegisteredForRemoteNotifications},
      {"getRemoteNotificationsAuthorizationStatus", &Diagnostic_Notifications::getRemoteNotificationsAuthorizationStatus},
      {"requestRemoteNotificationsAuthorization", &Diagnostic_Notifications::requestRemoteNotificationsAuthorization},
  });
  return table;
}

// Null, "" and "<null>" stand for all three kinds. A string is parsed as JSON without exceptions:
// "[\"alert\",\"badge\"]" sets the alert and badge bits, while the bare text "alert" is not valid
// JSON and gives 0. Unknown names are skipped and a repeated name sets the same bit again without
// effect.
unsigned Diagnostic_Notifications::authorizationOptions(const Json& types) {
  const Json names = isNull(types) ? Json::array({"alert", "sound", "badge"})
                     : types.is_string() ? Json::parse(types.get<std::string>(), nullptr, false)
                                         : types;
  unsigned options = 0;
  if (!names.is_array()) return options;
  for (const auto& name : names) {
    if (name == "alert") options |= svc::UNAuthorizationOptionAlert;
    if (name == "sound") options |= svc::UNAuthorizationOptionSound;
    if (name == "badge") options |= svc::UNAuthorizationOptionBadge;
  }
  return options;
}

// Hops twice: the permission is read on the background runner, then the registration on the main
// thread, and the page gets 1 only when both hold. The second hop carries the weak handle, because
// the self reference of the background job ends with that job.
void Diagnostic_Notifications::isRemoteNotificationsEnabled(const VLMInvokedUrlCommand& command) {
  auto weak = weakOf(*this);
  inBackground(command, [weak, command](DiagnosticBase& self) {
    const bool enabled = static_cast<Diagnostic_Notifications&>(self).permission(DiagnosticKind::Notifications) ==
                         AuthorizationStatus::Authorized;
    // Registration is the push service's state: read on the main thread.
    vlm::dispatchToMain([weak, command, enabled] {
      auto plugin = weak.lock();
      auto* device = plugin ? plugin->services() : nullptr;
      if (!plugin) return;
      plugin->sendPluginResultBool(enabled && device && device->pushNotifications().isRegisteredForRemoteNotifications(),
                                   command);
    });
  });
}

void Diagnostic_Notifications::getRemoteNotificationTypes(const VLMInvokedUrlCommand& command) {
  // The store keeps whether notifications are allowed, not their kinds: an
  // allowed application may show all three.
  inBackground(command, [command](DiagnosticBase& self) {
    const bool on = static_cast<Diagnostic_Notifications&>(self).permission(DiagnosticKind::Notifications) ==
                    AuthorizationStatus::Authorized;
    // The reply is JSON text inside a string result, with "1" or "0" as texts rather than numbers,
    // so the page has to parse it. An allowed application gets "1" for alert, badge and sound
    // alike.
    const char* value = on ? "1" : "0";
    self.sendPluginResultString(Json{{"alert", value}, {"badge", value}, {"sound", value}}.dump(2), command);
  });
}

void Diagnostic_Notifications::isRegisteredForRemoteNotifications(const VLMInvokedUrlCommand& command) {
  // Read directly, with no hop, since the push service's state belongs to the main thread; the
  // action therefore relies on being called there.
  auto* device = services();
  sendPluginResultBool(device && device->pushNotifications().isRegisteredForRemoteNotifications(), command);
}

void Diagnostic_Notifications::getRemoteNotificationsAuthorizationStatus(const VLMInvokedUrlCommand& command) {
  answerStatus(DiagnosticKind::Notifications, "Remote notifications", command);
}

// Sends the answer right after registration is started, without waiting for its outcome, so the
// text tells the page about the permission and not about the registration.
void Diagnostic_Notifications::registerThenAnswer(bool skipRegistration, const std::string& answer,
                                                  const VLMInvokedUrlCommand& command) {
  if (!skipRegistration)
    if (auto* device = services()) device->pushNotifications().registerForRemoteNotifications();
  sendPluginResultString(answer, command);
}

void Diagnostic_Notifications::requestRemoteNotificationsAuthorization(const VLMInvokedUrlCommand& command) {
  // The store keeps one decision for every kind of notification; the kinds
  // asked for are read as the phone reads them, and all granted together.
  [[maybe_unused]] const unsigned options = authorizationOptions(command.argumentAtIndex(0));
  const Json skip = command.argumentAtIndex(1);
  // True or a number other than 0 skips the registration. A string does not count, so "1" still
  // registers, and so does a null argument.
  const bool skipRegistration = skip.is_boolean() ? skip.get<bool>() : (skip.is_number() && skip != Json(0));
  // Each decided status replies and returns inside the switch; only NotDetermined goes on to the
  // dialog. A refusal already on record is an error at once, and the user is not asked again.
  switch (permission(DiagnosticKind::Notifications)) {
    case AuthorizationStatus::Authorized:
      logDebug("Remote notifications already authorized");
      // One answer: the page's callback hears the status once.
      return registerThenAnswer(skipRegistration, "already_authorized", command);
    case AuthorizationStatus::Denied:
      return sendPluginError("Remote notifications authorization is denied", command);
    case AuthorizationStatus::NotDetermined:
      break;
    // The strings for the when-in-use and always grades are reserved for location, so for
    // notifications these three cases send "unknown".
    case AuthorizationStatus::Provisional:
    case AuthorizationStatus::AuthorizedWhenInUse:
    case AuthorizationStatus::AuthorizedAlways:
      // A status with no request outcome still answers, with its string.
      return sendPluginResultString(statusOf(DiagnosticKind::Notifications), command);
  }
  auto weak = weakOf(*this);
  auto* device = services();
  // Reached when there are no services, because permission() then reports NotDetermined. The page
  // hears the same error as after a refusal.
  if (!device) return sendPluginError("Remote notifications authorization was denied", command);
  // The question needs only the window it is shown over, so it holds the controller weakly instead
  // of the plugin. If the window is gone by the time of asking, it answers false and the request
  // ends as a refusal.
  std::weak_ptr<VLMViewController> controller = viewController();
  device->permissions().request(
      "notifications",
      [controller](std::function<void(bool)> answer) {
        auto shown = controller.lock();
        if (!shown) return answer(false);
        vlm::ui::Alert alert;
        alert.title = "\u201c" + appName() + "\u201d Would Like to Send You Notifications";
        alert.message = "Notifications may include alerts, sounds and icon badges.";
        alert.buttons = {"Allow", "Don't Allow"};
        // Position 0 is "Allow", so the order of the labels above decides what counts as a grant.
        alert.completion = [answer = std::move(answer)](std::size_t button, std::string) { answer(button == 0); };
        shown->platform().presentAlert(std::move(alert));
      },
      [weak, command, skipRegistration](AuthorizationStatus status) {
        auto self = weak.lock();
        if (!self) return;
        // Registration starts only after a grant; every other outcome goes to the page's error
        // callback instead of coming back as a status string.
        if (status != AuthorizationStatus::Authorized)
          return self->sendPluginError("Remote notifications authorization was denied", command);
        self->logDebug("Remote notifications authorization granted");
        self->registerThenAnswer(skipRegistration, "authorized", command);
      });
}

// ---- Microphone, contacts, calendar, reminders ----

const VLMActionTable& Diagnostic_Microphone::actions() const {
  static const VLMActionTable table = VLMActionTable::of<Diagnostic_Microphone>({
      {"isMicrophoneAuthorized", &Diagnostic_Microphone::isMicrophoneAuthorized},
      {"getMicrophoneAuthorizationStatus", &Diagnostic_Microphone::getMicrophoneAuthorizationStatus},
      {"requestMicrophoneAuthorization", &Diagnostic_Microphone::requestMicrophoneAuthorization},
  });
  return table;
}
void Diagnostic_Microphone::isMicrophoneAuthorized(const VLMInvokedUrlCommand& command) {
  answerAuthorized(DiagnosticKind::Microphone, command);
}
void Diagnostic_Microphone::getMicrophoneAuthorizationStatus(const VLMInvokedUrlCommand& command) {
  answerStatus(DiagnosticKind::Microphone, "Microphone", command);
}
// The log text is completed by answerRequest, giving "Has access to microphone: 1" after a grant
// and ending in 0 after a refusal.
void Diagnostic_Microphone::requestMicrophoneAuthorization(const VLMInvokedUrlCommand& command) {
  answerRequest(DiagnosticKind::Microphone, "the Microphone", "Has access to microphone", command);
}

const VLMActionTable& Diagnostic_Contacts::actions() const {
  static const VLMActionTable table = VLMActionTable::of<Diagnostic_Contacts>({
      {"getAddressBookAuthorizationStatus", &Diagnostic_Contacts::getAddressBookAuthorizationStatus},
      {"isAddressBookAuthorized", &Diagnostic_Contacts::isAddressBookAuthorized},
      {"requestAddressBookAuthorization", &Diagnostic_Contacts::requestAddressBookAuthorization},
  });
  return table;
}
void Diagnostic_Contacts::getAddressBookAuthorizationStatus(const VLMInvokedUrlCommand& command) {
  answerStatus(DiagnosticKind::Contacts, "Address book", command);
}
void Diagnostic_Contacts::isAddressBookAuthorized(const VLMInvokedUrlCommand& command) {
  answerAuthorized(DiagnosticKind::Contacts, command);
}
// "Your Contacts" is placed at the end of the dialog's sentence, "Would Like to Access Your
// Contacts", so it must be worded to fit there; the second text is only for the log.
void Diagnostic_Contacts::requestAddressBookAuthorization(const VLMInvokedUrlCommand& command) {
  answerRequest(DiagnosticKind::Contacts, "Your Contacts", "Access request to address book", command);
}

const VLMActionTable& Diagnostic_Calendar::actions() const {
  static const VLMActionTable table = VLMActionTable::of<Diagnostic_Calendar>({
      {"getCalendarAuthorizationStatus", &Diagnostic_Calendar::getCalendarAuthorizationStatus},
      {"isCalendarAuthorized", &Diagnostic_Calendar::isCalendarAuthorized},
      {"requestCalendarAuthorization", &Diagnostic_Calendar::requestCalendarAuthorization},
  });
  return table;
}
// "Calendar event" only labels the log line, as in "Calendar event authorization status is:
// authorized"; the page gets the status string alone.
void Diagnostic_Calendar::getCalendarAuthorizationStatus(const VLMInvokedUrlCommand& command) {
  answerStatus(DiagnosticKind::Calendar, "Calendar event", command);
}
void Diagnostic_Calendar::isCalendarAuthorized(const VLMInvokedUrlCommand& command) {
  answerAuthorized(DiagnosticKind::Calendar, command);
}
void Diagnostic_Calendar::requestCalendarAuthorization(const VLMInvokedUrlCommand& command) {
  answerRequest(DiagnosticKind::Calendar, "Your Calendar", "Access request to calendar events", command);
}

const VLMActionTable& Diagnostic_Reminders::actions() const {
  static const VLMActionTable table = VLMActionTable::of<Diagnostic_Reminders>({
      {"getRemindersAuthorizationStatus", &Diagnostic_Reminders::getRemindersAuthorizationStatus},
      {"isRemindersAuthorized", &Diagnostic_Reminders::isRemindersAuthorized},
      {"requestRemindersAuthorization", &Diagnostic_Reminders::requestRemindersAuthorization},
  });
  return table;
}
void Diagnostic_Reminders::getRemindersAuthorizationStatus(const VLMInvokedUrlCommand& command) {
  answerStatus(DiagnosticKind::Reminders, "Reminders", command);
}
void Diagnostic_Reminders::isRemindersAuthorized(const VLMInvokedUrlCommand& command) {
  answerAuthorized(DiagnosticKind::Reminders, command);
}
void Diagnostic_Reminders::requestRemindersAuthorization(const VLMInvokedUrlCommand& command) {
  answerRequest(DiagnosticKind::Reminders, "Your Reminders", "Access request to reminders", command);
}

// ---- Motion ----

const VLMActionTable& Diagnostic_Motion::actions() const {
  static const VLMActionTable table = VLMActionTable::of<Diagnostic_Motion>({
      {"isMotionAvailable", &Diagnostic_Motion::isMotionAvailable},
      {"isMotionRequestOutcomeAvailable", &Diagnostic_Motion::isMotionRequestOutcomeAvailable},
      {"getMotionAuthorizationStatus", &Diagnostic_Motion::getMotionAuthorizationStatus},
      {"requestMotionAuthorization", &Diagnostic_Motion::requestMotionAuthorization},
  });
  return table;
}

void Diagnostic_Motion::isMotionAvailable(const VLMInvokedUrlCommand& command) {
  answerCapability(*this, services(), command, &svc::DeviceCapabilities::motionActivityAvailable);
}

// Answers from the same capability as isMotionAvailable, so the two actions agree on a given
// device.
void Diagnostic_Motion::isMotionRequestOutcomeAvailable(const VLMInvokedUrlCommand& command) {
  answerCapability(*this, services(), command, &svc::DeviceCapabilities::motionActivityAvailable);
}

// Any stored value under the setting blocks a second request, also after a restart, because it is
// kept in the user defaults. The marker is written only when an answer arrives, so a call that
// ended in "not_available" does not use up the one request.
void Diagnostic_Motion::requestMotionAuthorization(const VLMInvokedUrlCommand& command) {
  if (!getSetting(kRequestedSetting).is_null())
    return sendPluginError(
        "requestMotionAuthorization() has already been called and can only be called once after app installation",
        command);
  queryMotionStatus(command, true);
}

// Until a request has been answered the page gets "not_requested", and neither the device nor the
// permission is looked at. Afterwards the status is read without asking the user.
void Diagnostic_Motion::getMotionAuthorizationStatus(const VLMInvokedUrlCommand& command) {
  if (getSetting(kRequestedSetting).is_null()) return sendPluginResultString("not_requested", command);
  queryMotionStatus(command, false);
}

// Shared by both motion actions: ask decides whether the user may be shown a dialog or the
// recorded permission is only read. A device without motion activity, or without services, answers
// "not_available" and leaves the marker unset.
void Diagnostic_Motion::queryMotionStatus(const VLMInvokedUrlCommand& command, bool ask) {
  auto* device = services();
  if (!device || !device->capabilities().motionActivityAvailable())
    return sendPluginResultString("not_available", command);
  auto weak = weakOf(*this);
  auto answer = [weak, command](AuthorizationStatus status) {
    auto self = weak.lock();
    if (!self) return;
    // The marker is stored before the page hears the result, so a page that calls again from its
    // callback already finds the request recorded. When the status is only being read the marker
    // is there already, and writing it again changes nothing.
    setSetting(kRequestedSetting, true);
    const std::string text = diagnosticStatus(DiagnosticKind::Motion, status);
    self->logDebug("Motion tracking authorization status is " + text);
    self->sendPluginResultString(text, command);
  };
  if (!ask) return answer(permission(DiagnosticKind::Motion));
  requestPermission(DiagnosticKind::Motion,
                    "\u201c" + appName() + "\u201d Would Like to Access Your Motion & Fitness Activity",
                    std::move(answer));
}
