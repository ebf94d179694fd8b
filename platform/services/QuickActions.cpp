/*
 * Keeps the application's shortcut items as one JSON array in a UserDefaults store and maps icon
 * words to numbers and theme names. Setting the items converts them, replaces the whole array and
 * synchronizes the store; reading parses the array again on each call, so no second copy has to be
 * kept in step. The reader for a given data directory opens its own store but shares the key and
 * the parser, so both see the same format.
 */
#include "platform/services/QuickActions.h"

#include <mutex>

#include "platform/runtime/Json.h"
#include "platform/runtime/Sandbox.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/UserDefaults.h"

namespace vlm::services {

namespace {

constexpr const char* kItemsKey = "shortcutItems";

// Word, icon type, and the icon theme name that draws it on the desktop.
struct IconWord {
  const char* word;
  const char* themeName;
};
// The position in this table is the icon type, and that number is what gets saved. Inserting or
// reordering rows would change the icons of items already stored, so new words belong at the end.
// Words must be lower case, since the lookup lowers only its input.
constexpr IconWord kIconWords[] = {
    {"compose", "document-new"},         {"play", "media-playback-start"},   {"pause", "media-playback-pause"},
    {"add", "list-add"},                 {"location", "find-location"},      {"search", "system-search"},
    {"share", "send-to"},                {"prohibit", "action-unavailable"}, {"contact", "avatar-default"},
    {"home", "go-home"},                 {"marklocation", "mark-location"},  {"favorite", "starred"},
    {"love", "emblem-favorite"},         {"cloud", "weather-overcast"},      {"invitation", "appointment-new"},
    {"confirmation", "emblem-ok"},       {"mail", "mail-unread"},            {"message", "chat-message-new"},
    {"date", "x-office-calendar"},       {"time", "document-open-recent"},   {"capturephoto", "camera-photo"},
    {"capturevideo", "camera-video"},    {"task", "task-due"},               {"taskcompleted", "object-select"},
    {"alarm", "alarm"},                  {"bookmark", "bookmark-new"},       {"shuffle", "media-playlist-shuffle"},
    {"audio", "audio-x-generic"},        {"update", "view-refresh"},
};
constexpr int kIconWordCount = static_cast<int>(sizeof kIconWords / sizeof kIconWords[0]);

// An unset field leaves its key out, which itemFromJson reads back as unset; an empty text is
// written and stays distinct from that.
Json itemToJson(const ShortcutItem& item) {
  Json json{{"type", item.type}};
  if (item.title) json["title"] = *item.title;
  if (item.subtitle) json["subtitle"] = *item.subtitle;
  if (item.iconType) json["iconType"] = *item.iconType;
  if (item.iconTemplate) json["iconTemplate"] = *item.iconTemplate;
  return json;
}

// Only a missing or non-text type rejects the item; another field of the wrong kind is just left
// unset.
std::optional<ShortcutItem> itemFromJson(const Json& json) {
  if (!json.is_object() || !json.contains("type") || !json["type"].is_string()) return std::nullopt;
  ShortcutItem item;
  item.type = json["type"].get<std::string>();
  auto text = [&](const char* key, std::optional<std::string>& field) {
    if (auto it = json.find(key); it != json.end() && it->is_string()) field = it->get<std::string>();
  };
  text("title", item.title);
  text("subtitle", item.subtitle);
  text("iconTemplate", item.iconTemplate);
  if (auto it = json.find("iconType"); it != json.end() && it->is_number_integer()) {
    const int type = it->get<int>();
    // With 29 words in the table, 28 is kept, while 29 or -1 leaves the item without an icon type.
    if (type >= 0 && type < kIconWordCount) item.iconType = type;
  }
  return item;
}

// Yields an empty list when nothing usable is stored; entries that don't parse are skipped and the
// rest keep their order.
std::vector<ShortcutItem> itemsFrom(const UserDefaults& store) {
  std::vector<ShortcutItem> items;
  const Json stored = store.objectForKey(kItemsKey);
  if (!stored.is_array()) return items;
  for (const auto& json : stored)
    if (auto item = itemFromJson(json)) items.push_back(std::move(*item));
  return items;
}

}  // namespace

QuickActions::QuickActions(std::string filePath) : path_(std::move(filePath)) {}
// Defined here because the header only forward-declares UserDefaults, and destroying the
// unique_ptr needs the complete type.
QuickActions::~QuickActions() = default;

UserDefaults& QuickActions::store() {
  // Items are set from the background and read on the main thread; the store
  // guards its own values, this only its making.
  static std::mutex making;
  // The mutex is shared by all instances. The returned reference stays valid after unlocking
  // because store_ is never replaced once made.
  std::lock_guard lock(making);
  if (!store_) store_ = std::make_unique<UserDefaults>(path_.empty() ? Sandbox::library() + "/QuickActions.json" : path_);
  return *store_;
}

// An empty vector clears the stored items, and duplicates of a type are kept.
void QuickActions::setShortcutItems(const std::vector<ShortcutItem>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(itemToJson(item));
  store().setObject(kItemsKey, std::move(list));
  store().synchronize();
}

std::vector<ShortcutItem> QuickActions::shortcutItems() { return itemsFrom(store()); }

// The match is exact, and among items of the same type the first in stored order wins.
std::optional<ShortcutItem> QuickActions::shortcutItemOfType(const std::string& type) {
  for (auto& item : shortcutItems())
    if (item.type == type) return item;
  return std::nullopt;
}

std::vector<ShortcutItem> storedShortcutItems(const std::string& dataDirectory) {
  const UserDefaults store(dataDirectory + "/Library/QuickActions.json");
  return itemsFrom(store);
}

std::optional<int> shortcutIconTypeFromString(const std::string& word) {
  const std::string lower = vlm::asciiLowercase(word);
  for (int type = 0; type < kIconWordCount; ++type)
    if (lower == kIconWords[type].word) return type;
  return std::nullopt;
}

// Gives null for a number outside the table, so check the result before building a string from it.
const char* shortcutIconThemeName(int iconType) {
  return iconType >= 0 && iconType < kIconWordCount ? kIconWords[iconType].themeName : nullptr;
}

}  // namespace vlm::services
