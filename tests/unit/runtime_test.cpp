// Leaf pieces of the platform runtime: Base64, the truth rule, the JSON
// helpers, property lists, the bundle, the sandbox and the defaults store.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <cmath>
#include <limits>
#include <numeric>
#include <iterator>
#include <set>
#include <thread>

#include "platform/runtime/StringsFile.h"
#include "platform/runtime/Base64.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/JSONHelpers.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/Sandbox.h"
#include "platform/runtime/StringTruth.h"
#include "platform/runtime/UserDefaults.h"

namespace fs = std::filesystem;

namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A file that cannot be opened reads as an empty string, with no error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Makes the parent folders first, because opening an output stream does not create them, and
// replaces whatever the file held before.
void writeFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A fresh folder per test, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    char* dir = g_dir_make_tmp("velum-runtime-XXXXXX", &error);
    // Must stop the test here, since building a path from a null pointer is undefined.
    ASSERT_NE(dir, nullptr) << (error ? error->message : "");
    root_ = dir;
    g_free(dir);
  }
  void TearDown() override {
    // The error_code form does not throw, so a failed clean-up cannot turn a finished test into a
    // failure.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

// ---------------------------------------------------------------- Base64

TEST(Base64, Rfc4648VectorsEncodeAndDecode) {
  // Lengths 0 to 6 reach each kind of ending twice or more: one byte left over gives two padding
  // signs, two give one, and none gives no padding.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(vlm::base64Encode(bytesOf(plain)), encoded);
    auto decoded = vlm::base64Decode(encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytesOf(plain));
  }
}

TEST(Base64, RejectsAnythingOutsideTheStrictForm) {
  // Several entries have a length that is a multiple of 4, so a length check alone does not catch
  // them. "Zg==Zg==" has 8 characters and each half would decode by itself; only the padding
  // before the end makes it wrong.
  const char* invalid[] = {
      "Zg",          // length not a multiple of 4
      "Zg=",         // same
      "Zm9vY",       // same
      "Zm9v\n",      // line break
      "Zm9v YmFy",   // space inside
      " Zm9v",       // leading white space (also bad length)
      "Zm\t9",       // tab in place of a character
      "Zm9-",        // URL-safe alphabet is not this alphabet
      "Zm9_",        //
      "Zm9v\x80YmE", // non-ASCII byte
      "Zg==Zg==",    // padding before the end
      "Z===",        // too much padding
      "====",        //
      "Zm=v",        // padding in the middle of the last group
      "=Zm9",        //
      "Zm9vYg=a",    //
  };
  for (const char* text : invalid) {
    // PrintToString escapes line breaks, tabs and non-ASCII bytes, so a failing entry can be read
    // in the trace.
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_FALSE(vlm::base64Decode(text).has_value());
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryTailLength) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  // Cutting 0, 1 or 2 bytes leaves 256, 255 or 254, with remainders 1, 0 and 2 when divided by 3,
  // so each form of padding is met.
  for (std::size_t cut = 0; cut < 3; ++cut) {
    Bytes slice(all.begin(), all.end() - cut);
    const std::string text = vlm::base64Encode(slice);
    EXPECT_EQ(text.size() % 4, 0u);
    // 256 bytes become 344 characters, long enough that an encoder which wraps its lines would
    // show it here.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    auto back = vlm::base64Decode(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, slice);
  }
}

// ---------------------------------------------------------------- Truth rule

TEST(StringTruth, TextRule) {
  // The cases fit one rule: skip white space, at most one sign and then zeros, and the answer is
  // true if the next character is 1 to 9 or a Y or T in either case. "000t" is therefore true,
  // "+-1" fails on its second sign, and "0.5" is false because a point follows the zero.
  const std::pair<const char*, bool> cases[] = {
      {" +0001", true}, {"-y", true},   {"00", false},   {"no", false},    {"", false},
      {"Yes", true},    {"t", true},    {"9", true},     {" 0x", false},   {"0", false},
      {"\t\n TRUE", true}, {"000t", true}, {"+-1", false}, {"  ", false},  {"false", false},
      {"-0", false},    {"0.5", false}, {"N", false},    {"1abc", true},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_EQ(vlm::platformBoolValue(text), expected);
    // The same text inside a JSON value must follow the same rule.
    EXPECT_EQ(vlm::platformBoolValue(Json(text)), expected);
  }
}

TEST(StringTruth, JsonValues) {
  // A number is true when it is not zero, so 0.25 is true here although the text "0.5" is false.
  // Null, lists, maps and binary values are false even when they hold something.
  const std::pair<Json, bool> cases[] = {
      {Json(0), false},         {Json(-3), true},          {Json(0u), false},       {Json(7u), true},
      {Json(0.0), false},       {Json(0.25), true},        {Json(true), true},      {Json(false), false},
      {Json(), false},          {Json::array({1}), false}, {Json::object({{"a", 1}}), false},
      {Json::binary({1}), false},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(vlm::platformBoolValue(value), expected);
  }
}

TEST(StringTruth, IntegerValues) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Fractions are cut towards zero, so -2.9 gives -2. Numbers beyond the signed 64-bit range stop
  // at its nearest end: 18446744073709551615 is 2^64 - 1 and becomes kMax. The limit has to be
  // applied before any cast, because converting an out-of-range double or NaN to an integer is
  // undefined in C++. Text gives its leading number, and 0 if it has none.
  const std::pair<Json, std::int64_t> cases[] = {
      {Json(42), 42},          {Json(-7), -7},         {Json(18446744073709551615u), kMax},
      {Json(2.9), 2},          {Json(-2.9), -2},       {Json(1e300), kMax},
      {Json(-1e300), kMin},    {Json(std::nan("")), 0}, {Json(true), 1},
      {Json(false), 0},        {Json("12abc"), 12},    {Json("  -5"), -5},
      {Json("abc"), 0},        {Json(), 0},            {Json::array({3}), 0},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(vlm::platformIntegerValue(value), expected);
  }
}

// ---------------------------------------------------------------- JSON helpers

TEST(JSONHelpers, ArrayIsCompactAndMapIsPretty) {
  Json array = Json::array({1, "a\"b", Json::object({{"k", Json::array({true, nullptr})}}), "é/✓", 2.5});
  // Slashes and non-ASCII characters stay as they are; only the quote is escaped.
  EXPECT_EQ(vlm_JSONString(array), std::optional<std::string>(R"([1,"a\"b",{"k":[true,null]},"é/✓",2.5])"));

  Json map = Json::object();
  // "b" goes in before "a" so that an encoder which sorts its keys would fail the comparison.
  map["b"] = 1;
  map["a"] = Json::array({1, 2});
  EXPECT_EQ(vlm_JSONString(map),
            std::optional<std::string>("{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ]\n}"));
}

TEST(JSONHelpers, UnencodableValuesFailWithTheirOwnPrefix) {
  struct Case {
    Json value;
    std::string prefix;
  };
  // The byte 0xff never occurs in valid UTF-8, so this text cannot be encoded as JSON.
  const std::string badUtf8 = "a\xff";
  // A map gets the NSDictionary prefix and everything else the NSArray one, even a bare string or
  // number. Binary values must be refused at any depth, including the empty one inside a list
  // inside a map.
  const Case cases[] = {
      {Json::array({"ok", badUtf8}), "NSArray JSONString error: "},
      {Json::object({{"k", badUtf8}}), "NSDictionary JSONString error: "},
      {Json::array({Json::binary({1, 2})}), "NSArray JSONString error: "},
      {Json::object({{"k", Json::array({Json::binary({})})}}), "NSDictionary JSONString error: "},
      {Json("just a string"), "NSArray JSONString error: "},
      {Json(12), "NSArray JSONString error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    // A new capture for each case, so the count of one line below covers this call alone.
    vlm::LogCapture capture;
    EXPECT_FALSE(vlm_JSONString(c.value).has_value());
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(c.prefix, 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), c.prefix.size()) << "the error description is missing";
  }

  // The description is the encoder's own text.
  vlm::LogCapture capture;
  ASSERT_FALSE(vlm_JSONString(Json::array({badUtf8})).has_value());
  std::string description;
  // Runs into the same encoding error directly to learn its text, which the logged line must then
  // contain.
  try {
    (void)Json::array({badUtf8}).dump();
  } catch (const std::exception& e) {
    description = e.what();
  }
  EXPECT_TRUE(capture.contains("NSArray JSONString error: " + description));
}

TEST(JSONHelpers, FragmentAcceptsAnyValue) {
  EXPECT_EQ(vlm_JSONFragment("\"abc\""), std::optional<Json>(Json("abc")));
  EXPECT_EQ(vlm_JSONFragment("12"), std::optional<Json>(Json(12)));
  // The result is an optional that holds JSON null, which differs from the empty optional given
  // for text that cannot be parsed.
  EXPECT_EQ(vlm_JSONFragment(" null "), std::optional<Json>(Json()));
  EXPECT_EQ(vlm_JSONFragment("[1]"), std::optional<Json>(Json::array({1})));

  for (const char* bad : {"abc", "", "[1,", "\"a\xff\""}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    vlm::LogCapture capture;
    EXPECT_FALSE(vlm_JSONFragment(bad).has_value());
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("NSString JSONObject error: ", 0), 0u) << lines[0];
    // Unlike vlm_JSONObject, this function does not repeat the rejected text in the log.
    EXPECT_EQ(lines[0].find(", Malformed Data: "), std::string::npos) << lines[0];
  }
}

TEST(JSONHelpers, ObjectNeedsArrayOrMapAndLogsTheMalformedText) {
  EXPECT_EQ(vlm_JSONObject(R"({"b":1,"a":2})")->dump(), R"({"b":1,"a":2})");  // order kept
  EXPECT_EQ(vlm_JSONObject("[]"), std::optional<Json>(Json::array()));

  // The first two are valid JSON but neither a list nor a map. In the last, 0xc3 opens a two-byte
  // UTF-8 character and 0x28 cannot continue it.
  for (const char* bad : {"12", "\"abc\"", "[1,2", "{\"a\":}", "", "[\"\xc3\x28\"]"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    vlm::LogCapture capture;
    EXPECT_FALSE(vlm_JSONObject(bad).has_value());
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "NSString JSONObject error: ";
    const std::string suffix = std::string(", Malformed Data: ") + bad;
    // Strictly greater, because an error description must stand between prefix and suffix.
    // Stopping here also keeps the subtraction in the substr call below from wrapping round on a
    // short line.
    ASSERT_GT(lines[0].size(), prefix.size() + suffix.size()) << lines[0];
    EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - suffix.size()), suffix) << lines[0];
  }
}

// ---------------------------------------------------------------- Property lists

TEST(PropertyList, ReadsAllTypesAndKeepsKeyOrder) {
  // The keys are out of alphabetical order so that sorting would be noticed, and the data element
  // is broken over two indented lines as property list writers do.
  const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>zeta</key><string>Tom &amp; Jerry</string>
  <key>alpha</key><integer>-42</integer>
  <key>mid</key><real>2.5</real>
  <key>yes</key><true/>
  <key>no</key><false/>
  <key>when</key><date>2024-01-02T03:04:05Z</date>
  <key>blob</key>
  <data>
    Zm9v
    YmFy
  </data>
  <key>empty</key><string/>
  <key>big</key><integer>18446744073709551615</integer>
  <key>list</key>
  <array>
    <integer>1</integer>
    <dict><key>inner</key><string>x</string></dict>
    <array/>
  </array>
</dict>
</plist>)";
  auto plist = vlm::parsePropertyList(xml);
  ASSERT_TRUE(plist.has_value());
  ASSERT_TRUE(plist->is_object());

  std::vector<std::string> keys;
  for (auto it = plist->begin(); it != plist->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid", "yes", "no", "when", "blob", "empty", "big",
                                            "list"}));

  const Json& p = *plist;
  EXPECT_EQ(p["zeta"], "Tom & Jerry");
  // The type is checked apart from the value, because JSON numbers of different kinds compare
  // equal: -42.0 would pass the next line too.
  EXPECT_TRUE(p["alpha"].is_number_integer());
  EXPECT_EQ(p["alpha"], -42);
  EXPECT_TRUE(p["mid"].is_number_float());
  EXPECT_DOUBLE_EQ(p["mid"].get<double>(), 2.5);
  EXPECT_EQ(p["yes"], true);
  EXPECT_EQ(p["no"], false);
  // Dates have no JSON type of their own and stay as text.
  EXPECT_EQ(p["when"], "2024-01-02T03:04:05Z");
  ASSERT_TRUE(p["blob"].is_binary());
  // "Zm9v" and "YmFy" join to "foobar" only if the white space between them is dropped.
  // vlm::base64Decode refuses line breaks, so they have to be gone before strict decoding.
  EXPECT_EQ(p["blob"].get_binary(), bytesOf("foobar"));
  EXPECT_EQ(p["empty"], "");
  // This is 2^64 - 1, too large for a signed 64-bit integer, so it must be held as unsigned.
  EXPECT_EQ(p["big"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(p["list"], Json::parse(R"([1, {"inner": "x"}, []])"));
}

TEST(PropertyList, RejectsMalformedDocuments) {
  // One fault anywhere refuses the whole document. From the fourth entry on the XML itself is well
  // formed, so these have to be caught by the property list rules and not by the XML parser.
  const char* invalid[] = {
      "",
      "not xml",
      "<plist><dict></plist>",                                       // unbalanced
      "<dict><key>a</key><string>b</string></dict>",                 // root is not plist
      "<plist><dict><key>a</key></dict></plist>",                    // key without value
      "<plist><dict><string>x</string></dict></plist>",              // value without key
      "<plist><dict><key>a</key><key>b</key><true/></dict></plist>", // two keys in a row
      "<plist><array><key>a</key></array></plist>",                  // key outside a dict
      "<plist><integer>abc</integer></plist>",
      "<plist><integer>12x</integer></plist>",
      "<plist><real>nope</real></plist>",
      "<plist><data>Zm9v!</data></plist>",
      "<plist><true>yes</true></plist>",
      "<plist><string><string/></string></plist>",                   // element inside a scalar
      "<plist><blob/></plist>",                                      // unknown element
      "<plist><string>a</string><string>b</string></plist>",         // two values at the top
      "<plist><array>text</array></plist>",                          // text inside a container
  };
  for (const char* xml : invalid) {
    SCOPED_TRACE(xml);
    EXPECT_FALSE(vlm::parsePropertyList(xml).has_value());
  }
  // A missing file gives the same empty result as a malformed one, not an exception.
  EXPECT_FALSE(vlm::readPropertyListFile("/nonexistent/velum/Info.plist").has_value());
}

// ---------------------------------------------------------------- Bundle

class BundleTest : public TempDirTest {
 protected:
  void SetUp() override {
    // Must come first, because it sets root_, from which the paths below are built.
    TempDirTest::SetUp();
    bundle_ = root_ / "bundle";
    writeFile(bundle_ / "config.xml", "<widget/>");
    writeFile(bundle_ / "www" / "index.html", "<html/>");
    writeFile(bundle_ / "www" / "a..b.txt", "dots inside a name are fine");
    fs::create_directories(bundle_ / "www" / "img");
    // The file has to exist: a lookup that escaped the bundle would find it, whereas a missing
    // target would give nullopt anyway and prove nothing.
    writeFile(root_ / "outside" / "secret.txt", "must stay unreachable");
  }
  fs::path bundle_;
};

TEST_F(BundleTest, PathForResource) {
  vlm::Bundle bundle(bundle_.string());
  const std::string base = bundle_.string();
  struct Case {
    const char *name, *type, *directory;
    std::optional<std::string> expected;
  };
  // Name and type are joined with a dot when a type is given. Each of the three arguments is tried
  // as a way out: from the bundle, "www/../../outside" climbs to the folder beside it, and so does
  // the type "/../../outside/secret.txt" behind the name "x". Dots within a name, as in "a..b",
  // must still work.
  const Case cases[] = {
      {"config", "xml", "", base + "/config.xml"},
      {"config.xml", "", "", base + "/config.xml"},
      {"index", "html", "www", base + "/www/index.html"},
      {"www", "", "", base + "/www"},                        // folders count
      {"img", "", "www", base + "/www/img"},
      {"a..b", "txt", "www", base + "/www/a..b.txt"},
      {"missing", "txt", "", std::nullopt},
      {"index", "htm", "www", std::nullopt},
      {"index", "html", "", std::nullopt},                   // not in the bundle folder itself
      {"", "", "", std::nullopt},
      {"", "xml", "", std::nullopt},
      {"secret", "txt", "../outside", std::nullopt},         // exists, but outside the bundle
      {"../outside/secret.txt", "", "", std::nullopt},
      {"secret.txt", "", "www/../../outside", std::nullopt},
      {"..", "", "", std::nullopt},
      {"x", "/../../outside/secret.txt", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.directory) + " | " + c.name + " | " + c.type);
    EXPECT_EQ(bundle.pathForResource(c.name, c.type, c.directory), c.expected);
  }
}

TEST_F(BundleTest, InfoDictionaryAndIdentifier) {
  vlm::Bundle plain(bundle_.string());
  EXPECT_TRUE(plain.infoDictionary().is_object());
  EXPECT_TRUE(plain.infoDictionary().empty());
  EXPECT_EQ(plain.bundleIdentifier(), "org.velum.app");
  // The fallback identifier is not written into the dictionary, so asking for the key itself still
  // gives null.
  EXPECT_TRUE(plain.objectForInfoDictionaryKey("CFBundleIdentifier").is_null());

  writeFile(bundle_ / "Info.plist",
            "<plist><dict><key>CFBundleIdentifier</key><string>com.example.notes</string>"
            "<key>Count</key><integer>3</integer></dict></plist>");
  // A new Bundle for each version of the file, so that a dictionary held by an earlier one cannot
  // answer.
  vlm::Bundle withInfo(bundle_.string());
  EXPECT_EQ(withInfo.bundleIdentifier(), "com.example.notes");
  EXPECT_EQ(withInfo.objectForInfoDictionaryKey("Count"), 3);

  writeFile(bundle_ / "Info.plist", "<plist><dict>");  // unreadable: treated as absent
  vlm::Bundle broken(bundle_.string());
  EXPECT_TRUE(broken.infoDictionary().is_object());
  EXPECT_EQ(broken.bundleIdentifier(), "org.velum.app");
}

TEST_F(BundleTest, DisplayNameOnlyWhenTheInfoGivesANonEmptyText) {
  // An empty text counts as no name, and a number is not converted, so 7 does not become "7".
  const struct {
    const char* entry;  // inside <dict>
    std::optional<std::string> expected;
  } cases[] = {
      {"", std::nullopt},
      {"<key>CFBundleDisplayName</key><string>Notes</string>", "Notes"},
      {"<key>CFBundleDisplayName</key><string></string>", std::nullopt},
      {"<key>CFBundleDisplayName</key><integer>7</integer>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    writeFile(bundle_ / "Info.plist", std::string("<plist><dict>") + c.entry + "</dict></plist>");
    const vlm::Bundle bundle(bundle_.string());
    EXPECT_EQ(bundle.displayName(), c.expected);
    // These files have no identifier entry, so without a display name the bundle's fallback
    // identifier is expected.
    EXPECT_EQ(bundle.displayNameOrIdentifier(), c.expected.value_or(bundle.bundleIdentifier()));
  }
}

TEST_F(BundleTest, SetMainBundleReplacesTheProcessBundle) {
  vlm::Bundle::setMainBundle(bundle_.string());
  // Kept across the second setMainBundle call on purpose: the function must change the one object
  // in place, since replacing it would leave this reference pointing at the old bundle.
  vlm::Bundle& held = vlm::Bundle::mainBundle();
  EXPECT_EQ(held.bundlePath(), bundle_.string());
  EXPECT_TRUE(held.pathForResource("config", "xml").has_value());

  vlm::Bundle::setMainBundle((root_ / "outside").string());
  EXPECT_EQ(vlm::Bundle::mainBundle().bundlePath(), (root_ / "outside").string());
  EXPECT_EQ(held.bundlePath(), (root_ / "outside").string()) << "a held reference must see the new bundle";
}

// ---------------------------------------------------------------- Sandbox

TEST_F(TempDirTest, SandboxSetHomeCreatesTheLayout) {
  // Neither this folder nor its parent exists yet, so setHome has to create the whole chain.
  const std::string home = (root_ / "data" / "com.example").string();
  vlm::Sandbox::setHome(home);
  EXPECT_EQ(vlm::Sandbox::home(), home);
  for (const char* folder : {"Documents", "Library/Caches", "Library/NoCloud", "Library/Cloud",
                             "Library/Preferences", "tmp"}) {
    EXPECT_TRUE(fs::is_directory(fs::path(home) / folder)) << folder;
  }
  EXPECT_EQ(vlm::Sandbox::documents(), home + "/Documents");
  EXPECT_EQ(vlm::Sandbox::caches(), home + "/Library/Caches");
  EXPECT_EQ(vlm::Sandbox::preferences(), home + "/Library/Preferences");
  EXPECT_EQ(vlm::Sandbox::temporary(), home + "/tmp");
  // This path is worked out from the user data folder and does not depend on the home set above.
  EXPECT_EQ(vlm::Sandbox::defaultHomeForBundleIdentifier("com.example"),
            std::string(g_get_user_data_dir()) + "/velum/com.example");
}

TEST(SandboxDeathTest, DefaultHomeIsPrivateToTheProcess) {
  // Runs in a fresh process so no earlier test has chosen a home.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected path is built inside the statement because the process id in it must be the
  // child's. The outcome travels back as the exit code, and the folder is removed before the exit
  // since no TearDown runs there.
  EXPECT_EXIT(
      {
        const std::string expected =
            std::string(g_get_tmp_dir()) + "/velum-sandbox-" + std::to_string(static_cast<long>(getpid()));
        const std::string home = vlm::Sandbox::home();
        const bool ok = home == expected && fs::is_directory(home) && fs::is_directory(home + "/tmp") &&
                        vlm::Sandbox::temporary() == expected + "/tmp";
        std::error_code ec;
        fs::remove_all(home, ec);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- UserDefaults

TEST_F(TempDirTest, UserDefaultsRoundTripAcrossInstances) {
  const std::string path = (root_ / "deep" / "prefs" / "store.json").string();  // folders do not exist yet
  Json nested = Json::object();
  // Places a binary value inside a list inside a map, so that saving has to deal with binary at
  // depth and not only at the top.
  nested["z"] = Json::array({1, "two", Json::binary({0, 255})});
  nested["a"] = nullptr;
  {
    vlm::UserDefaults store(path);
    EXPECT_TRUE(store.allKeys().empty());
    store.setObject("name", "Ada");
    store.setObject("count", 3);
    store.setObject("ratio", 0.5);
    store.setObject("bytes", Json::binary({0, 1, 2, 254, 255}));
    store.setObject("nested", nested);
    store.setObject("gone", true);
    // Storing null over a value takes the key away: "gone" must be missing from the key list after
    // the reload.
    store.setObject("gone", nullptr);
    store.setObject("removed", 1);
    store.removeObjectForKey("removed");
    EXPECT_TRUE(store.objectForKey("gone").is_null());
    ASSERT_TRUE(store.synchronize());
  }
  // A finished save may not leave its temporary file beside the store.
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  vlm::UserDefaults reloaded(path);
  // Keys come back in the order they were first set, not sorted.
  EXPECT_EQ(reloaded.allKeys(), (std::vector<std::string>{"name", "count", "ratio", "bytes", "nested"}));
  EXPECT_EQ(reloaded.objectForKey("name"), "Ada");
  EXPECT_EQ(reloaded.objectForKey("count"), 3);
  EXPECT_EQ(reloaded.objectForKey("ratio"), 0.5);
  const Json bytes = reloaded.objectForKey("bytes");
  // JSON text has no binary type, so the store must mark such values in the file to give them back
  // as bytes and not as text or a list.
  ASSERT_TRUE(bytes.is_binary());
  EXPECT_EQ(bytes.get_binary(), (Bytes{0, 1, 2, 254, 255}));
  EXPECT_EQ(reloaded.objectForKey("nested"), nested);
  EXPECT_TRUE(reloaded.objectForKey("nested")["z"][2].is_binary());
  EXPECT_TRUE(reloaded.objectForKey("gone").is_null());

  reloaded.removeAll();
  ASSERT_TRUE(reloaded.synchronize());
  // Read through a new instance, so the removal must have reached the file and not only the memory
  // of the old store.
  EXPECT_TRUE(vlm::UserDefaults(path).dictionaryRepresentation().empty());
}

TEST_F(TempDirTest, UserDefaultsSynchronizeWithNothingToWrite) {
  const std::string path = (root_ / "untouched.json").string();
  vlm::UserDefaults store(path);
  // Having nothing to save counts as success.
  EXPECT_TRUE(store.synchronize());
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(TempDirTest, UserDefaultsSynchronizeFailsWhenTheFolderCannotBeMade) {
  // With a plain file in the place of the parent folder the folder cannot be created, and
  // synchronize must report that as false.
  writeFile(root_ / "file", "a file where a folder should be");
  vlm::UserDefaults store((root_ / "file" / "store.json").string());
  store.setObject("k", 1);
  EXPECT_FALSE(store.synchronize());
}

TEST_F(TempDirTest, UserDefaultsReplacesACorruptStore) {
  // The second and third texts are valid JSON but not a map, and the last is a map that breaks
  // off. All four count as corrupt.
  for (const char* content : {"not json at all", "[1, 2]", "\"text\"", "{\"a\": 1"}) {
    SCOPED_TRACE(content);
    const std::string path = (root_ / "store.json").string();
    writeFile(path, content);
    // Opened before the store is made, so that a line logged during construction is caught as
    // well.
    vlm::LogCapture capture;
    vlm::UserDefaults store(path);
    EXPECT_TRUE(store.allKeys().empty());
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"UserDefaults: store at " + path + " is corrupt and was replaced"});
    EXPECT_EQ(readFile(path + ".corrupt"), content) << "the corrupt file is kept aside";

    // After the replacement the store must work as usual, with the new value reaching the original
    // path.
    store.setObject("fresh", true);
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(vlm::UserDefaults(path).objectForKey("fresh"), true);
    // Each round uses the same path, so both files go before the next one starts.
    fs::remove(path);
    fs::remove(path + ".corrupt");
  }
}

TEST_F(TempDirTest, UserDefaultsConcurrentWritersLoseNothing) {
  const std::string path = (root_ / "store.json").string();
  vlm::UserDefaults store(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by copy because the loop goes on changing it. The store is
    // shared by reference, which holds because the threads are joined before it goes out of scope.
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 100; ++i) {
        store.setObject("k" + std::to_string(t) + "_" + std::to_string(i), i);
        // True for i = 0, 25, 50 and 75, so the four threads save 16 times in all while others may
        // be changing the store.
        if (i % 25 == 0) store.synchronize();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(store.synchronize());
  // 4 threads with 100 keys each, all different, make 400. A write lost to a save running at the
  // same time would lower the count.
  EXPECT_EQ(vlm::UserDefaults(path).allKeys().size(), 400u);
}

class SharedDefaultsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    vlm::Sandbox::setHome((root_ / "home").string());
    // Comes after setHome so that stores opened by an earlier test, with paths in its folder, are
    // let go.
    vlm::UserDefaults::resetShared();
  }
  void TearDown() override {
    // Before the folder is removed, because the reset flushes pending writes and these belong in a
    // folder that still exists.
    vlm::UserDefaults::resetShared();
    TempDirTest::TearDown();
  }
};

TEST_F(SharedDefaultsTest, StoresLiveInThePreferencesFolder) {
  const fs::path prefs = vlm::Sandbox::preferences();
  EXPECT_EQ(vlm::UserDefaults::standardUserDefaults().filePath(), (prefs / "standard.json").string());
  // Addresses are compared because callers of one suite must share a single object; two objects on
  // one file could overwrite each other's changes.
  EXPECT_EQ(&vlm::UserDefaults::suite("group"), &vlm::UserDefaults::suite("group"));
  EXPECT_EQ(&vlm::UserDefaults::standardUserDefaults(), &vlm::UserDefaults::suite("standard"));

  // Every suite name maps to one distinct file directly inside the folder.
  const char* names[] = {"a/b", "a%2Fb", "../escape", "..", ".", "/", "%"};
  std::set<std::string> files;
  // "a/b" and "a%2Fb" go together: escaping only the slash would turn the first into the second,
  // so the percent sign needs escaping too. The names made of dots must not be taken for the
  // folder itself or its parent.
  for (const char* name : names) {
    SCOPED_TRACE(name);
    auto& store = vlm::UserDefaults::suite(name);
    const fs::path file(store.filePath());
    EXPECT_EQ(file.parent_path(), prefs);
    EXPECT_NE(file.filename(), "..");
    EXPECT_TRUE(files.insert(store.filePath()).second) << "two suites share " << store.filePath();
    store.setObject("suite", name);
    ASSERT_TRUE(store.synchronize());
    EXPECT_TRUE(fs::is_regular_file(file));
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(prefs)) ++entries;
  // The 7 names give exactly 7 entries. The standard and group stores were opened above but never
  // written, so opening alone must not create a file.
  EXPECT_EQ(entries, std::size(names));
  // Here the file for "../escape" would land if the name were used as a path unchanged.
  EXPECT_FALSE(fs::exists(prefs.parent_path() / "escape.json"));
}

TEST_F(SharedDefaultsTest, ResetSharedRereadsFromDisk) {
  // There is no synchronize call, so the value reaches the disk only if the reset writes it out.
  vlm::UserDefaults::standardUserDefaults().setObject("k", "v");
  vlm::UserDefaults::resetShared();  // answered writes are flushed, not dropped
  auto& fresh = vlm::UserDefaults::standardUserDefaults();
  EXPECT_EQ(fresh.objectForKey("k"), "v");

  // A new sandbox gets its own stores.
  vlm::Sandbox::setHome((root_ / "other").string());
  // Follows setHome, so the store opened next takes its path from the new home.
  vlm::UserDefaults::resetShared();
  EXPECT_TRUE(vlm::UserDefaults::standardUserDefaults().objectForKey("k").is_null());
}

}  // namespace

// ---- localized strings files ----

TEST(StringsFile, ReadsEntriesEscapesAndCommentsAndSkipsBrokenOnes) {
  // The broken entry stands before a good one: the parser has to pick up again after it, or
  // "quote" would be lost. The last entry runs into the end of the text without a closing quote
  // and must be dropped too.
  const auto entries = vlm::parseStringsFile(
      "/* header */\n\"OK\" = \"D'accord\";\n// note\n\"Cancel\"=\"Annuler\" ;\n"
      "\"broken\" = ;\n\"quote\" = \"say \\\"hi\\\"\\n\";\n\"unterminated\" = \"x");
  EXPECT_EQ(entries.at("OK"), "D'accord");
  EXPECT_EQ(entries.at("Cancel"), "Annuler");
  EXPECT_EQ(entries.at("quote"), "say \"hi\"\n");
  EXPECT_EQ(entries.count("broken"), 0u);
  EXPECT_EQ(entries.count("unterminated"), 0u);
}

// ---- the main loop ----

TEST(MainLoop, WorkFromOtherThreadsAndTimersFlowWhileAWakeupIsExpected) {
  // The check of isMainThread further down depends on this, since the test runs the loop on its
  // own thread.
  vlm::adoptMainThread();
  // Every blocking wait below polls without sleeping for the rest of the test.
  vlm::expectWakeupSoon(std::chrono::hours(1));
  // No lock guards these variables: the worker only posts functions, and the timer and the posted
  // functions run on this thread while it turns the loop.
  std::vector<int> order;
  bool allOnMain = true;
  bool fired = false;
  // The timer has to fire while the worker floods the loop; the loop below ends only when both the
  // timer and all 200 calls have come through.
  vlm::OneShotTimer timer(std::chrono::milliseconds(20), [&] { fired = true; });
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i)
      vlm::dispatchToMain([&, i] {
        order.push_back(i);
        allOnMain = allOnMain && vlm::isMainThread();
      });
  });
  while (!fired || order.size() < 200) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  std::vector<int> expected(200);
  std::iota(expected.begin(), expected.end(), 0);
  // Calls from one thread must run in the order they were posted, 0 to 199, with none missing or
  // doubled.
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(allOnMain);
}

TEST(MainLoop, AWaitInsideAnExpectedWakeupWindowStillEndsAtItsTimeout) {
  vlm::adoptMainThread();
  vlm::expectWakeupSoon(std::chrono::hours(1));
  // The wait is tested at the poll function that the main context uses, called directly with no
  // descriptors and a timeout of 30 milliseconds.
  GPollFunc poll = g_main_context_get_poll_func(g_main_context_default());
  // On its own thread: a wait that ignored its timeout would poll for the
  // whole hour, and the check below must not wait with it.
  auto answered = std::make_shared<std::promise<gint>>();
  // Taken before the thread starts, so the test only touches the future from then on.
  auto result = answered->get_future();
  // Detached because joining would hang if the wait never ended. The shared pointer, copied into
  // the thread, keeps the promise alive even when the test has already given up.
  std::thread([poll, answered] { answered->set_value(poll(nullptr, 0, 30)); }).detach();
  // 20 seconds is far more than the 30 milliseconds asked for, so a slow machine does not fail the
  // test, yet it is far less than the hour.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // A poll that ends by its timeout reports 0 ready descriptors.
  EXPECT_EQ(result.get(), 0);
}

// The log file is not handed down to child processes, the web content
// processes among them.
TEST(Log, TheLogFileIsClosedInChildProcesses) {
  // The process id keeps test runs at the same time from using one file.
  const auto path = std::filesystem::temp_directory_path() / ("velum_log_cloexec_" + std::to_string(::getpid()));
  ASSERT_TRUE(vlm::setLogFile(path.string()));
  int found = 0;
  // On Linux this folder has one link for each open descriptor of the process, named by its number
  // and pointing to what is open.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    // Links to other things, such as sockets or pipes, do not equal the path, and a link that
    // cannot be read gives an empty path and is passed over as well.
    if (std::filesystem::read_symlink(entry.path(), ignored) != path) continue;
    ++found;
    // FD_CLOEXEC makes the system close the descriptor when a child process starts another
    // program.
    EXPECT_NE(::fcntl(std::stoi(entry.path().filename().string()), F_GETFD) & FD_CLOEXEC, 0);
  }
  // Without this count the test would pass when no descriptor matched and nothing had been
  // checked.
  EXPECT_EQ(found, 1);
  std::filesystem::remove(path);
}
