// config.xml reading (XML reader + VLMConfigParser) and the typed preference lookups.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/runtime/Log.h"
#include "platform/runtime/XMLParser.h"
#include "shell/VLMConfigParser.h"
#include "shell/VelumPreferences.h"

namespace {

// Records every callback so the reader itself can be checked without the
// config semantics on top.
struct RecordingDelegate : vlm::XMLParserDelegate {
  std::vector<std::string> events;
  std::string text;
  std::vector<std::string> errors;
  // Attributes appear in the iteration order of XMLAttributes, not in document order. The first
  // test writes xmlns:w before A and b, yet expects it last in the recorded event.
  void didStartElement(const std::string& name, const vlm::XMLAttributes& attributes) override {
    std::string e = "<" + name;
    for (const auto& [k, v] : attributes) e += " " + k + "=" + v;
    events.push_back(e + ">");
  }
  void didEndElement(const std::string& name) override { events.push_back("</" + name + ">"); }
  // Appends rather than assigns, because the text of one document can arrive in several calls. In
  // the first test the Child element splits it, and "hi & " and "there" must join up.
  void foundCharacters(std::string_view chars) override { text += chars; }
  void parseErrorOccurred(const std::string& description) override { errors.push_back(description); }
};

// Keeps the reader's verdict next to the parser, since a failed parse still leaves usable results
// in the parser. Tests that depend on a full read check ok first.
struct Parsed {
  bool ok;
  VLMConfigParser parser;
};

// The widget wrapper supplies the single root element that XML demands, so a body may be empty or
// hold several siblings. A body with broken markup comes back with ok false and whatever had been
// read up to that point.
Parsed parseConfig(const std::string& body) {
  Parsed result{false, {}};
  result.ok = vlm::XMLParser::parse("<widget>" + body + "</widget>", result.parser);
  return result;
}

}  // namespace

// ---- XMLParser ----

TEST(XMLParser, ReportsElementsAttributesAndTextAsWritten) {
  RecordingDelegate d;
  ASSERT_TRUE(vlm::XMLParser::parse(
      R"(<?xml version="1.0"?><w:Root xmlns:w="urn:x" A="1" b='&lt;2&gt;'>hi &amp; <Child/>there</w:Root>)", d));
  // The prefix w: stays part of the element name, and xmlns:w is reported as an ordinary
  // attribute. Entities are already decoded here: the source &lt;2&gt; arrives as <2>. A
  // self-closing Child gives both a start and an end event.
  EXPECT_EQ(d.events, (std::vector<std::string>{"<w:Root A=1 b=<2> xmlns:w=urn:x>", "<Child>", "</Child>",
                                                "</w:Root>"}));
  EXPECT_EQ(d.text, "hi & there");
  EXPECT_TRUE(d.errors.empty());
}

// The reader streams its events, so those before the error have reached the delegate by the time
// parse returns false. A start tag that is itself faulty gives no event: with the duplicate
// attribute x, <a> is recorded but <b> is not.
TEST(XMLParser, ErrorKeepsEarlierEventsAndReportsOnce) {
  struct Case {
    const char* xml;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"<a><b></b><c></a>", {"<a>", "<b>", "</b>", "<c>"}},  // mismatched end tag
      {"<a><b x='1' x='2'/></a>", {"<a>"}},                  // duplicate attribute
      {"<a></a><b/>", {"<a>", "</a>"}},                      // junk after document element
      {"<a>", {"<a>"}},                                      // unclosed at end of input
      {"", {}},                                              // no element at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    RecordingDelegate d;
    EXPECT_FALSE(vlm::XMLParser::parse(c.xml, d));
    EXPECT_EQ(d.events, c.events);
    // Must be fatal, because the next line indexes errors[0], which does not exist when nothing
    // was reported. A failure here also ends the loop, so later cases do not run.
    ASSERT_EQ(d.errors.size(), 1u);
    EXPECT_FALSE(d.errors[0].empty());
  }
}

TEST(XMLParser, ParseFileReadsFileAndRejectsUnreadablePaths) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  auto dir = std::filesystem::temp_directory_path() / ("velum_config_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / "config.xml";
  {
    // The stream lives in its own block so that its destructor flushes and closes the file before
    // parseFile opens it.
    std::ofstream out(path, std::ios::binary);
    out << R"(<widget><content src="index.html"/><preference name="Fullscreen" value="true"/></widget>)";
  }
  VLMConfigParser parser;
  EXPECT_TRUE(vlm::XMLParser::parseFile(path.string(), parser));
  EXPECT_EQ(parser.startPage(), "index.html");
  // The preference name is folded to lower case, while the value stays the text "true" and is not
  // turned into a boolean.
  EXPECT_EQ(parser.settings(), Json({{"fullscreen", "true"}}));

  // Two kinds of unreadable path: a file that does not exist, and a directory, which exists but
  // cannot be read as a file.
  for (const auto& bad : {(dir / "missing.xml").string(), dir.string()}) {
    SCOPED_TRACE(bad);
    RecordingDelegate d;
    EXPECT_FALSE(vlm::XMLParser::parseFile(bad, d));
    EXPECT_TRUE(d.events.empty());
    EXPECT_TRUE(d.errors.empty());  // the delegate is not consulted at all
  }
  // The checks above are all EXPECT, which do not return early, so this cleanup is reached even
  // when one of them fails.
  std::filesystem::remove_all(dir);
}

// ---- VLMConfigParser ----

TEST(VLMConfigParser, PreferencesAreLowerCasedAndLaterOnesWin) {
  auto p = parseConfig(R"(
    <preference name="DisallowOverscroll" value="TRUE"/>
    <preference name="Orientation" value="portrait"/>
    <preference name="ORIENTATION" value="landscape"/>
    <preference value="no-name"/>
    <preference name="NoValue"/>
    <Preference name="WrongCase" value="x"/>
    <pref name="Other" value="x"/>)");
  ASSERT_TRUE(p.ok);
  // Orientation and ORIENTATION fold to one key, so the later landscape replaces portrait. A
  // preference without a name is dropped, but one without a value is stored as empty text. Element
  // names are matched exactly, so Preference and pref add nothing.
  EXPECT_EQ(p.parser.settings(),
            Json({{"disallowoverscroll", "TRUE"}, {"orientation", "landscape"}, {"novalue", ""}}));
  // The stored value is still "TRUE" as written, so ignoring its case is the job of the bool
  // lookup. The next line shows that the lookup folds the key as well.
  EXPECT_TRUE(velumBoolSettingForKey(p.parser.settings(), "disallowoverscroll", false));
  EXPECT_TRUE(velumBoolSettingForKey(p.parser.settings(), "DisallowOverscroll", false));
}

TEST(VLMConfigParser, FeaturesMapServicesToClassesAndCollectStartupPlugins) {
  // IOS-Package in the StatusBar feature checks that param names are matched without regard to
  // case. The last feature repeats the first one's name in another case and has no onload, so it
  // changes the class but neither adds nor removes a startup entry.
  auto p = parseConfig(R"(
    <feature name="Device">
      <param name="ios-package" value="VLMDevice"/>
      <param name="onload" value="true"/>
    </feature>
    <feature name="StatusBar">
      <param name="IOS-Package" value="VLMStatusBar" onload="TRUE"/>
    </feature>
    <feature name="Camera">
      <param name="ios-package" value="VLMCamera"/>
      <param name="onload" value="True"/>
    </feature>
    <feature name="device">
      <param name="ios-package" value="VLMDevice2"/>
    </feature>)");
  ASSERT_TRUE(p.ok);
  // "device" keeps its first position but takes the class of its last feature.
  EXPECT_EQ(p.parser.pluginsDict(),
            Json({{"device", "VLMDevice2"}, {"statusbar", "VLMStatusBar"}, {"camera", "VLMCamera"}}));
  // A value of "True" is not the exact "true" that an onload param needs, but the
  // onload attribute is compared case-insensitively.
  EXPECT_EQ(p.parser.startupPluginNames(), (std::vector<std::string>{"device", "statusbar"}));
}

// Startup names are gathered per param, with no check for duplicates. The first param qualifies by
// both its value and its attribute yet counts once; the second and third qualify by the attribute
// alone, whatever their name. "false" and "yes" do not qualify, which leaves three entries of "a".
TEST(VLMConfigParser, StartupEntriesArePerParamElement) {
  auto p = parseConfig(R"(
    <feature name="A">
      <param name="onload" value="true" onload="true"/>
      <param name="something" value="x" onload="true"/>
      <param onload="true"/>
      <param name="onload" value="false"/>
      <param name="x" value="y" onload="yes"/>
    </feature>)");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.parser.startupPluginNames(), (std::vector<std::string>{"a", "a", "a"}));
  // None of the params is an ios-package, so no class is mapped. A startup entry therefore does
  // not depend on the feature having a class.
  EXPECT_TRUE(p.parser.pluginsDict().empty());
}

// A param belongs to the feature name in force when its start tag is read, and a closing feature
// tag ends that. The names are not stacked: once the nameless inner feature closes, Outer is not
// restored, so AfterInnerClose is ignored and "outer" gets no entry at all.
TEST(VLMConfigParser, ParamsOutsideANamedFeatureAreIgnored) {
  auto p = parseConfig(R"(
    <param name="ios-package" value="Loose" onload="true"/>
    <feature>
      <param name="ios-package" value="Nameless" onload="true"/>
    </feature>
    <feature name="Kept"><param name="ios-package" value="VLMKept"/></feature>
    <param name="ios-package" value="AfterClose" onload="true"/>
    <feature name="Outer">
      <feature><param name="ios-package" value="InsideNameless"/></feature>
      <param name="ios-package" value="AfterInnerClose"/>
    </feature>)");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.parser.pluginsDict(), Json({{"kept", "VLMKept"}}));
  EXPECT_TRUE(p.parser.startupPluginNames().empty());
}

TEST(VLMConfigParser, LastContentIsTheStartPage) {
  EXPECT_EQ(parseConfig("").parser.startPage(), std::nullopt);
  // The last content element has no src and so leaves the page at b.html. "Last" means the last
  // one that carries a src. Without any src, as in the href case below, the result is nullopt
  // rather than empty text.
  EXPECT_EQ(parseConfig(R"(<content src="a.html"/><content src="b.html"/><content/>)").parser.startPage(),
            "b.html");
  EXPECT_EQ(parseConfig(R"(<content href="a.html"/>)").parser.startPage(), std::nullopt);
}

// Elements the parser has no use for are skipped without failing the parse, and they leave no
// trace in the settings, the plugins or the start page.
TEST(VLMConfigParser, NavigationRulesAreNotReadHere) {
  auto p = parseConfig(R"(<allow-navigation href="*"/><allow-intent href="tel:*"/>)");
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.parser.settings().empty());
  EXPECT_TRUE(p.parser.pluginsDict().empty());
  EXPECT_FALSE(p.parser.startPage());
}

TEST(VLMConfigParser, XMLErrorKeepsWhatWasReadBeforeItWithoutLogging) {
  // Has to exist before the parse starts, so that a line logged during it would be captured.
  vlm::LogCapture capture;
  VLMConfigParser parser;
  // The unquoted attribute on broken is what stops the reader. The feature around it is still open
  // then, but its param was recorded when the param's own start tag was read, so "f" appears in
  // both the class map and the startup list. The After entries come too late to be seen.
  EXPECT_FALSE(vlm::XMLParser::parse(R"(<widget>
      <preference name="Before" value="1"/>
      <content src="before.html"/>
      <feature name="F"><param name="ios-package" value="VLMF" onload="true"/>
      <broken attr=noquotes/>
      <preference name="After" value="2"/>
      <content src="after.html"/>
    </widget>)",
                                     parser));
  EXPECT_EQ(parser.settings(), Json({{"before", "1"}}));
  EXPECT_EQ(parser.startPage(), "before.html");
  EXPECT_EQ(parser.pluginsDict(), Json({{"f", "VLMF"}}));
  EXPECT_EQ(parser.startupPluginNames(), (std::vector<std::string>{"f"}));
  // The failure shows only in the return value of parse, so a caller that wants it in the log has
  // to write it there itself.
  EXPECT_TRUE(capture.lines().empty());
}

// ---- Preference lookups ----

TEST(VelumPreferences, LookupAndStoreUseLowerCasedKeys) {
  Json settings = Json::object();
  setVelumSetting(settings, "Value", "MixedCase");
  // Storing folds the key but not the value: MixedCase becomes mixedcase, while "Value" keeps its
  // capital.
  EXPECT_EQ(settings, Json({{"mixedcase", "Value"}}));
  EXPECT_EQ(velumSettingForKey(settings, "MIXEDCASE"), "Value");
  EXPECT_TRUE(velumSettingForKey(settings, "absent").is_null());
  // A default Json is null rather than an object, and a lookup in it must answer null just as it
  // does for an absent key.
  EXPECT_TRUE(velumSettingForKey(Json(), "mixedcase").is_null());
}

TEST(VelumPreferences, BoolReadsTextsNumbersAndBooleans) {
  struct Case {
    Json value;
    bool defaultValue;
    bool expected;
  };
  // Text counts as true for "1" or "true" in any letter case, and as false for "0" or "false".
  // Numbers count only when they equal exactly 1 or 0, whether whole or floating. Everything else
  // gives the default: "yes" returns false with default false and true with default true. Text is
  // not trimmed, so " true" falls back too.
  const Case cases[] = {
      {"TRUE", false, true},  {"True", false, true},   {"1", false, true},     {"false", true, false},
      {"FALSE", true, false}, {"0", true, false},      {"yes", false, false},  {"yes", true, true},
      {"no", true, true},     {" true", false, false}, {"", true, true},       {"2", false, false},
      {1, false, true},       {0, true, false},        {1.0, false, true},     {0.0, true, false},
      {2, false, false},      {2, true, true},         {0.5, false, false},    {-1, true, true},
      {true, false, true},    {false, true, false},    {Json::array(), true, true},
      {Json::object(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump() + " default " + (c.defaultValue ? "true" : "false"));
    // Stored under "key" but looked up as "Key" below, so each case also passes through the key
    // folding.
    Json settings = {{"key", c.value}};
    vlm::LogCapture capture;
    EXPECT_EQ(velumBoolSettingForKey(settings, "Key", c.defaultValue), c.expected);
    EXPECT_TRUE(capture.lines().empty());  // only a missing key is logged
  }
}

TEST(VelumPreferences, MissingBoolLogsTheDefaultOnEveryLookup) {
  // The nulled entry exists but holds null, and it has to be treated and logged like a missing
  // key.
  Json settings = {{"other", "true"}, {"nulled", nullptr}};
  vlm::LogCapture capture;
  EXPECT_TRUE(velumBoolSettingForKey(settings, "MissingKey", true));
  EXPECT_TRUE(velumBoolSettingForKey(settings, "MissingKey", true));
  EXPECT_FALSE(velumBoolSettingForKey(settings, "Nulled", false));
  // The message quotes the key as the caller spelled it, not in its folded form, and shows the
  // default as upper-case text. Nothing remembers earlier lookups, so the repeated one logs a
  // second line.
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                R"(The preference key "MissingKey" is not defined and will default to "TRUE")",
                R"(The preference key "MissingKey" is not defined and will default to "TRUE")",
                R"(The preference key "Nulled" is not defined and will default to "FALSE")",
            }));
}

TEST(VelumPreferences, FloatReadsTheLeadingNumberInSinglePrecision) {
  struct Case {
    Json value;
    // A double that holds a single-precision result. For 0.1 that is the float 0.1f widened again,
    // which differs from the double 0.1, hence the casts in the table.
    double expected;
  };
  // Leading blanks and a sign are accepted, and reading stops at the first character that cannot
  // continue the number. An exponent without digits is left out, so "1e+" gives 1. Text without a
  // leading number gives 0, not the default. 16777217 is 2^24 + 1, which a float rounds to
  // 16777216.
  const Case cases[] = {
      {"1500ms", 1500.0},
      {"  \t-2.5e2x", -250.0},
      {"+.5", 0.5},
      {"3.", 3.0},
      {"1e", 1.0},
      {"1e+", 1.0},
      {"abc", 0.0},
      {"", 0.0},
      {".", 0.0},
      {"-", 0.0},
      {"0x10", 0.0},  // only decimal: reads the "0"
      {"inf", 0.0},
      {"nan", 0.0},
      {"0.1", static_cast<double>(0.1f)},
      {0.1, static_cast<double>(0.1f)},
      {3, 3.0},
      {16777217, 16777216.0},  // not representable in float
      {true, 1.0},
      {false, 0.0},
      {Json::array({1}), 0.0},
      {Json::object(), 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // The default of 42 matches no expected value, so a case that wrongly fell back to it would
    // fail. Only a null or absent value uses the default, as the two checks after the loop show.
    EXPECT_EQ(velumFloatSettingForKey(Json{{"delay", c.value}}, "Delay", 42.0), c.expected);
  }
  EXPECT_EQ(velumFloatSettingForKey(Json{{"delay", nullptr}}, "delay", 42.0), 42.0);
  EXPECT_EQ(velumFloatSettingForKey(Json::object(), "delay", 0.25), 0.25);
}

TEST(VelumPreferences, FloatOutOfSinglePrecisionRangeSaturates) {
  // 1e300 lies far beyond the largest float, about 3.4e38, so narrowing gives infinity with the
  // sign kept. Numbers and text must agree on this.
  EXPECT_EQ(velumFloatSettingForKey(Json{{"k", 1e300}}, "k", 0), HUGE_VAL);
  EXPECT_EQ(velumFloatSettingForKey(Json{{"k", -1e300}}, "k", 0), -HUGE_VAL);
  EXPECT_EQ(velumFloatSettingForKey(Json{{"k", "1e300"}}, "k", 0), HUGE_VAL);
  // Too small for a float, so it becomes 0. The default of 5 shows that this counts as a value
  // read and not as a missing one.
  EXPECT_EQ(velumFloatSettingForKey(Json{{"k", "1e-300"}}, "k", 5), 0.0);
}

TEST(VelumPreferences, FloatFromConfigIgnoresTheProcessLocale) {
  // A comma-decimal locale must not turn "0.5" into 0 (GTK applies the user's locale).
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because the string setlocale returns may be overwritten by the next setlocale
  // call.
  std::string saved = previous ? previous : "C";
  // A failed setlocale returns null and leaves the locale as it was, so the skip below has nothing
  // to restore.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
    GTEST_SKIP() << "no comma-decimal locale installed";
  }
  auto p = parseConfig(R"(<preference name="SplashScreenDelay" value="0.5"/>)");
  // Read while the comma locale is active, then the locale is put back before the check, so later
  // tests in this process run under the previous one.
  double value = velumFloatSettingForKey(p.parser.settings(), "SplashScreenDelay", 0);
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(value, 0.5);
}

TEST(VelumPreferences, SplashScreenDelayFromConfig) {
  auto p = parseConfig(R"(<preference name="SplashScreenDelay" value="1500ms"/>)");
  // The unit suffix is ignored and the number is not converted: "1500ms" gives 1500. The default
  // of 3000 would show if the text were rejected.
  EXPECT_EQ(velumFloatSettingForKey(p.parser.settings(), "SplashScreenDelay", 3000), 1500.0);
}
