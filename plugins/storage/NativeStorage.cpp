/*
 * Stores and reads the page's values in a key-value store, which is the standard one until the
 * page names a suite. Each action reads its arguments first and then hands its work to
 * inBackground, which runs it off the calling thread and sends the result it returns. The work
 * picks the current store through getUserDefault, and writes are reported as done only after
 * synchronize succeeds. The suite's name and store are shared between threads, so both are guarded
 * by suiteMutex_.
 */
#include "plugins/storage/NativeStorage.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/runtime/StringTruth.h"
#include "platform/runtime/UserDefaults.h"
#include "shell/VLMCommandDelegate.h"
#include "shell/VLMPluginResult.h"

namespace {

// Sent by the typed actions and by remove; setItem and getItem send one of the numeric codes below
// instead.
constexpr const char* kReferenceNull = "Reference was null";

// Item action error codes.
constexpr int kWriteFailed = 1;
constexpr int kNothingStored = 2;
// Covers a key that is not text and, in setItem, a null value as well.
constexpr int kMissingArgument = 3;

VLMPluginResult::Ptr error(const std::string& text) {
  return VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::Error, text);
}

// The code travels as a number, so the page can compare it without reading a text.
VLMPluginResult::Ptr errorCode(int code) {
  return VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus::Error, code);
}

// Gives nullopt for a key that is absent or not text. An empty text still counts as a key here;
// initWithSuiteName tests for that itself.
std::optional<std::string> keyArgument(const VLMInvokedUrlCommand& command) {
  const Json key = command.argumentAtIndex(0, nullptr, VLMArgumentClass::String);
  if (!key.is_string()) return std::nullopt;
  return key.get<std::string>();
}

// The typed readings of a stored value, as the defaults store gives them.
bool boolValue(const Json& value) { return vlm::platformBoolValue(value); }


// Reads any value as a number: true gives 1, "2.5kg" gives 2.5 because strtod stops at the first
// character that does not fit, and "abc", null or a list gives 0.
double doubleValue(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return std::strtod(value.get_ref<const std::string&>().c_str(), nullptr);
  return 0;
}

// Strings as they are, numbers as their text; anything else is no string.
std::optional<std::string> stringValue(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Whole floats lose their fraction, so 3.0 reads "3" while 2.5 goes on to dump(). The finite
    // test and the 1e15 bound come first because casting a float that long long cannot hold is
    // undefined; below the bound, whole doubles are also exact.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
    return value.dump();
  }
  // Reached by null, booleans, lists and objects.
  return std::nullopt;
}

}  // namespace

const VLMActionTable& NativeStorage::actions() const {
  static const VLMActionTable table = VLMActionTable::of<NativeStorage>({
      {"initWithSuiteName", &NativeStorage::initWithSuiteName},
      {"putBoolean", &NativeStorage::putBoolean},
      {"getBoolean", &NativeStorage::getBoolean},
      {"putInt", &NativeStorage::putInt},
      {"getInt", &NativeStorage::getInt},
      {"putDouble", &NativeStorage::putDouble},
      {"getDouble", &NativeStorage::getDouble},
      {"putString", &NativeStorage::putString},
      {"getString", &NativeStorage::getString},
      {"setItem", &NativeStorage::setItem},
      {"getItem", &NativeStorage::getItem},
      {"remove", &NativeStorage::remove},
      {"clear", &NativeStorage::clear},
      {"keys", &NativeStorage::keys},
  });
  return table;
}

// The lock covers only the choice of the store, not its use: the reference is used after the mutex
// is released. Work that already holds one keeps its store even if the suite changes meanwhile.
vlm::UserDefaults& NativeStorage::getUserDefault() const {
  std::lock_guard lock(suiteMutex_);
  return appGroupUserDefaults_ ? *appGroupUserDefaults_ : vlm::UserDefaults::standardUserDefaults();
}

// Returns a copy made under the lock, so the caller can keep it while another thread changes the
// suite.
std::optional<std::string> NativeStorage::suiteName() const {
  std::lock_guard lock(suiteMutex_);
  return suiteName_;
}

// Runs work in the background and sends the result it returns to the command's callback. Work must
// return a result on every path, as that is the page's only answer. It gets the plugin as a
// parameter, so the lambdas need not capture this.
void NativeStorage::inBackground(const VLMInvokedUrlCommand& command,
                                 std::function<VLMPluginResult::Ptr(NativeStorage&)> work) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  std::weak_ptr<NativeStorage> weak = std::static_pointer_cast<NativeStorage>(shared_from_this());
  // The callback id is copied because the command itself may not last until the work runs.
  delegate->runInBackground([weak, work = std::move(work), callbackId = command.callbackId()] {
    // The strong pointer keeps the plugin alive while the work uses it; if the plugin is already
    // gone, neither work nor answer happens.
    auto self = weak.lock();
    if (!self) return;
    auto result = work(*self);
    if (auto delegate = self->commandDelegate()) delegate->sendPluginResult(result, callbackId);
  });
}

void NativeStorage::initWithSuiteName(const VLMInvokedUrlCommand& command) {
  const auto name = keyArgument(command);
  inBackground(command, [name](NativeStorage& self) {
    // An empty name is refused like a missing one, and the current store stays in use.
    if (!name || name->empty()) return error("Reference or SuiteName was null");
    // Suites live beside the standard store under a prefix of their own, so
    // no suite name can reach the standard store's file.
    auto& suite = vlm::UserDefaults::suite("suite-" + *name);
    {
      // Name and store change under one lock, the same one getUserDefault and suiteName take.
      // Opening the suite happens before it, so readers are not held up by that.
      std::lock_guard lock(self.suiteMutex_);
      self.suiteName_ = *name;
      self.appGroupUserDefaults_ = &suite;
    }
    return VLMPluginResult::resultWithStatus(VLMCommandStatus::NoResult);
  });
}

void NativeStorage::putBoolean(const VLMInvokedUrlCommand& command) {
  const auto key = keyArgument(command);
  // The argument is converted before the work is queued, and the converted value is what gets
  // stored and sent back, not the page's original. putInt and putDouble do the same.
  const bool value = boolValue(command.argumentAtIndex(1));
  inBackground(command, [key, value](NativeStorage& self) {
    if (!key) return error(kReferenceNull);
    auto& store = self.getUserDefault();
    store.setObject(*key, value);
    // setObject alone is not reported as success: the page hears OK only when synchronize returns
    // true.
    if (!store.synchronize()) return error("Write has failed");
    return VLMPluginResult::resultWithStatusMessageAsBool(VLMCommandStatus::OK, value);
  });
}

void NativeStorage::getBoolean(const VLMInvokedUrlCommand& command) {
  const auto key = keyArgument(command);
  inBackground(command, [key](NativeStorage& self) {
    if (!key) return error(kReferenceNull);
    // The conversion is applied on reading too, so a value written by another action, such as
    // putString, can still be read as a boolean.
    return VLMPluginResult::resultWithStatusMessageAsBool(VLMCommandStatus::OK,
                                                          boolValue(self.getUserDefault().objectForKey(*key)));
  });
}

void NativeStorage::putInt(const VLMInvokedUrlCommand& command) {
  const auto key = keyArgument(command);
  // Held as 64 bits, so values beyond the range of a 32-bit int are kept.
  const std::int64_t value = vlm::platformIntegerValue(command.argumentAtIndex(1));
  inBackground(command, [key, value](NativeStorage& self) {
    if (!key) return error(kReferenceNull);
    auto& store = self.getUserDefault();
    store.setObject(*key, value);
    if (!store.synchronize()) return error("Write has failed");
    return VLMPluginResult::resultWithStatusMessageAsNSInteger(VLMCommandStatus::OK, value);
  });
}

void NativeStorage::getInt(const VLMInvokedUrlCommand& command) {
  const auto key = keyArgument(command);
  inBackground(command, [key](NativeStorage& self) {
    if (!key) return error(kReferenceNull);
    // The stored value is converted again here, as it need not have been written by putInt.
    return VLMPluginResult::resultWithStatusMessageAsNSInteger(VLMCommandStatus::OK,
                                                               vlm::platformIntegerValue(self.getUserDefault().objectForKey(*key)));
  });
}

void NativeStorage::putDouble(const VLMInvokedUrlCommand& command) {
  const auto key = keyArgument(command);
  // The text "1.5" is stored as the number 1.5, and text that is no number as 0.
  const double value = doubleValue(command.argumentAtIndex(1));
  inBackground(command, [key, value](NativeStorage& self) {
    if (!key) return error(kReferenceNull);
    auto& store = self.getUserDefault();
    store.setObject(*key, value);
    if (!store.synchronize()) return error("Write has failed");
    return VLMPluginResult::resultWithStatusMessageAsDouble(VLMCommandStatus::OK, value);
  });
}

void NativeStorage::getDouble(const VLMInvokedUrlCommand& command) {
  const auto key = keyArgument(command);
  inBackground(command, [key](NativeStorage& self) {
    if (!key) return error(kReferenceNull);
    // A stored value that is no number, boolean or text reads as 0, which the page cannot tell
    // from a stored 0.
    return VLMPluginResult::resultWithStatusMessageAsDouble(VLMCommandStatus::OK,
                                                            doubleValue(self.getUserDefault().objectForKey(*key)));
  });
}

void NativeStorage::putString(const VLMInvokedUrlCommand& command) {
  const auto key = keyArgument(command);
  const Json value = command.argumentAtIndex(1);
  inBackground(command, [key, value](NativeStorage& self) {
    // A missing value would otherwise remove the key: refuse it like a missing key.
    if (!key || value.is_null()) return error(kReferenceNull);
    auto& store = self.getUserDefault();
    // The value keeps its JSON type: the number 5 is stored and sent back as a number, and becomes
    // the text "5" only when getString reads it.
    store.setObject(*key, value);
    if (!store.synchronize()) return error("Write has failed");
    return std::make_shared<VLMPluginResult>(VLMCommandStatus::OK, value);
  });
}

void NativeStorage::getString(const VLMInvokedUrlCommand& command) {
  const auto key = keyArgument(command);
  inBackground(command, [key](NativeStorage& self) {
    if (!key) return error(kReferenceNull);
    const auto text = stringValue(self.getUserDefault().objectForKey(*key));
    // With nothing to show as text, the answer is still OK but carries no message; getItem reports
    // an error code in that case.
    if (!text) return VLMPluginResult::resultWithStatus(VLMCommandStatus::OK);
    return VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, *text);
  });
}

void NativeStorage::setItem(const VLMInvokedUrlCommand& command) {
  const auto key = keyArgument(command);
  const Json value = command.argumentAtIndex(1);
  inBackground(command, [key, value](NativeStorage& self) {
    // Null is refused before the store is touched, so setItem cannot be used to remove a key.
    if (!key || value.is_null()) return errorCode(kMissingArgument);
    auto& store = self.getUserDefault();
    store.setObject(*key, value);
    if (!store.synchronize()) return errorCode(kWriteFailed);
    const auto text = stringValue(value);
    // The answer is text whatever was stored: 3.0 comes back as "3", and {"a":1} has no plain
    // text, so its JSON is sent.
    return VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, text ? *text : value.dump());
  });
}

void NativeStorage::getItem(const VLMInvokedUrlCommand& command) {
  const auto key = keyArgument(command);
  inBackground(command, [key](NativeStorage& self) {
    if (!key) return errorCode(kMissingArgument);
    const auto text = stringValue(self.getUserDefault().objectForKey(*key));
    // This code means that no text could be read under the key, while code 3 above means that the
    // key itself was unusable.
    if (!text) return errorCode(kNothingStored);
    return VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus::OK, *text);
  });
}

void NativeStorage::remove(const VLMInvokedUrlCommand& command) {
  const auto key = keyArgument(command);
  inBackground(command, [key](NativeStorage& self) {
    if (!key) return error(kReferenceNull);
    auto& store = self.getUserDefault();
    store.removeObjectForKey(*key);
    // As with writes, the removal counts as done only when synchronize succeeds.
    if (!store.synchronize()) return error("Remove has failed");
    return VLMPluginResult::resultWithStatus(VLMCommandStatus::OK);
  });
}

void NativeStorage::clear(const VLMInvokedUrlCommand& command) {
  inBackground(command, [](NativeStorage& self) {
    auto& store = self.getUserDefault();
    // Empties only the store in use at this moment: with a suite chosen, the standard store keeps
    // its entries.
    store.removeAll();
    if (!store.synchronize()) return error("Clear has failed");
    return VLMPluginResult::resultWithStatus(VLMCommandStatus::OK);
  });
}

void NativeStorage::keys(const VLMInvokedUrlCommand& command) {
  inBackground(command, [](NativeStorage& self) {
    Json keys = Json::array();
    // Lists the current store's keys alone; a store without entries gives an empty list, not an
    // error.
    for (const auto& key : self.getUserDefault().allKeys()) keys.push_back(key);
    return VLMPluginResult::resultWithStatusMessageAsArray(VLMCommandStatus::OK, keys);
  });
}
