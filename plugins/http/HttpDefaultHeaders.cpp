// The headers every request of the native HTTP plugins starts from:
// "Accept-Language" from the environment's languages and "User-Agent" from
// the bundle's Info.plist and the device-information service.
#include <unicode/ustring.h>
#include <unicode/utrans.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/Format.h"
#include "platform/services/DeviceInfo.h"
#include "plugins/http/HttpSerializers.h"

namespace vlm::http {

std::string acceptLanguageHeader(const std::vector<std::string>& languages) {
  std::string out;
  for (std::size_t i = 0; i < languages.size() && i < 6; ++i) {
    if (i) out += ", ";
    out += languages[i] + format(";q=%0.1g", 1.0 - 0.1 * static_cast<double>(i));
  }
  return out;
}

namespace {

// Any script in Latin letters, then plain ASCII, with whatever is left
// dropped (ICU's transform). Empty when the text is not UTF-8 or ICU lacks
// the transform.
std::string toASCII(const std::string& text) {
  static std::mutex mutex;
  static UTransliterator* transform = [] {
    UErrorCode status = U_ZERO_ERROR;
    const std::u16string id = u"Any-Latin; Latin-ASCII; [:^ASCII:] Remove";
    UTransliterator* t = utrans_openU(id.data(), static_cast<int32_t>(id.size()), UTRANS_FORWARD, nullptr, 0,
                                      nullptr, &status);
    return U_SUCCESS(status) ? t : nullptr;
  }();
  if (!transform) return {};  // text that is not UTF-8 fails the conversion below

  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  status = U_ZERO_ERROR;
  // Transliteration may lengthen the text ("漢" becomes "han").
  std::u16string buffer(static_cast<std::size_t>(length) * 4 + 16, u'\0');
  u_strFromUTF8(buffer.data(), static_cast<int32_t>(buffer.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return {};
  int32_t limit = length;
  {
    std::lock_guard lock(mutex);
    utrans_transUChars(transform, buffer.data(), &length, static_cast<int32_t>(buffer.size()), 0, &limit, &status);
  }
  if (U_FAILURE(status)) return {};
  std::string out;
  for (int32_t i = 0; i < length; ++i)
    if (buffer[static_cast<std::size_t>(i)] < 0x80) out += static_cast<char>(buffer[static_cast<std::size_t>(i)]);
  return out;
}

std::string infoString(const Json& info, const char* key) {
  auto it = info.find(key);
  return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string userAgentHeader(const DefaultHeaderFacts& facts) {
  std::string name = infoString(facts.infoDictionary, "CFBundleExecutable");
  if (name.empty()) name = infoString(facts.infoDictionary, "CFBundleIdentifier");
  std::string version = infoString(facts.infoDictionary, "CFBundleShortVersionString");
  if (version.empty()) version = infoString(facts.infoDictionary, "CFBundleVersion");
  std::string ua = name + "/" + version + " (" + facts.deviceModel + "; iOS " + facts.systemVersion +
                   format("; Scale/%0.2f)", facts.screenScale);
  bool ascii = std::all_of(ua.begin(), ua.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? ua : toASCII(ua);
}

std::vector<std::string> preferredLanguagesFromEnvironment() {
  std::vector<std::string> raw;
  auto env = [](const char* n) -> std::string {
    const char* v = std::getenv(n);
    return v ? v : "";
  };
  std::string language = env("LANGUAGE");
  std::string locale = env("LC_ALL");
  if (locale.empty()) locale = env("LC_MESSAGES");
  if (locale.empty()) locale = env("LANG");
  // LANGUAGE is only honoured for a real locale, as gettext does.
  if (!language.empty() && locale != "C" && locale != "POSIX") {
    std::stringstream ss(language);
    for (std::string item; std::getline(ss, item, ':');)
      if (!item.empty()) raw.push_back(item);
  }
  if (raw.empty() && !locale.empty()) raw.push_back(locale);
  std::vector<std::string> out;
  for (auto tag : raw) {
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag == "C" || tag == "POSIX" || tag.empty()) tag = "en";
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
  }
  if (out.empty()) out.push_back("en");
  return out;
}

DefaultHeaderFacts defaultHeaderFacts(const services::DeviceInfo& deviceInfo) {
  // The environment's languages and the device do not change while the
  // process runs; the bundle may (tests open several), so it is read each time.
  static const std::vector<std::string> languages = preferredLanguagesFromEnvironment();
  static const double scale = [] {
    const char* text = std::getenv("GDK_SCALE");
    const double s = text ? std::atof(text) : 0;
    return s > 0 ? s : 1.0;
  }();
  const auto device = deviceInfo.description();
  DefaultHeaderFacts facts;
  facts.preferredLanguages = languages;
  facts.infoDictionary = Bundle::mainBundle().infoDictionary();
  facts.deviceModel = device.model;
  facts.systemVersion = device.systemVersion;
  facts.screenScale = scale;
  return facts;
}

}  // namespace vlm::http
