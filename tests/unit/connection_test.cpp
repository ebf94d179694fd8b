// The connection type the page is told, from the device's network path, and
// the stream of reports on the page's one callback.
#include <gtest/gtest.h>

#include "platform/runtime/MainLoop.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "plugins/device/VLMConnection.h"
#include "tests/support/ShellFixture.h"

using vlm::services::NetworkLink;
using vlm::services::NetworkPath;
using vlm::test::ShellFixture;
namespace radio = vlm::services::radio;

namespace {

struct TypeCase {
  // Becomes part of the generated test name, so it has to be unique within the list and made of
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  NetworkPath path;
  const char* type;
};

// The defaults describe a working link: reachable, with no further connection needed and no radio
// technology. A case then spells out only what differs from that.
NetworkPath path(NetworkLink link, const char* technology = "", bool reachable = true, bool required = false) {
  NetworkPath p;
  p.link = link;
  p.reachable = reachable;
  p.connectionRequired = required;
  p.radioAccessTechnology = technology;
  return p;
}

class ConnectionTypeTest : public testing::TestWithParam<TypeCase> {};

TEST_P(ConnectionTypeTest, TypeOfPath) {
  EXPECT_EQ(VLMConnection::w3cConnectionTypeFor(GetParam().path), GetParam().type);
}

// Reachability and the need for a connection outrank the link, so WiFi without a route and LTE
// that still needs a connection are both "none". The radio technology matters only on a cellular
// link; without one, or with NR, the type is the general "cellular".
INSTANTIATE_TEST_SUITE_P(
    Paths, ConnectionTypeTest,
    testing::Values(TypeCase{"nothing", path(NetworkLink::None, "", false), "none"},
                    // A link whose route is gone is no connection, whatever the link says.
                    TypeCase{"wifi_without_route", path(NetworkLink::WiFi, "", false), "none"},
                    TypeCase{"wifi", path(NetworkLink::WiFi), "wifi"},
                    TypeCase{"wifi_behind_portal", path(NetworkLink::WiFi, "", true, true), "none"},
                    TypeCase{"ethernet", path(NetworkLink::Ethernet), "ethernet"},
                    TypeCase{"vpn_or_bridge", path(NetworkLink::Other), "wifi"},
                    TypeCase{"gprs", path(NetworkLink::Cellular, radio::GPRS), "2g"},
                    TypeCase{"edge", path(NetworkLink::Cellular, radio::Edge), "2g"},
                    TypeCase{"wcdma", path(NetworkLink::Cellular, radio::WCDMA), "3g"},
                    TypeCase{"evdo_b", path(NetworkLink::Cellular, radio::CDMAEVDORevB), "3g"},
                    TypeCase{"ehrpd", path(NetworkLink::Cellular, radio::eHRPD), "3g"},
                    TypeCase{"lte", path(NetworkLink::Cellular, radio::LTE), "4g"},
                    TypeCase{"nr_is_cellular", path(NetworkLink::Cellular, radio::NR), "cellular"},
                    TypeCase{"modem_without_technology", path(NetworkLink::Cellular), "cellular"},
                    TypeCase{"modem_needing_a_connection", path(NetworkLink::Cellular, radio::LTE, true, true), "none"}),
    vlm::test::namedBy([](const TypeCase& c) { return std::string(c.name); }));

TEST(ConnectionTypeTest, CellularTypes) {
  for (const char* type : {"2g", "3g", "4g", "cellular"}) EXPECT_TRUE(VLMConnection::isCellularConnection(type)) << type;
  // "5g" is not among the types: a path with NR radio is reported as "cellular", as the table
  // above shows.
  for (const char* type : {"wifi", "ethernet", "none", "unknown", "5g"})
    EXPECT_FALSE(VLMConnection::isCellularConnection(type)) << type;
}

class ConnectionStreamTest : public ShellFixture {
 protected:
  void SetUp() override {
    // The feature maps the service name NetworkStatus, which open() puts in its message, to the
    // class that handles it. The bundle has to be made before the controller loads it.
    makeBundle(configWith(vlm::test::feature("NetworkStatus", "VLMConnection")));
    loadController();
  }
  // The word must be one that pathForWord knows, since its result is dereferenced directly.
  // Draining the main loop lets a report caused by the change arrive before the next step of the
  // test.
  void setNetwork(const char* word) {
    platform.deviceServices->simNetwork().setPath(*vlm::sim::SimNetworkMonitor::pathForWord(word));
    vlm::drainMainLoop();
  }
  // The types reported to the callback "Connection1", in order.
  std::vector<std::string> reports() {
    // Includes the status 1, so only successful answers for this callback are collected; scripts
    // for other callbacks are skipped.
    const std::string head = "velum.require('velum/exec').nativeCallback('Connection1',1,";
    std::vector<std::string> types;
    for (const auto& script : webView()->evaluatedScripts) {
      if (script.rfind(head, 0) != 0) continue;
      const std::string rest = script.substr(head.size());
      // The 1 before ", 0)" is the keep flag. With it cleared the page would drop the callback and
      // later changes would have nowhere to go.
      EXPECT_NE(rest.find(",1, 0)"), std::string::npos) << "the callback must stay open: " << script;
      // The message is a plain word without commas, so the text up to the first comma is the whole
      // JSON value: from "4g",1, 0) it takes "4g" with its quotes, which parses to 4g.
      types.push_back(Json::parse(rest.substr(0, rest.find(','))).get<std::string>());
    }
    return types;
  }
  // Sends what the page itself would send: callback id, service, action and arguments. The answer
  // to this request is the first entry in reports().
  void open() {
    webView()->postMessage("velum", Json::array({"Connection1", "NetworkStatus", "getConnectionInfo", Json::array()}));
    vlm::drainMainLoop();
  }
};

TEST_F(ConnectionStreamTest, EachChangeReportedOnceOnTheOneCallback) {
  setNetwork("4g");  // before the page asks: nothing to report to
  open();
  setNetwork("4g");  // the same type again
  setNetwork("5g");  // a change of radio technology alone
  setNetwork("5g");
  setNetwork("wifi");
  setNetwork("ethernet");
  setNetwork("none");
  setNetwork("3g");
  setNetwork("2g");
  // The leading "4g" answers open() with the type current at that moment. The repeated 4g adds
  // nothing, and 5g reports "cellular" once although it is set twice. It is the reported type that
  // is compared, not the path.
  EXPECT_EQ(reports(), (std::vector<std::string>{"4g", "cellular", "wifi", "ethernet", "none", "3g", "2g"}));
}

TEST_F(ConnectionStreamTest, BackgroundReportsOnReturnOnlyAChange) {
  open();
  auto& center = vlm::NotificationCenter::defaultCenter();
  center.post(vlm::ui::UIApplicationDidEnterBackgroundNotification);
  setNetwork("none");  // not heard while in the background
  setNetwork("wifi");
  center.post(vlm::ui::UIApplicationWillEnterForegroundNotification);
  vlm::drainMainLoop();
  // The one entry answers open(). By the time the app returns, the network is back at wifi, the
  // type last reported, so neither the short "none" nor the return itself is reported.
  EXPECT_EQ(reports(), (std::vector<std::string>{"wifi"}));

  center.post(vlm::ui::UIApplicationDidEnterBackgroundNotification);
  // This time the change outlasts the background period, so returning to the foreground gives
  // exactly one report for it.
  setNetwork("3g");
  center.post(vlm::ui::UIApplicationWillEnterForegroundNotification);
  vlm::drainMainLoop();
  setNetwork("3g");  // heard again, but no change
  EXPECT_EQ(reports(), (std::vector<std::string>{"wifi", "3g"}));
}

}  // namespace
