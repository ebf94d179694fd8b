// The native HTTP plugins against real servers on 127.0.0.1 (plain HTTP,
// HTTPS self-signed, HTTPS from a test CA, HTTPS requiring a client
// certificate), with certificates made by the openssl command for this run.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/runtime/Base64.h"
#include "platform/runtime/HTTPCookie.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Sandbox.h"
#include "platform/runtime/URL.h"
#include "platform/services/DeviceServices.h"
#include "platform/services/HTTPClient.h"
#include "plugins/http/VelumHttpPlugin.h"
#include "shell/VLMCommandQueue.h"
#include "tests/support/ShellFixture.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps every byte, which matters for the DER and PKCS#12 files read here. A file that
// cannot be opened gives an empty string, not an error, so a caller that must tell absent from
// empty checks with fs::exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Certificates and the server process, shared by every test of this file.
struct Servers {
  // Holds the keys, the certificates and openssl.log; the destructor removes the whole folder.
  std::string dir;
  // Reported by the server in its first output line. It stays 0 when no line came, and the
  // destructor then sends no signal: kill with pid 0 would hit the test's own process group.
  pid_t pid = 0;
  FILE* pipe = nullptr;
  int http = 0, self = 0, ca = 0, mtls = 0;
  // Turns true only once the pid and all four ports were parsed, so each early return of the
  // constructor leaves it false and SetUp stops the test there.
  bool ok = false;

  Servers() {
    // A writable array and not a string literal, because mkdtemp replaces the X characters in
    // place.
    char tmpl[] = "/tmp/velum-http-XXXXXX";
    dir = mkdtemp(tmpl);
    const std::string script = "cd " + dir + " && set -e && exec >openssl.log 2>&1 && " +
        "K='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes' && "
        "openssl req -x509 $K -keyout self.key -out self.crt -days 2 -subj /CN=selfsigned.test "
        "-addext subjectAltName=DNS:selfsigned.test && "
        "openssl req -x509 $K -keyout ca.key -out ca.crt -days 2 -subj '/CN=Velum Test CA' && "
        "openssl req $K -keyout server.key -out server.csr -subj /CN=127.0.0.1 && "
        "echo subjectAltName=IP:127.0.0.1 >server.ext && "
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 "
        "-extfile server.ext && "
        "openssl req $K -keyout client.key -out client.csr -subj /CN=client && "
        "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out client.crt -days 2 && "
        "openssl pkcs12 -export -in client.crt -inkey client.key -out client.p12 -passout pass:s3cret && "
        "openssl pkcs12 -export -legacy -in client.crt -inkey client.key -out client-legacy.p12 -passout pass:s3cret && "
        "openssl x509 -in ca.crt -outform DER -out ca.cer && "
        "openssl x509 -in server.crt -outform DER -out server.cer";
    if (std::system(script.c_str()) != 0) return;
    // With exec the Python process takes the place of the shell that popen starts, so pclose later
    // waits for the server itself.
    pipe = popen(("exec /usr/bin/python3 " VELUM_SOURCE_DIR "/tests/integration/http_server.py " + dir).c_str(), "r");
    if (!pipe) return;
    char line[256] = {0};
    // Blocks until the server prints its line, so no test runs before the ports are known. A
    // server that ends without output gives end of file, and ok stays false.
    if (!fgets(line, sizeof line, pipe)) return;
    ok = std::sscanf(line, "%d %d %d %d %d", &pid, &http, &self, &ca, &mtls) == 5;
  }
  // The signal has to come before pclose, which waits for the child to end and would otherwise
  // block on a server that is still running. The error_code overload keeps a failed removal from
  // throwing out of the destructor.
  ~Servers() {
    if (pid > 0) kill(pid, SIGTERM);
    if (pipe) pclose(pipe);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string url(int port, const std::string& path, bool tls = false) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
  }
};

Servers* servers = nullptr;

// One nativeCallback call taken apart. The plugins here answer 1 for success and 9 for an error;
// -1 with a null message is what wait returns when no answer came. The HTTP status is a separate
// number inside the message.
struct Answer {
  int status = -1;
  Json message;
};

class HttpIntegrationTest : public vlm::test::ShellFixture {
 protected:
  static void SetUpTestSuite() {
    // Certificates and server are made once for the suite, not per test, as key generation and
    // process start are the slow part. Tests therefore share one server and must not rely on it
    // being fresh.
    if (!servers) servers = new Servers();
  }
  static void TearDownTestSuite() {
    delete servers;
    servers = nullptr;
  }

  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use servers
    // without checking it again.
    ASSERT_TRUE(servers && servers->ok) << "test servers did not start; see " << (servers ? servers->dir : "");
    start({{"www/index.html", "<html></html>"}});
  }

  // Builds a bundle from the given files and loads a new controller on it. SetUp calls it with a
  // bare page, and the pinning test calls it again with certificates. The pinned certificates are
  // forgotten first, so that those of an earlier bundle cannot decide a later test.
  void start(const std::map<std::string, std::string>& files) {
    VelumHttpPlugin::forgetPinnedCertificates();
    makeBundle(configWith(
                   R"(<feature name="VelumHttpPlugin"><param name="ios-package" value="VelumHttpPlugin"/></feature>
                      <feature name="TEVXMLHttpRequest"><param name="ios-package" value="TEVXMLHttpRequest"/></feature>
                      <feature name="File"><param name="ios-package" value="VLMFile"/></feature>)"),
               files);
    loadController();
  }

  // Starts a command; `wait` collects its answer.
  std::string begin(const std::string& service, const std::string& action, Json arguments) {
    // The counter makes each id unique within a test, for example VelumHttpPlugin1 and then File2.
    // This matters because find returns the first script that carries the id.
    const std::string id = service + std::to_string(++serial_);
    controller->commandQueue()->execute(VLMInvokedUrlCommand(std::move(arguments), id, service, action));
    return id;
  }
  // Runs find again on each turn until the script with this id shows up, for at most 15 seconds.
  // On a timeout the failure is recorded but the test goes on with a default Answer, so later
  // checks fail as well instead of crashing on an empty optional.
  Answer wait(const std::string& id) {
    std::optional<Answer> answer;
    vlm::spinUntil([&] { return (answer = find(id)).has_value(); }, std::chrono::milliseconds(15000));
    EXPECT_TRUE(answer) << id << " never answered";
    return answer.value_or(Answer{});
  }
  Answer run(const std::string& service, const std::string& action, Json arguments) {
    return wait(begin(service, action, std::move(arguments)));
  }
  Answer http(const std::string& action, Json arguments) { return run("VelumHttpPlugin", action, std::move(arguments)); }

  // Argument order of the plugin's requests without a body: URL, headers, timeout in seconds,
  // follow redirects, response type, request id. The head and options actions take the same list.
  // The request id is what abort looks up and is separate from the callback id that begin makes.
  Answer get(const std::string& url, const std::string& responseType = "text", bool follow = true,
             const std::string& action = "get") {
    return http(action, Json::array({url, Json::object(), 10, follow, responseType, "req" + std::to_string(serial_)}));
  }
  // Same as get, but with the data and its serializer between URL and headers. It takes only a
  // path, as it always talks to the plain HTTP server.
  Answer post(const std::string& path, const Json& data, const std::string& serializer,
              const Json& headers = Json::object()) {
    return http("post", Json::array({servers->url(servers->http, path), data, serializer, headers, 10, true, "text",
                                     "p" + std::to_string(serial_)}));
  }

  // The echo server's view of a request: method, path, headers, body.
  static Json echoed(const Answer& answer) {
    EXPECT_EQ(answer.status, 1) << answer.message.dump();
    if (!answer.message.contains("data")) return Json::object();
    return Json::parse(answer.message["data"].get<std::string>());
  }
  static std::string header(const Json& echo, const std::string& name) {
    for (const auto& h : echo.value("headers", Json::array()))
      if (strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return h[1];
    return "<none>";
  }
  // The server sends the body as Base64 inside its JSON, so bytes that are not valid text survive
  // the trip.
  static std::string body(const Json& echo) {
    auto bytes = vlm::base64Decode(echo.value("body", std::string()));
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<bad>";
  }

  // The plugin answers 1 for a mode it does not know too, so this passing does not prove that the
  // mode changed.
  void setTrust(const std::string& mode) { EXPECT_EQ(http("setServerTrustMode", Json::array({mode})).status, 1); }
  // Passes the PKCS#12 file the way a page passes an ArrayBuffer: an object tagged with VLMType
  // whose data is Base64. The answer is returned unchecked because one test expects a wrong
  // passphrase to fail.
  Answer setClientCertificate(const std::string& file, const std::string& passphrase) {
    std::string p12 = readFile(servers->dir + "/" + file);
    return http("setClientAuthMode",
                Json::array({"buffer", nullptr,
                             Json{{"VLMType", "ArrayBuffer"},
                                  {"data", vlm::base64Encode(reinterpret_cast<const std::uint8_t*>(p12.data()), p12.size())}},
                             passphrase}));
  }

  // Answers are read from the JavaScript the web view was told to run. The closing quote is part
  // of the search text, so VelumHttpPlugin1 does not match a script for VelumHttpPlugin12.
  std::optional<Answer> find(const std::string& id) const {
    const std::string head = "nativeCallback('" + id + "',";
    for (const auto& script : webView()->evaluatedScripts) {
      auto at = script.find(head);
      if (at == std::string::npos) continue;
      std::string rest = script.substr(at + head.size());
      Answer answer;
      answer.status = std::stoi(rest.substr(0, rest.find(',')));
      rest = rest.substr(rest.find(',') + 1);
      // The message may hold commas itself, so the two arguments after it are cut from the right.
      // From 1,{"a":1,"b":2},x,y) the status is 1, the rest is {"a":1,"b":2},x,y) and the two cuts
      // leave {"a":1,"b":2}. This needs the last two arguments to be free of commas.
      rest = rest.substr(0, rest.rfind(','));
      rest = rest.substr(0, rest.rfind(','));
      answer.message = Json::parse(rest);
      return answer;
    }
    return std::nullopt;
  }

  // A request through the device's HTTP client, as a plugin makes it.
  struct Outcome {
    std::optional<vlm::services::HTTPResponse> response;
    std::optional<vlm::services::HTTPError> error;
  };
  // Turns the asynchronous start into a blocking call and goes round the plugins, which lets a
  // test set request fields that no plugin argument offers. If no answer comes within 15 seconds,
  // both response and error stay empty.
  Outcome fetch(vlm::services::HTTPRequest request) {
    Outcome outcome;
    bool answered = false;
    platform.deviceServices->httpClient().start(std::move(request), [&](auto response, auto error) {
      outcome = {std::move(response), std::move(error)};
      answered = true;
    });
    EXPECT_TRUE(vlm::spinUntil([&] { return answered; }, std::chrono::milliseconds(15000)));
    return outcome;
  }
  static Json echoOf(const Outcome& outcome) {
    if (!outcome.response) return Json::object();
    const auto& b = outcome.response->body;
    // The last argument turns parse exceptions off, so a body that is not JSON comes back as a
    // discarded value. It is reported with its status code and text and then treated as an empty
    // object.
    Json echo = Json::parse(std::string(b.begin(), b.end()), nullptr, false);
    EXPECT_FALSE(echo.is_discarded()) << outcome.response->statusCode << " " << std::string(b.begin(), b.end());
    return echo.is_discarded() ? Json::object() : echo;
  }

  int serial_ = 0;
};

// Sends plain-HTTP requests of this process through the local server as a
// proxy (libcurl reads http_proxy for every new connection), so requests to
// made-up hosts reach it and cookies are judged against those host names.
class ThroughLocalProxy {
 public:
  // Both spellings of no_proxy are cleared because libcurl honours either, and an exempted host
  // would be looked up by name instead of going to the local server.
  explicit ThroughLocalProxy(const std::string& proxy) {
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
  }
  // Without this, plain HTTP requests of later tests would still go through the proxy.
  ~ThroughLocalProxy() { ::unsetenv("http_proxy"); }
};

// ---- what reaches the server ----

TEST_F(HttpIntegrationTest, SerializerBytesReachTheServerUnchanged) {
  struct Case {
    Json data;
    std::string serializer;
    Json headers;
    std::string body;
    std::string contentType;
  };
  // The rows show the rules: JSON escapes the slash in x/y; the form serializer writes a space as
  // %20 and & as %26; nested keys become a[y], with the brackets percent-encoded; array items
  // repeat b[]; a null leaves the key without an equals sign. In the last row the caller's own
  // Content-Type wins over the serializer's.
  const std::vector<Case> cases{
      {Json{{"a", "x/y"}}, "json", Json::object(), R"({"a":"x\/y"})", "application/json"},
      {Json{{"text", "h\xC3\xA9llo"}}, "utf8", Json::object(), "h\xC3\xA9llo", "text/plain; charset=utf-8"},
      {Json{{"q", "a b&c"}}, "default", Json::object(), "q=a%20b%26c", "application/x-www-form-urlencoded"},
      {Json{{"b", Json::array({1, 2})}, {"a", Json{{"y", "x y"}, {"z", nullptr}}}}, "default", Json::object(),
       "a%5By%5D=x%20y&a%5Bz%5D&b%5B%5D=1&b%5B%5D=2", "application/x-www-form-urlencoded"},
      {Json{{"a", 1}}, "json", Json{{"Content-Type", "text/x-mine; v=1"}}, R"({"a":1})", "text/x-mine; v=1"},
  };
  for (const auto& c : cases) {
    Json echo = echoed(post("/echo", c.data, c.serializer, c.headers));
    EXPECT_EQ(body(echo), c.body) << c.serializer;
    EXPECT_EQ(header(echo, "Content-Type"), c.contentType) << c.serializer;
    // The length counts bytes and not characters: the utf8 row has five letters but six bytes, as
    // é takes two.
    EXPECT_EQ(body(echo).size(), std::stoul(header(echo, "Content-Length")));
  }
  Json echo = echoed(post("/echo", Json{{"text", "hi"}}, "utf8", Json{{"Authorization", "Bearer t0psecret"}}));
  EXPECT_EQ(header(echo, "Authorization"), "Bearer t0psecret");
  // The credential has to reach the server, checked just above, yet must not appear in any
  // captured log line.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("t0psecret"), std::string::npos) << line;
  // The device part of the User-Agent is the device-information service's.
  EXPECT_NE(header(echo, "User-Agent").find("(Velum Simulated Device; iOS 1.0; "), std::string::npos)
      << header(echo, "User-Agent");
  EXPECT_NE(header(echo, "Accept-Language").find(";q=1"), std::string::npos);
}

TEST_F(HttpIntegrationTest, RequestsCarryNoCookiesOfTheProcessStoreAndStoreNone) {
  auto& storage = vlm::HTTPCookieStorage::sharedHTTPCookieStorage();
  storage.removeAll();
  vlm::HTTPCookie cookie;
  cookie.name = "stored";
  cookie.value = "1";
  cookie.domain = "127.0.0.1";
  // A cookie that fits the server's host is put in the store, so a request that used the store
  // would send stored=1 next to the page's own header.
  storage.setCookie(cookie);
  Answer answer = http("get", Json::array({servers->url(servers->http, "/echo"), Json{{"Cookie", "fromjs=1"}}, 10,
                                           true, "text", "c1"}));
  Json echo = echoed(answer);
  EXPECT_EQ(header(echo, "Cookie"), "fromjs=1");
  ASSERT_EQ(storage.cookies().size(), 1u);  // the server's Set-Cookie was not kept
  EXPECT_EQ(storage.cookies()[0].name, "stored");

  // The XHR plugin is the one that shares the process store.
  Answer xhr = run("TEVXMLHttpRequest", "send", Json::array({"GET", servers->url(servers->http, "/echo"), Json::object(), nullptr}));
  Json seen = Json::parse(xhr.message["responseText"].get<std::string>());
  // This also shows that the stored cookie does apply to this URL, so its absence from the
  // plugin's request above was not a mere domain mismatch.
  EXPECT_EQ(header(seen, "Cookie"), "stored=1");

  // A plugin request made after it (on the transfer handle it leaves behind)
  // is still kept apart from the store.
  Answer again = http("get", Json::array({servers->url(servers->http, "/echo"), Json{{"Cookie", "fromjs=2"}}, 10,
                                          true, "text", "c2"}));
  EXPECT_EQ(header(echoed(again), "Cookie"), "fromjs=2");
  // The store belongs to the process and outlives the test, so what is left here would be sent by
  // later tests.
  storage.removeAll();
}

// ---- cookies of native HTTP ----

// A Domain attribute must cover the host that sets it and must not be a
// public suffix or part of an IP address; a cookie without Path gets the
// folder of its request's path.
TEST_F(HttpIntegrationTest, CookieDomainsFollowThePublicSuffixListAndDefaultPaths) {
  // Without the public suffix list libcurl cannot know that co.uk is a suffix, and the second row
  // would fail for a reason outside this code.
  ASSERT_TRUE(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_PSL) << "libcurl without libpsl";
  auto& storage = vlm::HTTPCookieStorage::sharedHTTPCookieStorage();
  storage.removeAll();
  ThroughLocalProxy proxy(servers->url(servers->http, ""));
  struct Row {
    std::string url;
    std::string setCookie;
    std::optional<std::pair<std::string, std::string>> stored;  // domain and path; none: refused
  };
  // A kept Domain attribute is stored with a leading dot and covers subdomains; a cookie without
  // one is stored under the bare host. The path of /app/login is cut at its last slash, which
  // gives /app.
  const std::vector<Row> rows{
      {"http://shop.example.com/", "tld=1; Domain=com", std::nullopt},
      {"http://a.co.uk/", "suffix=1; Domain=co.uk", std::nullopt},
      {"http://1.2.3.4/", "ip=1; Domain=2.3.4", std::nullopt},
      {"http://shop.example.com/", "other=1; Domain=example.org", std::nullopt},
      {"http://shop.example.com/", "parent=1; Domain=example.com", std::pair{".example.com", "/"}},
      {"http://shop.example.com/app/login", "nopath=1", std::pair{"shop.example.com", "/app"}},
  };
  for (const auto& row : rows) {
    vlm::services::HTTPRequest request;
    // The query asks the server to send this Set-Cookie header. The value is percent-encoded
    // because it holds equals signs, semicolons and spaces of its own.
    request.url = row.url + "?set-cookie=" + vlm::percentEncodeFormComponent(row.setCookie);
    auto outcome = fetch(request);
    ASSERT_TRUE(outcome.response && !outcome.error) << row.url << " " << (outcome.error ? outcome.error->description : "");
    const std::string name = row.setCookie.substr(0, row.setCookie.find('='));
    std::optional<std::pair<std::string, std::string>> stored;
    // Each row uses its own cookie name, so the search finds this row's cookie although earlier
    // ones are still stored. When nothing is found the optional stays empty, which equals the
    // expectation for a refused cookie.
    for (const auto& cookie : storage.cookies())
      if (cookie.name == name) stored = std::pair{cookie.domain, cookie.path};
    EXPECT_EQ(stored, row.stored) << row.setCookie << " from " << row.url;
  }

  // What the kept cookies reach: the parent domain and its subdomains, and
  // the default path's folder only. (Each echo answer sets "fromserver" too.)
  auto cookiesSentTo = [&](const std::string& url) {
    vlm::services::HTTPRequest request;
    request.url = url;
    std::set<std::string> names;
    std::stringstream header(HttpIntegrationTest::header(echoOf(fetch(request)), "Cookie"));
    for (std::string pair; std::getline(header, pair, ';');)
      names.insert(pair.substr(pair.find_first_not_of(' '), pair.find('=') - pair.find_first_not_of(' ')));
    names.erase("fromserver");
    return names;
  };
  using Names = std::set<std::string>;
  EXPECT_EQ(cookiesSentTo("http://example.com/echo"), Names{"parent"});
  EXPECT_EQ(cookiesSentTo("http://deep.shop.example.com/echo"), Names{"parent"});
  // The name ends in the text example.com but is not a subdomain of it, so a plain suffix
  // comparison would wrongly send the cookie.
  EXPECT_EQ(cookiesSentTo("http://notexample.com/echo"), Names{"<none>"});
  EXPECT_EQ(cookiesSentTo("http://shop.example.com/app/echo"), (Names{"nopath", "parent"}));
  // The path /apple begins with the text /app but is not inside that folder, so nopath must stay
  // behind.
  EXPECT_EQ(cookiesSentTo("http://shop.example.com/apple/echo"), Names{"parent"});
  storage.removeAll();
}

// The storage's own operations work on the same engine the requests use.
TEST_F(HttpIntegrationTest, CookieStorageAdapterOverTheRequestEngine) {
  auto& storage = vlm::HTTPCookieStorage::sharedHTTPCookieStorage();
  storage.removeAll();
  vlm::HTTPCookie cookie;
  cookie.name = "injected";
  cookie.value = "v";
  cookie.domain = "127.0.0.1";
  cookie.path = "/";
  cookie.httpOnly = true;
  // A whole number of seconds far in the future, so that the comparison below is not upset by lost
  // fractions or by the cookie running out.
  cookie.expires = std::chrono::system_clock::from_time_t(4102444800);  // 2100-01-01
  storage.setCookie(cookie);
  EXPECT_EQ(storage.cookies(), std::vector<vlm::HTTPCookie>{cookie});
  vlm::services::HTTPRequest request;
  request.url = servers->url(servers->http, "/echo");
  // httpOnly hides a cookie from scripts, not from requests, so it is still sent.
  EXPECT_EQ(header(echoOf(fetch(request)), "Cookie"), "injected=v");
  // The echo answer set "fromserver" for this host, next to the injected one.
  EXPECT_EQ(storage.cookies().size(), 2u);

  storage.deleteCookie(cookie);
  ASSERT_EQ(storage.cookies().size(), 1u);
  EXPECT_EQ(storage.cookies()[0].name, "fromserver");
  cookie.expires = std::chrono::system_clock::now() - std::chrono::hours(1);  // an expired cookie removes its slot
  storage.setCookie(cookie);
  // The injected cookie was already deleted above, so an unchanged count shows that an expired one
  // is not added as a new entry.
  EXPECT_EQ(storage.cookies().size(), 1u);

  storage.setCookieAcceptPolicy(vlm::HTTPCookieStorage::AcceptPolicy::Never);
  // With the past date still set, the cookie would be dropped for its age and the check would say
  // nothing about the policy.
  cookie.expires.reset();
  storage.setCookie(cookie);
  EXPECT_EQ(storage.cookies().size(), 1u);
  // The policy belongs to the shared store, so leaving it at Never would make later tests lose
  // their cookies.
  storage.setCookieAcceptPolicy(vlm::HTTPCookieStorage::AcceptPolicy::OnlyFromMainDocumentDomain);
  storage.removeAll();
  EXPECT_TRUE(storage.cookies().empty());
}

// ---- redirects ----

// Browsers' redirect rules: 303 makes every method but HEAD a GET without a
// body, 301 and 302 do so for POST only, 307 and 308 keep method and body.
TEST_F(HttpIntegrationTest, RedirectsChangeTheMethodAsBrowsersDo) {
  for (const std::string method : {"POST", "PUT", "PATCH", "DELETE"}) {
    for (int status : {301, 302, 303, 307, 308}) {
      // POST with 302 becomes a GET, for example, while PUT with 302 stays a PUT and sends "pay"
      // again. 307 and 308 are never true here.
      const bool becomesGet = status == 303 || (method == "POST" && (status == 301 || status == 302));
      vlm::services::HTTPRequest request;
      request.method = method;
      request.url = servers->url(servers->http, "/redirect-to?status=" + std::to_string(status));
      request.headers = {{"Content-Type", "text/plain"}};
      request.body = Bytes{'p', 'a', 'y'};
      auto outcome = fetch(request);
      ASSERT_TRUE(outcome.response && !outcome.error) << method << " " << status;
      // The response carries the address of the last hop and not the one asked for; without a "to"
      // parameter the server redirects to /echo.
      EXPECT_EQ(outcome.response->url, servers->url(servers->http, "/echo")) << method << " " << status;
      Json echo = echoOf(outcome);
      EXPECT_EQ(echo["method"], becomesGet ? "GET" : method) << method << " " << status;
      EXPECT_EQ(body(echo), becomesGet ? "" : "pay") << method << " " << status;
      // Content-Type describes the body, so it has to go when the body goes, or the server would
      // see a type for nothing.
      EXPECT_EQ(header(echo, "Content-Type"), becomesGet ? "<none>" : "text/plain") << method << " " << status;
    }
  }
  vlm::services::HTTPRequest head;
  head.method = "HEAD";
  head.url = servers->url(servers->http, "/redirect-to?status=303");
  auto outcome = fetch(head);
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->statusCode, 200);
  // A GET to /echo would bring a JSON body, so an empty one shows that the 303 left the method at
  // HEAD.
  EXPECT_TRUE(outcome.response->body.empty());

  // Credentials stay with their origin: the same host keeps them, another
  // host (here "localhost" for "127.0.0.1") does not get them.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    vlm::services::HTTPRequest put;
    put.method = "PUT";
    // The target is a full URL inside a query value, so it is encoded. Both host names lead to the
    // same server and port, and only the name differs between the two rounds.
    put.url = servers->url(servers->http, "/redirect-to?status=307&to=") +
              vlm::percentEncodeFormComponent("http://" + host + ":" + std::to_string(servers->http) + "/echo");
    put.headers = {{"Authorization", "Bearer t0ken"}, {"Cookie", "session=1"}, {"X-Kept", "yes"}};
    // The echo answers of the loop above left "fromserver" in the store for this host, and it
    // would be mixed into the Cookie header checked below.
    put.useCookieStorage = false;  // only the caller's Cookie header
    Json echo = echoOf(fetch(put));
    const bool sameOrigin = host == "127.0.0.1";
    EXPECT_EQ(echo["method"], "PUT") << host;
    EXPECT_EQ(header(echo, "Authorization"), sameOrigin ? "Bearer t0ken" : "<none>") << host;
    EXPECT_EQ(header(echo, "Cookie"), sameOrigin ? "session=1" : "<none>") << host << " " << echo.dump();
    // Only credentials are held back on a change of host; other headers travel on.
    EXPECT_EQ(header(echo, "X-Kept"), "yes") << host;
  }

  // Not followed when the caller says so, whatever the method.
  vlm::services::HTTPRequest put;
  put.method = "PUT";
  put.followRedirects = false;
  put.url = servers->url(servers->http, "/redirect-to?status=303");
  // The redirect answer itself is the result, so the caller sees 303 and can act on it.
  EXPECT_EQ(fetch(put).response->statusCode, 303);
}

// ---- the result object ----

TEST_F(HttpIntegrationTest, ResultObjectsForSuccessFailureRedirectAndHead) {
  Answer ok = get(servers->url(servers->http, "/echo?x=1"));
  EXPECT_EQ(ok.status, 1);
  EXPECT_EQ(ok.message["status"], 200);
  EXPECT_EQ(ok.message["url"], servers->url(servers->http, "/echo?x=1"));
  EXPECT_EQ(ok.message["headers"]["content-type"], "application/json");
  EXPECT_EQ(ok.message["headers"]["x-mixed-case"], "yes");
  // Header names are lowercased in the result, so a page must look them up in lower case; the
  // original spelling is gone.
  EXPECT_FALSE(ok.message["headers"].contains("Content-Type"));

  Answer missing = get(servers->url(servers->http, "/nowhere"));
  // An HTTP error status counts as a failure of the command: the callback gets 9 and the body
  // moves from "data" to "error".
  EXPECT_EQ(missing.status, 9);
  EXPECT_EQ(missing.message["status"], 404);
  EXPECT_EQ(missing.message["error"], "nothing here");
  EXPECT_EQ(missing.message["url"], servers->url(servers->http, "/nowhere"));
  EXPECT_TRUE(missing.message["headers"].contains("content-length"));

  // With following switched off the 302 is final, and as it is not a success the error callback
  // gets it. The location stays relative, as the server sent it.
  Answer stopped = get(servers->url(servers->http, "/redirect"), "text", false);
  EXPECT_EQ(stopped.status, 9);
  EXPECT_EQ(stopped.message["status"], 302);
  EXPECT_EQ(stopped.message["headers"]["location"], "/echo");

  Answer followed = get(servers->url(servers->http, "/redirect"), "text", true);
  EXPECT_EQ(followed.status, 1);
  EXPECT_EQ(followed.message["url"], servers->url(servers->http, "/echo"));

  Answer head = get(servers->url(servers->http, "/echo"), "text", true, "head");
  EXPECT_EQ(head.status, 1);
  EXPECT_EQ(head.message["status"], 200);
  EXPECT_FALSE(head.message.contains("data"));

  Answer options = get(servers->url(servers->http, "/echo"), "text", true, "options");
  Json echo = echoed(options);
  EXPECT_EQ(echo["method"], "OPTIONS");
  EXPECT_EQ(header(echo, "Content-Type"), "application/x-www-form-urlencoded");

  Answer binary = get(servers->url(servers->http, "/bytes?hex=00ff10"), "arraybuffer");
  // The bytes 00 ff 10 split into the six-bit values 0, 15, 60 and 16, which Base64 writes as A,
  // P, 8 and Q.
  EXPECT_EQ(binary.message["data"], "AP8Q");
  Answer empty = get(servers->url(servers->http, "/bytes?status=204"), "blob");
  EXPECT_EQ(empty.status, 1);
  // An empty body still gives a "data" entry holding an empty string, unlike HEAD, where the key
  // is missing.
  EXPECT_EQ(empty.message["data"], "");
}

TEST_F(HttpIntegrationTest, ResponseCharsets) {
  struct Case {
    std::string query;
    int status;
    std::string key;
    std::string value;
  };
  const std::string undecodable = "Could not decode response data due to invalid or unknown charset encoding";
  // Row one ends in e9, which is not complete UTF-8, so a 200 turns into an error. Row two names
  // no charset and still decodes: e9 becomes é and 80 becomes the euro sign. Row three is refused
  // for its charset alone, since its bytes are plain ASCII. Row four shows an error body being
  // decoded too.
  const std::vector<Case> cases{
      {"hex=636166e9&ct=text/plain;%20charset=utf-8", 9, "error", undecodable},
      {"hex=636166e92080&ct=text/plain", 1, "data", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"hex=706c61696e&ct=text/plain;%20charset=koi8-r", 9, "error", undecodable},
      {"hex=6f6b&ct=text/plain;%20charset=utf-8&status=500", 9, "error", "ok"},
  };
  for (const auto& c : cases) {
    Answer answer = get(servers->url(servers->http, "/bytes?" + c.query));
    EXPECT_EQ(answer.status, c.status) << c.query;
    EXPECT_EQ(answer.message.value(c.key, std::string("<none>")), c.value) << c.query;
  }
}

TEST_F(HttpIntegrationTest, TransportFailuresMapToNegativeStatuses) {
  // The server waits 3 seconds against a timeout of 0.3, so no response head exists yet and the
  // result has no url.
  Answer timeout = http("get", Json::array({servers->url(servers->http, "/slow?s=3"), Json::object(), 0.3, true, "text", "t"}));
  EXPECT_EQ(timeout.status, 9);
  EXPECT_EQ(timeout.message["status"], -4);
  EXPECT_FALSE(timeout.message.contains("url"));

  // Only http and https are fetched: other schemes curl knows, local files
  // above all, are unsupported, directly or through a redirect.
  for (const char* url : {"gopherx://127.0.0.1/", "file:///etc/hostname", "ftp://127.0.0.1:1/x"}) {
    Answer unsupported = get(url);
    EXPECT_EQ(unsupported.status, 9) << url;
    EXPECT_EQ(unsupported.message["status"], -5) << url;
  }
  // The redirect to a file is not taken. The 302 itself comes back as the failure, with neither a
  // body nor an error text.
  Answer toFile = get(servers->url(servers->http, "/to-file"));
  EXPECT_EQ(toFile.status, 9);
  EXPECT_EQ(toFile.message["status"], 302);
  EXPECT_FALSE(toFile.message.contains("data"));
  EXPECT_FALSE(toFile.message.contains("error")) << toFile.message.dump();

  Answer refused = get("http://127.0.0.1:1/");
  EXPECT_EQ(refused.status, 9);
  EXPECT_EQ(refused.message["status"], -1);
  EXPECT_TRUE(refused.message["error"].is_string());
  // Failed requests must lower the activity counter as well; one that did not would leave it above
  // zero here.
  EXPECT_EQ(vlm::services::networkActivityCount(), 0);
}

// The timeout is one of inactivity: a body that keeps coming takes as long as
// it needs, one that stops fails, with the response it had.
TEST_F(HttpIntegrationTest, TimeoutsCountFromTheLastProgress) {
  Answer trickle = http("get", Json::array({servers->url(servers->http, "/trickle?gap=0.25"), Json::object(), 0.6,
                                            true, "text", "t1"}));
  // A limit on the total time would risk cutting this body off; the limit of 0.6 seconds applies
  // to each gap, and those last 0.25 seconds.
  EXPECT_EQ(trickle.status, 1) << trickle.message.dump();
  EXPECT_EQ(trickle.message["data"], "abcde");

  Answer stalled = http("get", Json::array({servers->url(servers->http, "/stall?s=3"), Json::object(), 0.5, true,
                                            "text", "t2"}));
  EXPECT_EQ(stalled.status, 9);
  // The head had already arrived, so the message keeps its 200 although the command failed. A page
  // has to go by the callback and not by this number. The "partial" text is what came of the 100
  // announced bytes.
  EXPECT_EQ(stalled.message["status"], 200);
  EXPECT_EQ(stalled.message["url"], servers->url(servers->http, "/stall?s=3"));
  EXPECT_EQ(stalled.message["headers"]["content-length"], "100");
  EXPECT_EQ(stalled.message["error"], "partial");
}

TEST_F(HttpIntegrationTest, AbortCancelsTheRunningRequestOnly) {
  std::string slow = begin("VelumHttpPlugin", "get",
                           Json::array({servers->url(servers->http, "/slow?s=5"), Json::object(), 20, true, "text", "r-slow"}));
  // The condition is never met, so this simply keeps the loop turning for 200 ms and lets the
  // request get under way before the abort.
  vlm::spinUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(vlm::services::networkActivityCount(), 1);
  // An unknown id is not an error: the command answers false and leaves the slow request running.
  EXPECT_EQ(http("abort", Json::array({"unknown"})).message, (Json{{"aborted", false}}));
  EXPECT_EQ(http("abort", Json::array({"r-slow"})).message, (Json{{"aborted", true}}));
  Answer cancelled = wait(slow);
  EXPECT_EQ(cancelled.status, 9);
  // The whole object is compared: no response had arrived, so there are no url or headers entries.
  // The next test covers the other case.
  EXPECT_EQ(cancelled.message, (Json{{"status", -8}, {"error", "Request was aborted"}}));
  EXPECT_EQ(vlm::services::networkActivityCount(), 0);
  // Ended requests leave the table, so a second abort finds nothing.
  EXPECT_EQ(http("abort", Json::array({"r-slow"})).message, (Json{{"aborted", false}}));
}

TEST_F(HttpIntegrationTest, AbortAfterTheResponseArrivedAndOfDownloads) {
  const std::string stall = servers->url(servers->http, "/stall?s=5");
  std::string get = begin("VelumHttpPlugin", "get", Json::array({stall, Json::object(), 20, true, "text", "g"}));
  std::string download = begin("VelumHttpPlugin", "downloadFile",
                               Json::array({stall, Json::object(), vlm::Sandbox::documents() + "/d.bin", 20, true, "d"}));
  // Long enough for the response heads to arrive while both bodies still hang, which makes this an
  // abort in the middle of a body.
  vlm::spinUntil([] { return false; }, std::chrono::milliseconds(400));
  EXPECT_EQ(http("abort", Json::array({"g"})).message, (Json{{"aborted", true}}));
  EXPECT_EQ(http("abort", Json::array({"d"})).message, (Json{{"aborted", true}}));
  Answer aborted = wait(get);
  EXPECT_EQ(aborted.status, 9);
  EXPECT_EQ(aborted.message["status"], -8);
  EXPECT_EQ(aborted.message["error"], "Request was aborted");
  // Because the head was there before the abort, the result carries url and headers next to the
  // -8.
  EXPECT_EQ(aborted.message["url"], stall);
  EXPECT_EQ(aborted.message["headers"]["content-length"], "100");
  Answer abortedDownload = wait(download);
  EXPECT_EQ(abortedDownload.message["status"], -8);
  // Downloads use one general text for failures, so only the status tells an abort from a 404.
  EXPECT_EQ(abortedDownload.message["error"], "There was an error downloading the file");
  EXPECT_FALSE(fs::exists(vlm::Sandbox::documents() + "/d.bin"));
  // No id: nothing can be running under it.
  Answer noId = http("abort", Json::array());
  EXPECT_EQ(noId.status, 1);
  EXPECT_EQ(noId.message, (Json{{"aborted", false}}));
}

// Compressed answers arrive decoded, also when the page asks for gzip itself.
TEST_F(HttpIntegrationTest, CompressedResponsesAreDecoded) {
  // libcurl decodes a body only when its own encoding option is set. An Accept-Encoding header
  // passed on as plain text would bring raw gzip bytes to the page.
  for (const Json& headers : {Json::object(), Json{{"Accept-Encoding", "gzip"}}}) {
    Answer zipped = http("get", Json::array({servers->url(servers->http, "/gzip"), headers, 10, true, "text", "z"}));
    EXPECT_EQ(zipped.status, 1) << zipped.message.dump();
    EXPECT_EQ(zipped.message["data"], "zipped ü");
  }
}

TEST_F(HttpIntegrationTest, ConcurrentRequestsAllAnswer) {
  std::vector<std::string> ids;
  // All twelve are started before the first wait, so they overlap on the server, each with its own
  // request id from c0 to c11.
  for (int i = 0; i < 12; ++i)
    ids.push_back(begin("VelumHttpPlugin", "get",
                        Json::array({servers->url(servers->http, "/slow?s=0.3"), Json::object(), 10, true, "text",
                                     "c" + std::to_string(i)})));
  // The waiting order need not match the order of arrival, since find searches all scripts run so
  // far.
  for (const auto& id : ids) EXPECT_EQ(wait(id).message["data"], "late");
}

// ---- server trust and client certificates ----

TEST_F(HttpIntegrationTest, TrustModes) {
  const std::string selfURL = servers->url(servers->self, "/echo", true);
  const std::string caURL = servers->url(servers->ca, "/echo", true);

  EXPECT_EQ(get(selfURL).message["status"], -2);  // "default" refuses a self-signed certificate
  EXPECT_EQ(get(caURL).message["status"], -2);    // and an unknown root

  setTrust("nocheck");  // for any host name: the certificate names selfsigned.test
  EXPECT_EQ(get(selfURL).message["status"], 200);
  // An unknown mode leaves the one before it in force, here "nocheck", so the self-signed server
  // still answers.
  setTrust("unknown-mode");
  EXPECT_EQ(get(selfURL).message["status"], 200);

  // With no certificate to compare against, pinning refuses every server and does not fall back to
  // the system's roots.
  setTrust("pinned");  // the bundle has no www/certificates
  EXPECT_EQ(get(caURL).message["status"], -2);
  EXPECT_EQ(get(selfURL).message["status"], -2);
  setTrust("legacy");
  EXPECT_EQ(get(selfURL).message["status"], -2);
}

TEST_F(HttpIntegrationTest, PinnedCertificatesOfTheBundle) {
  // The second start in this test replaces the page-only bundle of SetUp. The .pem file holds no
  // certificate at all and must not disturb the loading of ca.cer. The mode is set after start
  // because start loads a new controller.
  start({{"www/index.html", "<html></html>"}, {"www/certificates/ca.cer", readFile(servers->dir + "/ca.cer")},
         {"www/certificates/ignored.pem", "not a certificate"}});
  setTrust("pinned");
  Answer pinnedCA = get(servers->url(servers->ca, "/echo", true));
  EXPECT_EQ(pinnedCA.message["status"], 200) << pinnedCA.message.dump();
  // Pinning one CA lets through only what it signed; the self-signed server stays refused.
  EXPECT_EQ(get(servers->url(servers->self, "/echo", true)).message["status"], -2);

  // The server's own certificate pinned, without its CA.
  fs::remove(bundleDir.path() + "/www/certificates/ca.cer");
  // Had ca.cer stayed in the folder, it could have let this server through by itself, and the
  // check would prove nothing about server.cer.
  start({{"www/index.html", "<html></html>"}, {"www/certificates/server.cer", readFile(servers->dir + "/server.cer")}});
  setTrust("pinned");
  EXPECT_EQ(get(servers->url(servers->ca, "/echo", true)).message["status"], 200);
  VelumHttpPlugin::forgetPinnedCertificates();
}

TEST_F(HttpIntegrationTest, ClientCertificates) {
  const std::string url = servers->url(servers->mtls, "/echo", true);
  // Server certificates are not checked here, so a failure can only come from the missing client
  // certificate.
  setTrust("nocheck");
  Answer without = get(url);
  EXPECT_EQ(without.status, 9);
  // A refused client certificate shows up as a connection failure and not as an HTTP answer, so
  // any negative status will do.
  EXPECT_LT(without.message["status"].get<int>(), 0);

  // Captures the log from here on, so that the loop below can check that the passphrase is not
  // written, neither by the good attempts nor by the failed one.
  vlm::LogCapture quiet;
  EXPECT_EQ(setClientCertificate("client.p12", "wrong").status, 9);
  // The same identity in both packings: newer and older PKCS#12 files use different encryption,
  // and both have to open.
  for (const char* file : {"client.p12", "client-legacy.p12"}) {
    EXPECT_EQ(setClientCertificate(file, "s3cret").status, 1) << file;
    EXPECT_EQ(get(url).message["status"], 200) << file;
  }
  for (const auto& line : quiet.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

  EXPECT_EQ(http("setClientAuthMode", Json::array({"none"})).status, 1);
  // Back to the state without a certificate: "none" must really drop the one set before, or the
  // server would still answer.
  EXPECT_EQ(get(url).status, 9);
}

// ---- files ----

TEST_F(HttpIntegrationTest, UploadAndDownload) {
  const std::string docs = fs::canonical(vlm::Sandbox::documents()).string();
  std::ofstream(docs + "/photo.png", std::ios::binary) << "PNGDATA";
  // Files and form names are parallel lists: the first name belongs to the first file. The part's
  // filename comes from the path and its type from the .png extension.
  Answer upload = http("uploadFiles", Json::array({servers->url(servers->http, "/echo"), Json::object(),
                                                   Json::array({"file://" + docs + "/photo.png"}), Json::array({"pic"}),
                                                   10, true, "text", "u"}));
  Json echo = echoed(upload);
  std::string b = body(echo);
  EXPECT_NE(b.find("Content-Disposition: form-data; name=\"pic\"; filename=\"photo.png\"\r\n"), std::string::npos) << b;
  EXPECT_NE(b.find("Content-Type: image/png\r\n\r\nPNGDATA\r\n--Boundary+"), std::string::npos) << b;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // boundary changes, and only its fixed beginning is compared.
  EXPECT_EQ(header(echo, "Content-Type").rfind("multipart/form-data; boundary=Boundary+", 0), 0u);

  Answer missingFile = http("uploadFiles", Json::array({servers->url(servers->http, "/echo"), Json::object(),
                                                        Json::array({"file://" + docs + "/absent.bin"}),
                                                        Json::array({"f"}), 10, true, "text", "u2"}));
  // The 500 is made on the device and is no server answer, which is why url and headers are
  // missing from the object.
  EXPECT_EQ(missingFile.message, (Json{{"status", 500}, {"error", "Could not add file to post body."}}));

  // Neither folder exists yet, so the download has to create both. The target is given as a file
  // URL here and as a plain path further down; both forms work.
  const std::string target = docs + "/fresh/dir/data.bin";
  Answer download = http("downloadFile", Json::array({servers->url(servers->http, "/bytes?hex=0102ff"), Json::object(),
                                                      "file://" + target, 10, true, "d"}));
  EXPECT_EQ(download.status, 1);
  EXPECT_EQ(readFile(target), std::string("\x01\x02\xFF", 3));
  EXPECT_EQ(download.message["status"], 200);
  // A download answers with a file entry in place of "data", so the body is not sent through the
  // callback.
  EXPECT_EQ(download.message["file"]["name"], "data.bin");
  EXPECT_EQ(download.message["file"]["isFile"], true);
  EXPECT_FALSE(download.message.contains("data"));

  Answer notFound = http("downloadFile", Json::array({servers->url(servers->http, "/nowhere"), Json::object(),
                                                      docs + "/other.bin", 10, true, "d2"}));
  EXPECT_EQ(notFound.status, 9);
  EXPECT_EQ(notFound.message["status"], 404);
  EXPECT_EQ(notFound.message["error"], "There was an error downloading the file");
  EXPECT_FALSE(fs::exists(docs + "/other.bin"));

  // A regular file in the place of a folder makes creating the path fail, even where permissions
  // would allow it.
  std::ofstream(docs + "/blocker") << "a file where a folder should be";
  Answer blocked = http("downloadFile", Json::array({servers->url(servers->http, "/bytes?hex=01"), Json::object(),
                                                     docs + "/blocker/x.bin", 10, true, "d3"}));
  EXPECT_EQ(blocked.message["status"], 500);
  // Only the beginning is compared, as the rest of the text may vary with the cause.
  EXPECT_EQ(blocked.message["error"].get<std::string>().rfind("Could not create path to save downloaded file", 0), 0u);
}

TEST_F(HttpIntegrationTest, DownloadsStreamIntoPlaceAndLeaveNothingBehind) {
  const std::string docs = fs::canonical(vlm::Sandbox::documents()).string();
  // Lists what lies in the sandbox's temporary folder, where an unfinished body would show up.
  // With the error_code a missing folder counts as empty and does not throw.
  auto leftovers = [] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(vlm::Sandbox::temporary(), ec))
      names.push_back(entry.path().filename().string());
    return names;
  };

  // A body far larger than one read, over an existing file.
  std::ofstream(docs + "/big.bin") << "old contents";
  Answer big = http("downloadFile", Json::array({servers->url(servers->http, "/big?n=3000000"), Json::object(),
                                                 docs + "/big.bin", 10, true, "b"}));
  EXPECT_EQ(big.status, 1) << big.message.dump();
  // The comparison is of the full contents, so neither a lost piece nor a remainder of the old
  // file would pass.
  EXPECT_EQ(readFile(docs + "/big.bin"), std::string(3000000, 'x'));

  // Only the final response's body lands in the file.
  Answer moved = http("downloadFile", Json::array({servers->url(servers->http, "/moved"), Json::object(),
                                                   docs + "/moved.bin", 10, true, "m"}));
  EXPECT_EQ(moved.status, 1) << moved.message.dump();
  EXPECT_EQ(readFile(docs + "/moved.bin"), "ABC");

  // Failures leave neither the target nor a partial body.
  Answer refused = http("downloadFile", Json::array({servers->url(servers->http, "/moved"), Json::object(),
                                                     docs + "/unfollowed.bin", 10, false, "r"}));
  EXPECT_EQ(refused.status, 9);
  // With following switched off the 302 is the final answer, and its body must not be saved under
  // the target name.
  EXPECT_EQ(refused.message["status"], 302);
  EXPECT_FALSE(fs::exists(docs + "/unfollowed.bin"));
  Answer unreachable = http("downloadFile", Json::array({"http://127.0.0.1:1/x", Json::object(),
                                                         docs + "/unreachable.bin", 10, true, "u"}));
  EXPECT_EQ(unreachable.status, 9);
  EXPECT_FALSE(fs::exists(docs + "/unreachable.bin"));
  // Checked after two successful and two failed downloads, so it covers the move into place as
  // well as the clean-up after an error.
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A body file that already holds something is emptied before the body goes in.
TEST_F(HttpIntegrationTest, ABodyFileIsEmptiedFirst) {
  // The old text is longer than the new body on purpose: writing "ABC" over it without emptying
  // would leave "ABCer and longer contents".
  const std::string file = vlm::Sandbox::temporary() + "/body";
  std::ofstream(file) << "older and longer contents";
  vlm::services::HTTPRequest request;
  request.url = servers->url(servers->http, "/bytes?hex=414243");
  request.bodyFile = file;
  bool answered = false;
  platform.deviceServices->httpClient().start(std::move(request), [&](auto response, auto error) {
    answered = true;
    EXPECT_TRUE(response && !error);
  });
  ASSERT_TRUE(vlm::spinUntil([&] { return answered; }, std::chrono::milliseconds(15000)));
  EXPECT_EQ(readFile(file), "ABC");
}

// A body file that cannot be opened or written (/dev/full takes nothing) ends
// the request with an error, never with a success over a short file.
TEST_F(HttpIntegrationTest, ABodyFileThatCannotBeWrittenFailsTheRequest) {
  // The two paths fail at different points: /dev/full opens but refuses the data, while the other
  // cannot be opened because its folder does not exist. Both must end as an error of kind Other.
  for (const std::string& file : {std::string("/dev/full"), vlm::Sandbox::temporary() + "/no/such/folder/body"}) {
    vlm::services::HTTPRequest request;
    request.url = servers->url(servers->http, "/big?n=300000");
    request.bodyFile = file;
    std::optional<vlm::services::HTTPError> failure;
    bool answered = false;
    platform.deviceServices->httpClient().start(std::move(request), [&](auto, auto error) {
      answered = true;
      failure = error;
    });
    ASSERT_TRUE(vlm::spinUntil([&] { return answered; }, std::chrono::milliseconds(15000))) << file;
    ASSERT_TRUE(failure) << file;
    EXPECT_EQ(failure->kind, vlm::services::HTTPErrorKind::Other) << file;
  }
}

// ---- the multipart XHR plugin ----

TEST_F(HttpIntegrationTest, XhrAnswers) {
  Json parts = Json::array({Json{{"key", "a"}, {"type", "string"}, {"value", "hi"}}});
  // A Content-Type of multipart/form-data makes the plugin build the body from the list of parts.
  // It also replaces the header's value, adding the charset and a boundary of its own.
  Answer multipart = run("TEVXMLHttpRequest", "send",
                         Json::array({"POST", servers->url(servers->http, "/echo"),
                                      Json{{"Content-Type", "multipart/form-data"}}, parts}));
  EXPECT_EQ(multipart.status, 1);
  EXPECT_EQ(multipart.message["status"], 200);
  EXPECT_EQ(multipart.message["statusText"], "OK");
  Json echo = Json::parse(multipart.message["responseText"].get<std::string>());
  std::string type = header(echo, "Content-Type");
  // Fatal, because the next line takes the boundary from this text and the body comparison depends
  // on it.
  ASSERT_EQ(type.rfind("multipart/form-data; charset=utf-8; boundary=tev-xhr-boundary-", 0), 0u) << type;
  // "boundary=" is 9 characters long, so this takes everything after it. The boundary differs
  // between requests and has to be read before the expected body can be put together.
  std::string boundary = type.substr(type.find("boundary=") + 9);
  EXPECT_EQ(body(echo), "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n\r\nhi\r\n--" + boundary + "--\r\n");
  // This plugin keeps the header names as the server wrote them, unlike the lowercased names of
  // VelumHttpPlugin.
  EXPECT_NE(multipart.message["allResponseHeaders"].get<std::string>().find("Content-Type: application/json\r\n"),
            std::string::npos);
  EXPECT_EQ(multipart.message["responseHeaders"]["Content-Type"], "application/json");

  Answer lowerCaseKey = run("TEVXMLHttpRequest", "send",
                            Json::array({"POST", servers->url(servers->http, "/echo"),
                                         Json{{"content-type", "multipart/form-data"}}, parts}));
  // The header key is matched by exact case. With "content-type" the list is not seen as
  // multipart, an array is no body type the plugin can send, and the request goes out empty with a
  // log line.
  EXPECT_EQ(body(Json::parse(lowerCaseKey.message["responseText"].get<std::string>())), "");
  EXPECT_TRUE(log.contains("Unsupported data type: array"));

  // Error statuses still answer 1 here, as a page's XHR reads the status itself. A code without a
  // known text gets a fixed phrase.
  for (auto [code, text] : {std::pair{404, "Not Found"}, std::pair{418, "Unknown status code"}}) {
    Answer answer = run("TEVXMLHttpRequest", "send",
                        Json::array({"GET", servers->url(servers->http, "/bytes?status=" + std::to_string(code)),
                                     Json::object(), nullptr}));
    EXPECT_EQ(answer.status, 1);
    EXPECT_EQ(answer.message["status"], code);
    EXPECT_EQ(answer.message["statusText"], text);
  }

  // Any charset the response names decodes its text, not only the plugin's six.
  for (auto [query, text] : {std::pair{"hex=e9&ct=text/plain;%20charset=iso-8859-1", "\xC3\xA9"},
                             std::pair{"hex=c1&ct=text/plain;%20charset=koi8-r", "\xD0\xB0"},
                             std::pair{"hex=c3a9", "\xC3\xA9"}}) {
    // The byte e9 is é in ISO-8859-1 and c1 is a Cyrillic letter in KOI8-R, a charset the other
    // plugin refuses. The last row names no charset and is read as UTF-8.
    Answer answer = run("TEVXMLHttpRequest", "send",
                        Json::array({"GET", servers->url(servers->http, std::string("/bytes?") + query), Json::object(), nullptr}));
    EXPECT_EQ(answer.message["responseText"], text) << query;
  }

  // A body cut short after the head is a network error, not a 200.
  Answer cut = run("TEVXMLHttpRequest", "send",
                   Json::array({"GET", servers->url(servers->http, "/stall?s=0.3"), Json::object(), nullptr}));
  EXPECT_EQ(cut.status, 1);
  // Network failures also come through the success callback: status 0 and an error text mark them,
  // as with a browser's XHR.
  EXPECT_EQ(cut.message["status"], 0);
  EXPECT_TRUE(cut.message["error"].is_string());

  Answer unreachable = run("TEVXMLHttpRequest", "send", Json::array({"GET", "http://127.0.0.1:1/", Json::object(), nullptr}));
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_EQ(unreachable.message["status"], 0);
  EXPECT_EQ(unreachable.message["statusText"], "");
  EXPECT_FALSE(unreachable.message["error"].get<std::string>().empty());
}

}  // namespace
