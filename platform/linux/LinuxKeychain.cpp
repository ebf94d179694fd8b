/*
 * Keeps an app's secrets as Secret Service items through libsecret and reports most outcomes as
 * keychain status codes. An operation takes the shared proxy, builds a table of attributes that
 * includes the bundle identifier, makes a blocking libsecret call and translates any GError. Both
 * ways of adding an item go through one routine that searches before it writes. The presence
 * attribute splits items in two: plain ones, whose secret can be read back, and guarded ones,
 * which are only confirmed by an authentication prompt.
 */
#include "platform/linux/LinuxKeychain.h"

#include <libsecret/secret.h>

#include <future>
#include <memory>

#include "platform/linux/GObjectPtr.h"
#include "platform/services/Biometrics.h"

namespace vlm::linux_backend {

namespace svc = vlm::services;

namespace {

// Our own schema: the item's attributes are the only way items are found,
// so an app's items never match another app's queries.
const SecretSchema* keychainSchema() {
  // Static because callers get a bare pointer to it. The entry with the null name ends the
  // attribute list. With SECRET_SCHEMA_NONE libsecret matches the schema name too, so renaming the
  // schema would hide items already stored.
  static const SecretSchema schema = {
      "org.velum.Keychain",
      SECRET_SCHEMA_NONE,
      {
          {"bundle", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"accessibility", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"presence", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &schema;
}

using Attributes = GHandle<GHashTable, g_hash_table_unref>;
using Value = GHandle<SecretValue, secret_value_unref>;

// Names and values are both duplicated because the table frees both with g_free; a literal put in
// directly would be freed as heap memory.
Attributes attributes(std::initializer_list<std::pair<const char*, std::string>> pairs) {
  Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  for (const auto& [name, value] : pairs) g_hash_table_insert(table.get(), g_strdup(name), g_strdup(value.c_str()));
  return table;
}

// A missing attribute and an empty one both come back as "", so callers can compare the result
// without a null check.
std::string attribute(GHashTable* table, const char* name) {
  const auto* value = static_cast<const char*>(g_hash_table_lookup(table, name));
  return value ? value : "";
}

// The shared Secret Service proxy with an open session, or null when none
// answers on the session bus.
SecretService* secretService() {
  // The caller owns the returned reference and has to adopt it. The error's details are dropped
  // here; callers see only null and answer errSecNotAvailable.
  GErrorHolder error;
  // libsecret keeps the shared proxy; a failed attempt is retried next time.
  return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
}

int statusForError(const GError* error) {
  if (!error) return svc::errSecSuccess;
  // Error codes are unique only within their domain, so the domain is checked before the code.
  // Secret errors not listed here fall through to errSecNotAvailable at the end.
  if (error->domain == SECRET_ERROR) {
    switch (error->code) {
      case SECRET_ERROR_IS_LOCKED: return svc::errSecInteractionNotAllowed;
      case SECRET_ERROR_NO_SUCH_OBJECT: return svc::errSecItemNotFound;
      case SECRET_ERROR_ALREADY_EXISTS: return svc::errSecDuplicateItem;
      case SECRET_ERROR_PROTOCOL: return svc::errSecDecode;
      default: break;
    }
  }
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return svc::errSecUserCanceled;
  // The bus or the daemon went away: no keychain to talk to.
  return svc::errSecNotAvailable;
}

// Owns both the list and a reference to each item in it, so early returns release everything. An
// empty search leaves a null list, which GLib frees as a no-op. Don't copy it: two destructors
// would free the same list.
struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

}  // namespace

LinuxKeychain::LinuxKeychain(std::string bundleIdentifier, svc::Biometrics& biometrics)
    : bundleIdentifier_(std::move(bundleIdentifier)), biometrics_(biometrics) {}

int LinuxKeychain::store(const std::string& service, const std::string& account, const std::string& data,
                         std::optional<svc::KeychainAccessibility> accessibility, bool userPresence,
                         bool replace) {
  auto secret = adoptGObject(secretService());
  if (!secret) return svc::errSecNotAvailable;
  // Presence and accessibility are left out on purpose: a plain and a guarded item with the same
  // service and account count as the same item, whatever their class.
  auto query = attributes({{"bundle", bundleIdentifier_}, {"service", service}, {"account", account}});
  GErrorHolder error;
  ItemList found;
  // SECRET_SEARCH_ALL is needed to see duplicates, since a search otherwise returns one match.
  // SECRET_SEARCH_UNLOCK opens locked items so that they can be changed below.
  found.items = secret_service_search_sync(secret.get(), keychainSchema(), query.get(),
                                           static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                           nullptr, error.out());
  if (error) return statusForError(error.get());
  Value value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream"));
  if (found.items) {
    if (!replace) return svc::errSecDuplicateItem;
    auto* item = static_cast<SecretItem*>(found.items->data);
    // Items of one (service, account) are kept single: extra ones from an
    // interrupted save go, the first is updated in place.
    for (GList* extra = found.items->next; extra; extra = extra->next) {
      // A failed delete doesn't fail the save. The separate holder keeps error unset for the calls
      // that follow.
      GErrorHolder ignored;
      secret_item_delete_sync(static_cast<SecretItem*>(extra->data), nullptr, ignored.out());
    }
    Attributes current(secret_item_get_attributes(item));
    // Without a configured class an update keeps the item's own.
    if (accessibility && attribute(current.get(), "accessibility") != svc::keychainAccessibilityName(*accessibility)) {
      const std::string wanted(svc::keychainAccessibilityName(*accessibility));
      // Setting attributes replaces the whole set, so the unchanged ones are listed again.
      // Presence is carried over from the item: saving over a guarded item leaves it guarded.
      auto updated = attributes({{"bundle", bundleIdentifier_},
                                 {"service", service},
                                 {"account", account},
                                 {"accessibility", wanted},
                                 {"presence", attribute(current.get(), "presence")}});
      if (!secret_item_set_attributes_sync(item, keychainSchema(), updated.get(), nullptr, error.out())) {
        return statusForError(error.get());
      }
    }
    // Runs after the attribute update, so a failure there returns with the old secret still in
    // place.
    if (!secret_item_set_secret_sync(item, value.get(), nullptr, error.out())) return statusForError(error.get());
    return svc::errSecSuccess;
  }
  // Presence is written even when empty, because fetch searches for presence "" and an item
  // without the attribute wouldn't match. An item stored with "user" is therefore
  // errSecItemNotFound to fetch.
  auto all = attributes({{"bundle", bundleIdentifier_},
                         {"service", service},
                         {"account", account},
                         {"accessibility", std::string(svc::keychainAccessibilityName(
                                               accessibility.value_or(svc::kDefaultKeychainAccessibility)))},
                         {"presence", userPresence ? "user" : ""}});
  // The label is what keyring managers show; it names the app and the service, never the value.
  const std::string label = bundleIdentifier_ + ": " + service;
  if (!secret_service_store_sync(secret.get(), keychainSchema(), all.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 value.get(), nullptr, error.out())) {
    return statusForError(error.get());
  }
  return svc::errSecSuccess;
}

int LinuxKeychain::save(const std::string& service, const std::string& account, const std::optional<std::string>& data) {
  // An empty string is a valid secret; only absent data is refused.
  if (service.empty() || account.empty() || !data) return svc::errKeychainBadArguments;
  return store(service, account, *data, accessibility(), false, true);
}

int LinuxKeychain::fetch(const std::string& service, const std::string& account, std::string& data) {
  if (service.empty() || account.empty()) return svc::errKeychainBadArguments;
  auto secret = adoptGObject(secretService());
  if (!secret) return svc::errSecNotAvailable;
  // A presence-guarded item is only ever checked through its prompt, never read.
  auto query = attributes({{"bundle", bundleIdentifier_}, {"service", service}, {"account", account}, {"presence", ""}});
  GErrorHolder error;
  Value value(secret_service_lookup_sync(secret.get(), keychainSchema(), query.get(), nullptr, error.out()));
  if (error) return statusForError(error.get());
  // A lookup that matches nothing returns null without setting an error, so this check has to
  // follow the error check.
  if (!value) return svc::errSecItemNotFound;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // The explicit length keeps zero bytes inside the secret. On every earlier return data is left
  // as the caller passed it.
  data.assign(bytes ? bytes : "", bytes ? length : 0);
  return svc::errSecSuccess;
}

int LinuxKeychain::fetchAll(const std::string& service, std::vector<svc::KeychainItemAttributes>& items) {
  auto secret = adoptGObject(secretService());
  if (!secret) return svc::errSecNotAvailable;
  // A configured class narrows the listing to items of that class; without one, all of the
  // service's items are listed, guarded ones included.
  const auto filter = accessibility();
  auto query = filter ? attributes({{"bundle", bundleIdentifier_},
                                    {"service", service},
                                    {"accessibility", std::string(svc::keychainAccessibilityName(*filter))}})
                      : attributes({{"bundle", bundleIdentifier_}, {"service", service}});
  GErrorHolder error;
  ItemList found;
  // Only attributes are needed, so the search neither unlocks items nor loads their secrets.
  found.items = secret_service_search_sync(secret.get(), keychainSchema(), query.get(), SECRET_SEARCH_ALL, nullptr,
                                           error.out());
  if (error) return statusForError(error.get());
  // Cleared only once the search has succeeded: an error leaves the caller's list alone, while no
  // match leaves it empty with errSecItemNotFound.
  items.clear();
  for (GList* it = found.items; it; it = it->next) {
    Attributes current(secret_item_get_attributes(static_cast<SecretItem*>(it->data)));
    svc::KeychainItemAttributes entry;
    entry.service = attribute(current.get(), "service");
    entry.account = attribute(current.get(), "account");
    entry.accessibility = svc::keychainAccessibilityFromName(attribute(current.get(), "accessibility"))
                              .value_or(svc::kDefaultKeychainAccessibility);
    entry.userPresence = attribute(current.get(), "presence") == "user";
    items.push_back(std::move(entry));
  }
  return items.empty() ? svc::errSecItemNotFound : svc::errSecSuccess;
}

int LinuxKeychain::deleteItem(const std::string& service, const std::string& account) {
  if (service.empty() || account.empty()) return svc::errKeychainBadArguments;
  auto secret = adoptGObject(secretService());
  if (!secret) return svc::errSecNotAvailable;
  // No presence attribute here, so plain and guarded items are removed alike.
  auto query = attributes({{"bundle", bundleIdentifier_}, {"service", service}, {"account", account}});
  GErrorHolder error;
  const gboolean removed = secret_service_clear_sync(secret.get(), keychainSchema(), query.get(), nullptr, error.out());
  if (error) return statusForError(error.get());
  return removed ? svc::errSecSuccess : svc::errSecItemNotFound;
}

// Returns nullopt when a guarded item can be both stored and checked, otherwise the text of the
// first obstacle: the Secret Service, then authentication.
std::optional<std::string> LinuxKeychain::userPresenceAccessControlError() {
  auto secret = adoptGObject(secretService());
  if (!secret) return svc::keychainStatusDescription(svc::errSecNotAvailable);
  // The desktop proves presence with the fingerprint reader only.
  if (auto error = biometrics_.canEvaluatePolicy(svc::LAPolicy::DeviceOwnerAuthentication)) {
    return error->localizedDescription;
  }
  return std::nullopt;
}

int LinuxKeychain::addUserPresenceItem(const std::string& service, const std::string& account, const std::string& data) {
  if (service.empty() || account.empty()) return svc::errKeychainBadArguments;
  // Uses a fixed class instead of the configured one and never replaces. If the service and
  // account already have an item, even a plain one, the result is errSecDuplicateItem and that
  // item stays as it was.
  return store(service, account, data, svc::KeychainAccessibility::WhenUnlockedThisDeviceOnly, true, false);
}

// Confirms that a guarded item exists before prompting, so a missing one returns
// errSecItemNotFound without bothering the user. The secret itself isn't loaded.
int LinuxKeychain::verifyUserPresence(const std::string& service, const std::string& account, const std::string& prompt) {
  auto secret = adoptGObject(secretService());
  if (!secret) return svc::errSecNotAvailable;
  auto query = attributes({{"bundle", bundleIdentifier_}, {"service", service}, {"account", account}, {"presence", "user"}});
  GErrorHolder error;
  ItemList found;
  found.items = secret_service_search_sync(secret.get(), keychainSchema(), query.get(), SECRET_SEARCH_NONE, nullptr,
                                           error.out());
  if (error) return statusForError(error.get());
  if (!found.items) return svc::errSecItemNotFound;
  // Shared with the callback, so the promise stays alive until set_value has finished, even if
  // this function has already returned. It can be set only once; a second answer would throw.
  auto answered = std::make_shared<std::promise<std::optional<svc::BiometricsError>>>();
  auto future = answered->get_future();
  biometrics_.evaluatePolicy(svc::LAPolicy::DeviceOwnerAuthentication, prompt, std::nullopt,
                             [answered](std::optional<svc::BiometricsError> result) { answered->set_value(result); });
  // Blocks until the callback has run, so don't call this on a thread that the callback needs in
  // order to be delivered. An empty result means the user was authenticated.
  const auto result = future.get();
  return result ? svc::keychainStatusForAuthenticationError(result->code) : svc::errSecSuccess;
}

}  // namespace vlm::linux_backend
