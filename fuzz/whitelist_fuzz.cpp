// Feeds arbitrary origin texts into access lists and patterns, then asks them
// about arbitrary URLs (those that parse).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/URL.h"
#include "webview/VLMIntentAndNavigationFilter.h"
#include "webview/VLMWhitelist.h"

namespace {

// The bool is drawn first, so a missing part (nullopt) and a present but empty one are separate
// cases for the pattern's constructor.
std::optional<std::string> maybeString(FuzzedDataProvider& input) {
  if (!input.ConsumeBool()) return std::nullopt;
  return input.ConsumeRandomLengthString(64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);

  std::vector<std::string> intents, navigations;
  // The range is inclusive, so a list gets zero to six entries; the count is drawn once, before
  // the entries.
  for (int count = input.ConsumeIntegralInRange(0, 6); count > 0; --count) {
    intents.push_back(input.ConsumeRandomLengthString(96));
  }
  for (int count = input.ConsumeIntegralInRange(0, 6); count > 0; --count) {
    navigations.push_back(input.ConsumeRandomLengthString(96));
  }
  const VLMWhitelist intentList(intents);
  VLMWhitelist navigationList(navigations);
  // This list is not const because it gets one more entry after construction, so entries arrive by
  // the constructor as well as by addWhiteListEntry.
  navigationList.addWhiteListEntry(input.ConsumeRandomLengthString(96));

  // A pattern built from parts the grammar would never produce.
  const VLMWhitelistPattern pattern(maybeString(input), maybeString(input), maybeString(input), maybeString(input));
  (void)VLMWhitelistPattern::regexFromPattern(input.ConsumeRandomLengthString(64), input.ConsumeBool());

  // While bytes remain, each draw takes at least one, even when the string comes out empty, so the
  // loop ends also when no URL parses.
  while (input.remaining_bytes() > 0) {
    auto url = vlm::URL::parse(input.ConsumeRandomLengthString(200));
    if (!url) continue;
    (void)pattern.matches(*url);
    (void)intentList.URLIsAllowed(*url, false);
    (void)navigationList.URLIsAllowed(*url, false);
    (void)navigationList.errorStringForURL(*url);
    (void)VLMIntentAndNavigationFilter::filterUrl(*url, &intentList, &navigationList);
  }
  return 0;
}
