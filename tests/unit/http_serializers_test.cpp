// The native HTTP plugins' wire format: form encoding and its escaping set,
// the four request serializers and their default headers, the multipart
// layouts of both plugins, response text decoding and the success/failure
// decision, plus the argument checks that answer before anything is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "platform/runtime/Base64.h"
#include "platform/runtime/Log.h"
#include "platform/linux/LinuxDeviceInfo.h"
#include "platform/runtime/MainLoop.h"
#include "platform/services/HTTPClient.h"
#include "platform/sim/SimDeviceServices.h"
#include "plugins/http/HttpSerializers.h"
#include "plugins/http/VelumHttpPlugin.h"
#include "shell/VLMCommandQueue.h"
#include "tests/support/ShellFixture.h"

namespace {

using namespace vlm::http;

// A plain literal passed here ends at its first NUL. Inputs that contain one are built as
// std::string with an explicit length, which the view then keeps.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Fixed facts make the default headers predictable. A fresh copy is returned by each call, so a
// test may change its own without touching the others.
DefaultHeaderFacts facts() {
  DefaultHeaderFacts f;
  f.preferredLanguages = {"en-US", "de"};
  f.infoDictionary = Json{{"CFBundleExecutable", "Demo"}, {"CFBundleShortVersionString", "1.2"}};
  f.deviceModel = "ThinkPad X1";
  f.systemVersion = "12";
  f.screenScale = 2;
  return f;
}

// ---- form encoding ----

TEST(HttpFormEncoding, NestedValuesSortedKeysAndEscaping) {
  struct Case {
    Json parameters;
    std::string encoded;
  };
  // Keys come out sorted whatever their order in the object. Nested keys go in brackets, and the
  // brackets are escaped too: a[y] becomes a%5By%5D. A null leaves the key without "=", array
  // elements repeat the key with [], true and false become 1 and 0, and a space is %20, not "+".
  // Text beyond ASCII is escaped byte by byte in UTF-8, so é gives %C3%A9.
  const std::vector<Case> cases{
      {Json::parse(R"({"b": [1, 2], "a": {"y": "x y", "z": null}})"), "a%5By%5D=x%20y&a%5Bz%5D&b%5B%5D=1&b%5B%5D=2"},
      {Json{{"q", "a b&c"}}, "q=a%20b%26c"},
      {Json{{"t", true}, {"f", false}, {"n", 1.5}, {"i", -3}}, "f=0&i=-3&n=1.5&t=1"},
      // The characters left alone, and the reserved ones a query would keep.
      {Json{{"k", "AZaz09-._~/?"}}, "k=AZaz09-._~/?"},
      {Json{{"k", ":#[]@!$&'()*+,;="}}, "k=%3A%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
      {Json{{"k", "h\xC3\xA9\xF0\x9F\x98\x80"}}, "k=h%C3%A9%F0%9F%98%80"},
      {Json{{"m", Json{{"n", Json::array({Json{{"x", 1}}})}}}}, "m%5Bn%5D%5B%5D%5Bx%5D=1"},
      {Json::object(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(formEncode(c.parameters), c.encoded) << c.parameters.dump();
}

// ---- request serializers ----

struct WireCase {
  std::string method;
  std::string url;
  std::string serializer;
  // Null means that the request carries no data, which is not the same as an empty object.
  Json data;
  // The table's {} is a null value; the loop turns it into an empty object before the call.
  Json headers;
  // Differs from the URL above where the parameters travel in the query.
  std::string expectedUrl;
  std::optional<std::string> contentType;  // nullopt: no Content-Type header at all
  std::string body;
};

TEST(HttpRequestSerializers, BytesAndContentTypeOnTheWire) {
  // JSON escapes the slash, so x/y is sent as x\/y. The utf8 serializer sends the "text" member
  // alone and raw sends the bytes unchanged; the explicit length 3 keeps the leading NUL in the
  // expected body. For GET and DELETE the body stays empty and no type is set, even with the json
  // serializer. A URL that already has a query is extended with "&", as in p?x=1&a=1.
  const std::vector<WireCase> cases{
      {"POST", "http://h/p", "json", Json{{"a", "x/y"}}, {}, "http://h/p", "application/json", R"({"a":"x\/y"})"},
      {"PUT", "http://h/p", "utf8", Json{{"text", "h\xC3\xA9llo"}}, {}, "http://h/p", "text/plain; charset=utf-8",
       "h\xC3\xA9llo"},
      {"PATCH", "http://h/p", "raw", Json::binary({0, 1, 255}), {}, "http://h/p", "application/octet-stream",
       std::string("\0\1\xFF", 3)},
      {"POST", "http://h/p", "default", Json{{"q", "a b&c"}}, {}, "http://h/p", "application/x-www-form-urlencoded",
       "q=a%20b%26c"},
      // A type JavaScript passes wins over the serializer's, whatever its case.
      {"POST", "http://h/p", "json", Json{{"a", 1}}, Json{{"content-type", "application/vnd.x+json"}}, "http://h/p",
       "application/vnd.x+json", R"({"a":1})"},
      // Requests without data: the form serializer still types the empty body.
      {"OPTIONS", "http://h/p", "default", nullptr, {}, "http://h/p", "application/x-www-form-urlencoded", ""},
      {"GET", "http://h/p", "default", nullptr, {}, "http://h/p", std::nullopt, ""},
      // Query methods carry their parameters in the URL.
      {"GET", "http://h/p", "default", Json{{"a", "1 2"}}, {}, "http://h/p?a=1%202", std::nullopt, ""},
      {"DELETE", "http://h/p?x=1", "json", Json{{"a", 1}}, {}, "http://h/p?x=1&a=1", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Names the failing case, since the checks below are shared by the whole table.
    SCOPED_TRACE(c.method + " " + c.serializer + " " + c.data.dump());
    auto request = serializeRequest(c.method, c.url, c.serializer, c.data,
                                    c.headers.is_null() ? Json::object() : c.headers, facts());
    EXPECT_EQ(request.url, c.expectedUrl);
    EXPECT_EQ(textOf(request.body), c.body);
    // The type passed as "content-type" has to be found under this spelling as well.
    const std::string* type = findHeader(request.headers, "Content-Type");
    // A missing header gives a null pointer. Turning it into an empty optional keeps "no header"
    // apart from a header with an empty value.
    EXPECT_EQ(type ? std::optional<std::string>(*type) : std::nullopt, c.contentType);
  }
}

TEST(HttpRequestSerializers, DataThatCannotBeEncodedFailsSetup) {
  // The json serializer takes no bare text at the top level.
  EXPECT_THROW(serializeRequest("POST", "http://h/", "json", "just text", {}, facts()), SerializationError);
  // JSON has no form for binary data, so one binary member makes the whole object fail.
  EXPECT_THROW(serializeRequest("POST", "http://h/", "json", Json{{"b", Json::binary({1})}}, {}, facts()),
               SerializationError);
  // The byte 0xFF occurs nowhere in UTF-8, so the text cannot be written as JSON.
  EXPECT_THROW(serializeRequest("POST", "http://h/", "json", Json{{"s", "\xFF"}}, {}, facts()), SerializationError);
  // The utf8 serializer needs a "text" member; another member does not stand in for it.
  EXPECT_THROW(serializeRequest("POST", "http://h/", "utf8", Json{{"other", 1}}, {}, facts()), SerializationError);
  // The data is an empty object, which can be encoded, so the URL is what fails here.
  EXPECT_THROW(serializeRequest("POST", "not a url", "json", Json::object(), {}, facts()), SerializationError);
  // The four lists belong together by index and have one entry each. The space and the "!" lie
  // outside the base64 alphabet, so the buffer cannot be decoded.
  Json badBuffers{{"buffers", {"not base64!"}}, {"names", {"f"}}, {"fileNames", {nullptr}}, {"types", {nullptr}}};
  EXPECT_THROW(serializeRequest("POST", "http://h/", "multipart", badBuffers, {}, facts()), SerializationError);
}

TEST(HttpRequestSerializers, DefaultHeadersAndTheirReplacement) {
  // The caller's header is in lower case on purpose: it has to replace the default User-Agent
  // although the spelling differs.
  auto request = serializeRequest("GET", "http://h/", "default", nullptr, Json{{"user-agent", "mine"}}, facts());
  // Checked fatally because the next line dereferences the pointer.
  ASSERT_NE(findHeader(request.headers, "Accept-Language"), nullptr);
  EXPECT_EQ(*findHeader(request.headers, "Accept-Language"), "en-US;q=1, de;q=0.9");
  EXPECT_EQ(*findHeader(request.headers, "User-Agent"), "mine");
  // Both spellings are counted together. Exactly one header may remain, or the server would
  // receive the default beside the caller's.
  EXPECT_EQ(std::count_if(request.headers.begin(), request.headers.end(),
                          [](const auto& h) { return h.first == "User-Agent" || h.first == "user-agent"; }),
            1);

  // The weight falls by 0.1 per language and the list ends at 0.5, so six of the seven are kept
  // and "g" is dropped.
  EXPECT_EQ(acceptLanguageHeader({"a", "b", "c", "d", "e", "f", "g"}),
            "a;q=1, b;q=0.9, c;q=0.8, d;q=0.7, e;q=0.6, f;q=0.5");
  // The system is written as "iOS" whatever the device, and the scale always has two decimals, so
  // 2 becomes 2.00.
  EXPECT_EQ(userAgentHeader(facts()), "Demo/1.2 (ThinkPad X1; iOS 12; Scale/2.00)");

  DefaultHeaderFacts fallback = facts();
  // Replacing the dictionary removes both preferred entries. The identifier then stands in for the
  // executable's name, and CFBundleVersion for the short version.
  fallback.infoDictionary = Json{{"CFBundleIdentifier", "org.example.app"}, {"CFBundleVersion", "77"}};
  fallback.screenScale = 1;
  // The whole header goes through the transform: other scripts are spelled
  // in Latin letters, then in plain ASCII, and what has no spelling is
  // dropped. (Right after Greek, ";" is the Greek question mark.)
  for (auto [model, agent] :
       {std::pair{"Caf\xC3\xA9 \xE6\xBC\xA2", "org.example.app/77 (Cafe han; iOS 12; Scale/1.00)"},
        std::pair{"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1", "org.example.app/77 (Ellada? iOS 12; Scale/1.00)"},
        std::pair{"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xC3\xB8",
                  "org.example.app/77 (Privet o; iOS 12; Scale/1.00)"},
        std::pair{"Box \xE2\x98\x83", "org.example.app/77 (Box ; iOS 12; Scale/1.00)"}}) {
    // Only the model changes between the cases; name, version and scale stay as set above. The
    // snowman has no spelling and vanishes, but the space before it remains, hence "Box ;".
    fallback.deviceModel = model;
    EXPECT_EQ(userAgentHeader(fallback), agent);
  }
}

TEST(HttpDeviceInfo, DefaultHeaderFactsComeFromTheDeviceInformationService) {
  vlm::sim::SimDeviceServices device;
  // The scenario names two members, and they are merged into the simulated description instead of
  // replacing it.
  device.applyScenario(Json{{"device", {{"model", "Slate 7"}, {"systemVersion", "9.1"}}}});
  const DefaultHeaderFacts f = defaultHeaderFacts(device.deviceInfo());
  EXPECT_EQ(f.deviceModel, "Slate 7");
  EXPECT_EQ(f.systemVersion, "9.1");
  EXPECT_EQ(device.deviceInfo().description().manufacturer, "Velum");  // a member left out keeps its value
}

TEST(HttpDeviceInfo, OsReleaseNamesTheSystem) {
  struct Case {
    const char* text;
    const char* name;
    const char* version;
  };
  // NAME is used even when PRETTY_NAME comes first. Values may stand in double quotes, in single
  // quotes or in none, and a text without VERSION_ID ends with an empty version.
  for (const auto& c : {Case{"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
                             "Debian GNU/Linux", "12"},
                        Case{"NAME=Fedora Linux\nVERSION_ID=40\n", "Fedora Linux", "40"},
                        Case{"NAME='Arch Linux'\nID=arch\n", "Arch Linux", ""}}) {
    // Made anew for each case, so the version of one system cannot show up in the next, which may
    // have none.
    vlm::services::DeviceDescription d;
    vlm::linux_backend::LinuxDeviceInfo::readOsRelease(c.text, d);
    EXPECT_EQ(d.systemName, c.name) << c.text;
    EXPECT_EQ(d.systemVersion, c.version) << c.text;
  }
}

// ---- headers that would break the request ----

TEST(HttpHeaderRefusal, NamesMustBeTokensAndNothingMayBreakTheLine) {
  using vlm::services::headerProblem;
  struct Case {
    std::string name;
    std::string value;
    bool refused;
  };
  // Names may use the token characters of HTTP and nothing else, so a space, a colon, a
  // parenthesis, a byte beyond ASCII or an empty name is refused. Values may be empty and may hold
  // tabs and quotes, but not CR, LF or NUL. The length 15 is 1 + 1 + 13: the digit, the NUL and
  // "Injected: yes"; without it the literal would end at the NUL and pass.
  const std::vector<Case> cases{
      {"X-Ok", "a value; with = signs, \"quotes\" and \t tabs", false},
      {"!#$%&'*+-.^_`|~09azAZ", "", false},
      {"X-Evil", "1\r\nInjected: yes", true},
      {"X-Evil", "1\nInjected: yes", true},
      {"X-Evil", "1\rInjected: yes", true},
      {"X-Evil", std::string("1\0Injected: yes", 15), true},
      {"X-Evil\r\nInjected", "1", true},
      {"X Space", "1", true},
      {"X:Colon", "1", true},
      {"", "1", true},
      {"Caf\xC3\xA9", "1", true},
      {"X-(paren)", "1", true},
  };
  for (const auto& c : cases) {
    auto problem = headerProblem(c.name, c.value);
    EXPECT_EQ(problem.has_value(), c.refused) << c.name;
    // The reason names the header, cut before the first line break.
    if (problem && !c.name.empty()) {
      // Six characters are exactly "X-Evil", which stops just before the CR in the name that
      // contains one. The empty name is left out because an empty text is found in anything.
      EXPECT_NE(problem->find(c.name.substr(0, 6)), std::string::npos) << *problem;
    }
  }
}

TEST(HttpRequestSerializers, PreferredLanguagesFromTheLocaleEnvironment) {
  struct Case {
    const char* language;
    const char* lcAll;
    std::vector<std::string> expected;
  };
  // LANGUAGE is a list in order of preference and wins over LC_ALL when both name languages.
  // Codeset and modifier are cut and "_" becomes "-", so fr_CA.UTF-8@euro gives fr-CA. A null
  // pointer stands for an unset variable.
  const std::vector<Case> cases{
      {"de_AT:de:en_GB", "de_AT.UTF-8", {"de-AT", "de", "en-GB"}},
      {nullptr, "fr_CA.UTF-8@euro", {"fr-CA"}},
      {"de:fr", "C", {"en"}},  // LANGUAGE is ignored under the C locale
  };
  // Copies are kept because a pointer from getenv may become invalid once setenv runs. The
  // optional tells an unset variable from one set to an empty text.
  std::optional<std::string> oldLanguage, oldAll;
  if (const char* v = std::getenv("LANGUAGE")) oldLanguage = v;
  if (const char* v = std::getenv("LC_ALL")) oldAll = v;
  for (const auto& c : cases) {
    // setenv must not be given a null value, so the unset case needs its own call.
    c.language ? setenv("LANGUAGE", c.language, 1) : unsetenv("LANGUAGE");
    // LC_ALL outranks LANG and the single LC_ variables, so the settings of the machine running
    // the test have no say.
    setenv("LC_ALL", c.lcAll, 1);
    // Not a fatal check: leaving the test here would skip the restoring below.
    EXPECT_EQ(preferredLanguagesFromEnvironment(), c.expected) << c.lcAll;
  }
  // The environment belongs to the whole process, and tests that run later in it would otherwise
  // see the values of the last case.
  oldLanguage ? setenv("LANGUAGE", oldLanguage->c_str(), 1) : unsetenv("LANGUAGE");
  oldAll ? setenv("LC_ALL", oldAll->c_str(), 1) : unsetenv("LC_ALL");
}

// ---- multipart ----

TEST(HttpMultipart, FormSerializerLayoutWithFileAndFieldParts) {
  // Entry i of the four lists describes part i. Part 0 has a file name and a type; part 1 has null
  // for both, so its filename parameter and its Content-Type line are left out. Buffers arrive in
  // base64 and go out as plain bytes.
  Json data{{"buffers", {vlm::base64Encode(bytesOf("hello")), vlm::base64Encode(bytesOf("v"))}},
            {"fileNames", {"a.txt", nullptr}},
            {"names", {"file", "field"}},
            {"types", {"text/plain", nullptr}}};
  // A fixed boundary makes the body comparable byte for byte. The Content-Type passed in loses
  // here, unlike with the json serializer, because the header has to name the boundary used in the
  // body.
  auto request = serializeRequest("POST", "http://h/", "multipart", data, Json{{"Content-Type", "x/ignored"}}, facts(),
                                  nullptr, "Boundary+0000000100000002");
  // The line break before a delimiter belongs to the delimiter and not to the part, so "hello"
  // stays five bytes long. The first delimiter has none before it, and the last one ends in "--".
  EXPECT_EQ(textOf(request.body),
            "--Boundary+0000000100000002\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
            "Content-Type: text/plain\r\n"
            "\r\n"
            "hello"
            "\r\n--Boundary+0000000100000002\r\n"
            "Content-Disposition: form-data; name=\"field\"\r\n"
            "\r\n"
            "v"
            "\r\n--Boundary+0000000100000002--\r\n");
  EXPECT_EQ(*findHeader(request.headers, "Content-Type"), "multipart/form-data; boundary=Boundary+0000000100000002");
  // The length counts the finished body, delimiters included.
  EXPECT_EQ(*findHeader(request.headers, "Content-Length"), std::to_string(request.body.size()));
  // Without a boundary from the caller a new one is made: the prefix and 16 upper-case hexadecimal
  // digits.
  EXPECT_TRUE(std::regex_match(makeMultipartBoundary(), std::regex("Boundary\\+[0-9A-F]{16}")));
}

TEST(HttpMultipart, XhrLayoutStatusTextsAndBoundary) {
  // Has to exist before the body is built, or the message about the skipped part would not be
  // captured.
  vlm::LogCapture log;
  // Three entries go in, and two parts are expected: the blob in the middle is of an unsupported
  // type.
  Bytes body = xhrMultipartBody(
      Json::array({Json{{"key", "a"}, {"type", "string"}, {"value", "hi"}},
                   Json{{"key", "x"}, {"type", "blob"}, {"value", "zz"}},
                   Json{{"key", "f"}, {"type", "file"}, {"value", vlm::base64Encode(bytesOf("\x01\x02"))},
                        {"fileName", "b.bin"}, {"mimeType", "application/x-b"}}}),
      "B");
  // Unlike the form serializer, this layout gives each part its own Content-Length, counted after
  // decoding: the file's base64 text stands for two bytes. Text parts carry a type as well. The
  // skipped blob leaves neither a delimiter nor an empty part.
  EXPECT_EQ(textOf(body),
            "--B\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 2\r\n\r\nhi\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"b.bin\"\r\nContent-Type: application/x-b\r\n"
            "Content-Length: 2\r\n\r\n\x01\x02\r\n"
            "--B--\r\n");
  // The log is where the dropped part shows, since the body has no trace of it.
  EXPECT_TRUE(log.contains("Unsupported multipart type: blob"));

  // Fields that are not text neither throw nor vanish silently.
  EXPECT_EQ(textOf(xhrMultipartBody(Json::array({Json{{"key", 7}, {"type", "string"}, {"value", 42}},
                                                 Json{{"key", "f"}, {"type", "file"}, {"value", nullptr},
                                                      {"fileName", nullptr}, {"mimeType", false}}}),
                                    "B")),
            "--B\r\nContent-Disposition: form-data; name=\"7\"\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 2\r\n\r\n42\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"\"\r\nContent-Type: false\r\n"
            "Content-Length: 0\r\n\r\n\r\n"
            "--B--\r\n");

  // Compared as C strings, by content and not by pointer. A code outside the table, such as 418,
  // gets a fixed text, not a null pointer.
  EXPECT_STREQ(xhrStatusText(404), "Not Found");
  EXPECT_STREQ(xhrStatusText(418), "Unknown status code");
  EXPECT_STREQ(xhrStatusText(203), "Non-Authoritative Information");
  std::smatch m;
  // The match results point into this string, so it needs a name and must live as long as they are
  // read.
  std::string boundary = xhrBoundary();
  // Fatal, because the groups are converted to numbers below and would be empty without a match.
  ASSERT_TRUE(std::regex_match(boundary, m, std::regex("tev-xhr-boundary-(\\d+)-(\\d+)")));
  // Seconds since 2001-01-01: past 2020 (600000000) and far below the Unix epoch count.
  EXPECT_GT(std::stol(m[1]), 600000000L);
  // The epoch of 2001 lies 978307200 seconds after the Unix one. Unix time is already past
  // 1700000000, so a count from the wrong epoch fails here, while a right one stays below until
  // the 2050s.
  EXPECT_LT(std::stol(m[1]), 1700000000L);
  EXPECT_LT(std::stol(m[2]), 1000000L);
}

// ---- response decoding ----

TEST(HttpResponseDecoding, CandidatesAndTheCharsetRule) {
  struct Case {
    std::string bytes;
    // Empty when the response named no charset, which permits guessing; a named charset is
    // binding.
    std::optional<std::string> charset;
    // Empty when the bytes cannot be decoded, as opposed to an empty text.
    std::optional<std::string> text;
  };
  // A named charset is the one tried, and there is no fallback: 0xE9 under utf-8 or us-ascii
  // fails. Without a name Windows-1252 goes before ISO-8859-1, so 0x80 becomes the euro sign and
  // not a control character. In UTF-16 a byte-order mark decides the order and is not part of the
  // text: FF FE means little-endian.
  const std::vector<Case> cases{
      {"caf\xC3\xA9", "utf-8", "caf\xC3\xA9"},
      {std::string("a\0\xC3\xA9", 4), "utf-8", std::string("a\0\xC3\xA9", 4)},  // NUL is a character
      {"caf\xE9", "utf-8", std::nullopt},                          // not UTF-8 under a UTF-8 charset
      {"caf\xE9 \x80", std::nullopt, "caf\xC3\xA9 \xE2\x82\xAC"},  // Windows-1252 without a charset
      {"\x81", std::nullopt, "\xC2\x81"},                           // unassigned in 1252: ISO-8859-1 takes it
      {"plain", "koi8-r", std::nullopt},                            // not a candidate, even for ASCII bytes
      {"\xB1", "iso-8859-2", "\xC4\x85"},
      {"caf\xE9", "us-ascii", std::nullopt},
      {std::string("\xFF\xFEh\0i\0", 6), "utf-16", "hi"},
      {std::string("\0h\0i", 4), "utf-16", "hi"},                  // no byte-order mark: big-endian
      {std::string("\xFE\xFF\0h\0i", 6), "utf-16", "hi"},
      {"caf\xE9", "csisolatin1", "caf\xC3\xA9"},                   // IANA aliases of the candidates
      {"caf\xE9", "iso-ir-100", "caf\xC3\xA9"},
      {"plain", "csascii", "plain"},
      {"caf\xE9 \x80", "cp1252", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"caf\xE9", "ISO-8859-1", "caf\xC3\xA9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decodeResponseText(bytesOf(c.bytes), c.charset), c.text) << c.bytes << " " << c.charset.value_or("-");

  // Quotes are removed and the value is put in lower case. The parameter's name matches in any
  // case and may follow other parameters; without one the result is empty, the "no charset" input
  // of the table above.
  EXPECT_EQ(charsetOfContentType("text/plain; charset=\"UTF-8\""), "utf-8");
  EXPECT_EQ(charsetOfContentType("text/plain;format=flowed; Charset=koi8-r"), "koi8-r");
  EXPECT_EQ(charsetOfContentType("text/plain"), std::nullopt);
}

TEST(HttpResponseDecoding, SuccessAndFailureOfTheResponseSerializers) {
  HeaderList utf8{{"Content-Type", "text/plain; charset=utf-8"}};
  // The status decides: 404 is a failure although the body decodes well. The body then becomes the
  // error text, and the description is built from the status.
  auto notFound = serializeResponse("text", 404, utf8, bytesOf("missing"));
  EXPECT_FALSE(notFound.ok);
  EXPECT_EQ(notFound.errorText, "missing");
  EXPECT_EQ(notFound.description, "Request failed: not found (404)");

  // The reverse case: the status is fine, but the bytes are not UTF-8 as the header claims. A
  // fixed text replaces the body.
  auto undecodable = serializeResponse("json", 200, utf8, bytesOf("\xFF\xFE\xFD"));
  EXPECT_FALSE(undecodable.ok);
  EXPECT_EQ(undecodable.errorText, kUndecodableText);

  // No headers and no body are still a success for a binary type, with empty data.
  auto emptyBinary = serializeResponse("arraybuffer", 204, {}, {});
  EXPECT_TRUE(emptyBinary.ok);
  EXPECT_EQ(emptyBinary.data, "");

  // Binary data is handed over in base64, and the charset is not applied to it: 0xFF would be
  // invalid UTF-8. The bytes 00 FF give the groups 0, 15 and 60, which are "A", "P" and "8", then
  // one "=" as padding.
  auto binary = serializeResponse("blob", 200, utf8, bytesOf(std::string("\0\xFF", 2)));
  EXPECT_EQ(binary.data, "AP8=");

  // On failure even a binary type has its body decoded as text, so the caller can read the
  // server's message instead of base64.
  auto binaryFailure = serializeResponse("blob", 500, utf8, bytesOf("oops"));
  EXPECT_FALSE(binaryFailure.ok);
  EXPECT_EQ(binaryFailure.errorText, "oops");

  auto text = serializeResponse("text", 201, {}, bytesOf("caf\xE9"));
  EXPECT_TRUE(text.ok);
  EXPECT_EQ(text.data, "caf\xC3\xA9");
}

// ---- the plugin's argument checks (no request leaves the process) ----

struct Answer {
  // A value no check expects, so an answer that never came cannot pass for a real one. The plugins
  // answer 1 for OK and 9 for an error.
  int status = -1;
  Json message;
};

// Runs the two HTTP plugins inside a shell and talks to them as a page would. A command goes in
// through the queue, and the answer is read back from the scripts that the web view was asked to
// evaluate.
class HttpArgumentsTest : public vlm::test::ShellFixture {
 protected:
  void SetUp() override {
    makeBundle(configWith(
        R"(<feature name="VelumHttpPlugin"><param name="ios-package" value="VelumHttpPlugin"/></feature>
           <feature name="TEVXMLHttpRequest"><param name="ios-package" value="TEVXMLHttpRequest"/></feature>)"));
    loadController();
  }

  // The counter gives every call its own callback id. That matters because the evaluated scripts
  // pile up during a test and are searched from the start, so a reused id would find the older
  // answer.
  Answer run(const std::string& service, const std::string& action, Json arguments) {
    const std::string id = service + std::to_string(++serial_);
    controller->commandQueue()->execute(VLMInvokedUrlCommand(std::move(arguments), id, service, action));
    std::optional<Answer> answer;
    // Turns the main loop until the answer's script appears, for two seconds at most. The
    // predicate stores what it finds, so no second search is needed.
    vlm::spinUntil([&] { return (answer = find(id)).has_value(); }, std::chrono::milliseconds(2000));
    EXPECT_TRUE(answer) << action << " never answered";
    // After a timeout the default answer is returned, and the caller's checks fail on it instead
    // of reading an empty optional.
    return answer.value_or(Answer{});
  }

  std::optional<Answer> find(const std::string& id) const {
    // The closing quote is part of the pattern: without it an id ending in 1 would also match one
    // ending in 10.
    const std::string head = "nativeCallback('" + id + "',";
    for (const auto& script : webView()->evaluatedScripts) {
      auto at = script.find(head);
      if (at == std::string::npos) continue;
      std::string rest = script.substr(at + head.size());
      Answer answer;
      // What follows the id is the status, the message, the keep flag and a last 0. The status
      // ends at the first comma.
      answer.status = std::stoi(rest.substr(0, rest.find(',')));
      rest = rest.substr(rest.find(',') + 1);
      // The message may contain commas of its own, so the two trailing arguments are cut from the
      // right. From {"status":-1,"error":"x"},<keep>, 0) the two cuts leave the object alone.
      rest = rest.substr(0, rest.rfind(','));  // ", 0)"
      rest = rest.substr(0, rest.rfind(','));  // ",<keep>"
      // Needs exactly one JSON value to be left; parse throws on anything else, an empty text
      // included.
      answer.message = Json::parse(rest);
      return answer;
    }
    // No script for this id yet, which tells the waiting caller to go on.
    return std::nullopt;
  }

 private:
  int serial_ = 0;
};

TEST_F(HttpArgumentsTest, MalformedRequestsAnswerBeforeAnythingIsSent) {
  const Json multipartBad{{"buffers", {"%%%"}}, {"names", {"f"}}, {"fileNames", {nullptr}}, {"types", {nullptr}}};
  struct Case {
    const char* action;
    Json arguments;
  };
  // The last argument is the request id, null in the first case. The others fail on the URL, on a
  // buffer that is not base64, on a bare text for the json serializer and on a null third argument
  // for the download.
  const std::vector<Case> cases{
      {"get", Json::array({"http://127.0.0.1:9/", Json::object(), 5, true, "text", nullptr})},  // no request id
      {"get", Json::array({"::not a url", Json::object(), 5, true, "text", "r1"})},
      {"post", Json::array({"http://127.0.0.1:9/", multipartBad, "multipart", Json::object(), 5, true, "text", "r2"})},
      {"post", Json::array({"http://127.0.0.1:9/", "scalar", "json", Json::object(), 5, true, "text", "r3"})},
      {"downloadFile", Json::array({"http://127.0.0.1:9/", Json::object(), nullptr, 5, true, "r4"})},
  };
  for (const auto& c : cases) {
    Answer answer = run("VelumHttpPlugin", c.action, c.arguments);
    EXPECT_EQ(answer.status, 9) << c.arguments.dump();
    // The default 0 makes an answer without the member fail too.
    EXPECT_EQ(answer.message.value("status", 0), -1) << c.arguments.dump();
    EXPECT_TRUE(answer.message.contains("error")) << c.arguments.dump();
  }
  // A request refused during set-up must not leave the activity count raised.
  EXPECT_EQ(vlm::services::networkActivityCount(), 0);

  Answer upload = run("VelumHttpPlugin", "uploadFiles",
                      Json::array({"http://127.0.0.1:9/", Json::object(), Json::array({"/etc/hostname"}),
                                   Json::array({"f"}), 5, true, "text", "u1"}));
  // The failure happens while the body is put together. It is reported as 500, although no server
  // has answered, and not as the -1 of the cases above.
  EXPECT_EQ(upload.status, 9);
  EXPECT_EQ(upload.message, (Json{{"status", 500}, {"error", "Could not add file to post body."}}));

  Answer xhr = run("TEVXMLHttpRequest", "send", Json::array({"GET", "no url", Json::object(), nullptr}));
  // This plugin reports a failed request through the OK callback. The failure is in the message,
  // whose status 0 is what XMLHttpRequest shows for a request without a response.
  EXPECT_EQ(xhr.status, 1);
  EXPECT_EQ(xhr.message["status"], 0);
  EXPECT_EQ(xhr.message["error"], "The URL is missing or cannot be parsed.");
}

// A header with a line break is refused by the client before it connects:
// nothing listens on port 9, so a request that went out would answer -1.
TEST_F(HttpArgumentsTest, HeadersThatWouldBreakTheRequestAreRefused) {
  const std::string reason = "The value of the header \"X-Evil\" contains a line break or NUL.";
  Answer get = run("VelumHttpPlugin", "get",
                   Json::array({"http://127.0.0.1:9/", Json{{"X-Evil", "1\r\nInjected: yes"}}, 5, true, "text", "h1"}));
  EXPECT_EQ(get.status, 9);
  // A refused header has its own status, -5, which sets it apart from the -1 of a failed
  // connection.
  EXPECT_EQ(get.message, (Json{{"status", -5}, {"error", reason}}));
  Answer post = run("VelumHttpPlugin", "post",
                    Json::array({"http://127.0.0.1:9/", Json{{"a", 1}}, "json", Json{{"Bad Name", "1"}}, 5, true, "text", "h2"}));
  // Here the name is at fault and not the value, and the reason says so.
  EXPECT_EQ(post.message, (Json{{"status", -5}, {"error", "The header name \"Bad Name\" is not a valid token."}}));
  EXPECT_EQ(vlm::services::networkActivityCount(), 0);

  Answer xhr = run("TEVXMLHttpRequest", "send",
                   Json::array({"GET", "http://127.0.0.1:9/", Json{{"X-Evil", "1\nInjected: yes"}}, nullptr}));
  // Same refusal and same reason text, but in this plugin's form: callback status 1 and status 0
  // in the message.
  EXPECT_EQ(xhr.status, 1);
  EXPECT_EQ(xhr.message["status"], 0);
  EXPECT_EQ(xhr.message["error"], reason);
}

TEST_F(HttpArgumentsTest, TrustAndClientCertificateModes) {
  // The instance has to be the one the commands reach, since the policy is read from it directly
  // after each of them.
  auto plugin = std::dynamic_pointer_cast<VelumHttpPlugin>(controller->getCommandInstance("VelumHttpPlugin"));
  ASSERT_NE(plugin, nullptr);
  EXPECT_FALSE(plugin->securityPolicy().allowInvalidCertificates);

  EXPECT_EQ(run("VelumHttpPlugin", "setServerTrustMode", Json::array({"nocheck"})).status, 1);
  EXPECT_TRUE(plugin->securityPolicy().allowInvalidCertificates);
  // "nocheck" switches off two separate checks, the certificate's validity and the match of the
  // host name.
  EXPECT_FALSE(plugin->securityPolicy().validatesDomainName);
  // An unknown mode is answered OK and changes nothing.
  EXPECT_EQ(run("VelumHttpPlugin", "setServerTrustMode", Json::array({"paranoid"})).status, 1);
  // Still the state left by "nocheck", so the order of these calls matters: after "legacy" an
  // unknown mode that fell back to the defaults would go unnoticed.
  EXPECT_TRUE(plugin->securityPolicy().allowInvalidCertificates);
  EXPECT_EQ(run("VelumHttpPlugin", "setServerTrustMode", Json::array({"legacy"})).status, 1);
  EXPECT_FALSE(plugin->securityPolicy().allowInvalidCertificates);
  EXPECT_TRUE(plugin->securityPolicy().validatesDomainName);

  Answer systemStore = run("VelumHttpPlugin", "setClientAuthMode", Json::array({"systemstore", nullptr, nullptr, nullptr}));
  EXPECT_EQ(systemStore.status, 9);
  EXPECT_EQ(systemStore.message, "mode 'systemstore' is not supported on iOS");
  // "AAEC" decodes to the bytes 00 01 02, which are no PKCS#12 container. The error comes with a
  // null message, unlike the refused mode before it, and no credential is kept.
  Answer notPkcs12 = run("VelumHttpPlugin", "setClientAuthMode",
                         Json::array({"buffer", nullptr, Json{{"VLMType", "ArrayBuffer"}, {"data", "AAEC"}}, "pw"}));
  EXPECT_EQ(notPkcs12.status, 9);
  EXPECT_TRUE(notPkcs12.message.is_null());
  EXPECT_FALSE(plugin->hasClientCredential());
  // An unknown mode is an error here, whereas setServerTrustMode answers OK to one.
  EXPECT_EQ(run("VelumHttpPlugin", "setClientAuthMode", Json::array({"other"})).status, 9);
  EXPECT_EQ(run("VelumHttpPlugin", "setClientAuthMode", Json::array({"none"})).status, 1);

  // Aborting an id that was never started is no error; the answer is OK and says that nothing was
  // aborted.
  Answer abort = run("VelumHttpPlugin", "abort", Json::array({"never-started"}));
  EXPECT_EQ(abort.status, 1);
  EXPECT_EQ(abort.message, (Json{{"aborted", false}}));
}

}  // namespace
