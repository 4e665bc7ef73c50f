// Key removal to SSO logout through plugin-host, ssoctl and a loopback endpoint.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2eSupport.h"
#include "e2eTest.h"
#include "loopbackHttp.h"
#include "nginxServer.h"

using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

// Starts a plugin-host, configures endpoints and reports keys through ssoctl, then checks the
// logout forms that reach a local HTTP or nginx server. The usual order is host, set-url, wait for
// the login line in the host log, then device remove. The wrong-token test stops at a refused
// login, and the last test deliberately leaves out the login wait. The fixture adds nothing to
// e2eTest, whose root directory, host log and settings the tests work on.
class deviceFlowTest : public e2eTest {};

}  // namespace

TEST_F(deviceFlowTest, removedKeyIsLoggedOutAtTheConfiguredEndpoint) {
  loopbackHttp endpoint;
  hostProcess host(root.path(), hostArguments());
  ASSERT_EQ(
      ssoctl(host.port(), {"set-url", "--app", "crm", "--url", endpoint.url("/sso/logout")}).status,
      0);
  // The monitor finds the endpoint within one pause and logs in.
  ASSERT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", kPatience))
      << hostLog();

  commandResult inserted = ssoctl(host.port(), {"device", "insert", "--number", "K0"});
  EXPECT_EQ(inserted.status, 0) << inserted.err;
  commandResult removed = ssoctl(host.port(), {"device", "remove", "--number", "K1"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  ASSERT_TRUE(endpoint.waitForRequests(1, kPatience));
  auto requests = endpoint.requests();
  // Two device events were sent, K0 inserted and K1 removed, so a count of one shows that the
  // insertion posts nothing. ASSERT also keeps requests[0] below from indexing an empty list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/sso/logout");
  EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "keyNumber=K1&actionType=logout");

  std::string skf = readFile(root.logDir() + "skf.log");
  EXPECT_NE(skf.find("key inserted: devID=K0, devNumber=K0"), std::string::npos) << skf;
  EXPECT_NE(skf.find("key removed: devID=K1, devNumber=K1"), std::string::npos) << skf;

  // The plug-in waits in registerNotify again; the host ends that wait on shutdown.
  std::this_thread::sleep_for(200ms);
  // The bound checked is 2 s, tighter than the 5000ms handed to stop, so a slow shutdown fails
  // even when the exit status is 0.
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(host.stop(5000ms), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
}

TEST_F(deviceFlowTest, pluginWithAWrongTokenIsRefused) {
  hostProcess host(root.path(), prepareHost(root, "ffffffff-ffff-ffff-ffff-ffffffffffff"));
  // The monitor logs in once it has an endpoint, so one must be configured even though this test
  // expects no post to it.
  ASSERT_EQ(ssoctl(host.port(), {"set-url", "--app", "crm", "--url", "http://127.0.0.1:1/"}).status,
            0);
  EXPECT_TRUE(waitForHostLog("login failed, errCode = 00000008.", kPatience)) << hostLog();
  // Checked after the refusal has been logged; before that, the token's absence would prove
  // nothing.
  EXPECT_EQ(hostLog().find(kPluginToken), std::string::npos);
}

// Runs against the Windows plugin-host under wine too (loopback only).
TEST_F(deviceFlowTest, hungEndpointDelaysNoLogoutAndShutdownAbortsItsPosts) {
  loopbackHttp hung, b, c;
  hung.hang();
  hostProcess host(root.path(), hostArguments());
  writePluginSettings(", \"postTimeoutSeconds\": 2");
  for (auto [app, url] : {std::pair<std::string, std::string>{"a", hung.url("/hung")},
                          {"b", b.url("/b")},
                          {"c", c.url("/c")}}) {
    ASSERT_EQ(ssoctl(host.port(), {"set-url", "--app", app, "--url", url}).status, 0);
  }
  ASSERT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", kPatience))
      << hostLog();

  for (int removal = 1; removal <= 3; ++removal) {
    std::string key = "K" + std::to_string(removal);
    auto asked = std::chrono::steady_clock::now();
    commandResult removed = ssoctl(host.port(), {"device", "remove", "--number", key});
    ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
    for (loopbackHttp* good : {&b, &c}) {
      ASSERT_TRUE(good->waitForRequests(removal, 1s)) << key << " held back\n" << hostLog();
      EXPECT_EQ(good->requests().back().body, "keyNumber=" + key + "&actionType=logout");
      EXPECT_LT(good->requests().back().at - asked, 1s);
    }
  }
  // The hung endpoint takes its posts one at a time, in removal order.
  EXPECT_TRUE(hung.waitForRequests(1, kPatience));

  // Posts to the hung endpoint are in flight: the host still ends promptly.
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(host.stop(5000ms), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  hung.release();
}

// Skipped under wine: its Schannel cannot verify a server against a CA file.
TEST_F(deviceFlowTest, httpsEndpointsAtNginxTrustedThroughASystemSizedBundleGetEveryLogout) {
  if (windowsHostUnderTest()) GTEST_SKIP() << "wine's Schannel cannot verify against a CA file";
  nginxServer nginx;
  std::string bundle = root.path() + "/bundle.pem";
  // The system certificates give the bundle its size, and nginx's own CA, appended last, is what
  // lets its certificate verify.
  writeFile(bundle, readFile("/etc/ssl/certs/ca-certificates.crt") + readFile(nginx.caFile()));
  hostProcess host(root.path(), hostArguments());
  writePluginSettings(", \"caBundle\": \"" + bundle + "\"");
  constexpr int kEndpoints = 10;
  for (int i = 0; i < kEndpoints; ++i) {
    std::string app = "app" + std::to_string(i);
    ASSERT_EQ(ssoctl(host.port(), {"set-url", "--app", app, "--url", nginx.httpsUrl("/sso/" + app),
                                   "--https", "1"})
                  .status,
              0);
  }
  ASSERT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", kPatience))
      << hostLog();
  // Counts the forms for one key in a fresh read of nginx's record, so it can be polled. The "&"
  // after the key keeps K1 from matching K10.
  auto formsOf = [&nginx](const std::string& key) {
    std::string forms = nginx.ssoForms();
    std::string form = "\"body\":\"keyNumber=" + key + "&actionType=logout\"";
    int found = 0;
    for (size_t at = forms.find(form); at != std::string::npos; at = forms.find(form, at + 1))
      ++found;
    return found;
  };
  for (const char* key : {"K1", "K2"}) {
    ASSERT_EQ(ssoctl(host.port(), {"device", "remove", "--number", key}).status, 0);
    // Polling ends at ten or more, and the exact comparison after it then fails on nine as well as
    // on eleven.
    eventually([&] { return formsOf(key) >= kEndpoints; }, kPatience);
    EXPECT_EQ(formsOf(key), kEndpoints) << nginx.ssoForms();
  }
  std::string forms = nginx.ssoForms();
  EXPECT_NE(forms.find("{\"method\":\"POST\",\"uri\":\"/sso/app7\",\"contentType\":"
                       "\"application/x-www-form-urlencoded\""),
            std::string::npos)
      << forms;
  EXPECT_EQ(hostLog().find("SSO post fail"), std::string::npos);
}

// What changes the trust of the HTTPS posts after a logout went out over a
// connection verified under the CA that signed nginx's certificate.
struct trustChangeCase {
  const char* name;
  int curlCode;  // what the next logout then fails with
};

void PrintTo(const trustChangeCase& c, std::ostream* out) { *out << c.name; }

class trustChangeTest : public deviceFlowTest,
                        public ::testing::WithParamInterface<trustChangeCase> {};

// Skipped under wine: its Schannel cannot verify a server against a CA file.
TEST_P(trustChangeTest, theNextLogoutIsVerifiedAfreshNotSentOverTheOldConnection) {
  if (windowsHostUnderTest()) GTEST_SKIP() << "wine's Schannel cannot verify against a CA file";
  const trustChangeCase& c = GetParam();
  const std::string name = c.name;
  nginxServer nginx;
  std::string signing = root.path() + "/signing.pem";
  std::string other = root.path() + "/other.pem";  // the system's CAs: none signed nginx's
  writeFile(signing, readFile(nginx.caFile()));
  writeFile(other, readFile("/etc/ssl/certs/ca-certificates.crt"));
  hostProcess host(root.path(), hostArguments());
  writePluginSettings(", \"caBundle\": \"" + signing + "\"");
  ASSERT_EQ(ssoctl(host.port(),
                   {"set-url", "--app", "crm", "--url", nginx.httpsUrl("/sso/crm"), "--https", "1"})
                .status,
            0);
  ASSERT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", kPatience))
      << hostLog();
  ASSERT_EQ(ssoctl(host.port(), {"device", "remove", "--number", "K1"}).status, 0);
  ASSERT_TRUE(eventually(
      [&] { return nginx.ssoForms().find("keyNumber=K1&") != std::string::npos; }, kPatience))
      << hostLog();
  ASSERT_TRUE(
      waitForHostLog("SSOcurlPost OK, curl errCode = 0, sso ResponseCode = 200.", kPatience));

  if (name == "settingChanged") {
    writePluginSettings(", \"caBundle\": \"" + other + "\"");
  } else if (name == "bundleReplaced") {
    ASSERT_EQ(rename(other.c_str(), signing.c_str()), 0);
  } else {
    ASSERT_EQ(remove(signing.c_str()), 0);
  }
  ASSERT_EQ(ssoctl(host.port(), {"device", "remove", "--number", "K2"}).status, 0);
  std::string failed = "SSOcurlPost failed, curl errCode = " + std::to_string(c.curlCode) +
                       ", sso ResponseCode = 0.";
  EXPECT_TRUE(waitForHostLog(failed, kPatience)) << hostLog();
  EXPECT_EQ(nginx.ssoForms().find("keyNumber=K2&"), std::string::npos) << nginx.ssoForms();
  commandResult listed = ssoctl(host.port(), {"endpoints", "--json"});
  nlohmann::json list = nlohmann::json::parse(listed.out, nullptr, false);
  ASSERT_TRUE(list.is_array() && list.size() == 1) << listed.out << listed.err;
  EXPECT_EQ(list[0]["posted"], 1) << listed.out;
  EXPECT_EQ(list[0]["failed"], 1) << listed.out;
}

INSTANTIATE_TEST_SUITE_P(trustChanges, trustChangeTest,
                         ::testing::Values(trustChangeCase{"settingChanged", 60},
                                           trustChangeCase{"bundleReplaced", 60},
                                           trustChangeCase{"bundleRemoved", 77}),
                         [](const ::testing::TestParamInfo<trustChangeCase>& info) {
                           return info.param.name;
                         });

TEST_F(deviceFlowTest, aRemovalOneSecondAfterTheFirstEndpointIsConfiguredIsPosted) {
  loopbackHttp endpoint;
  hostProcess host(root.path(), hostArguments());
  // The monitor has started: it waits for its first endpoint.
  ASSERT_TRUE(waitForHostLog("enter devMonitorFuncPop thread.", kPatience)) << hostLog();
  ASSERT_EQ(ssoctl(host.port(), {"set-url", "--app", "crm", "--url", endpoint.url()}).status, 0);
  // Stands in place of a wait for the login line: waiting for that would hide a monitor too slow
  // to notice its first endpoint within the second.
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(ssoctl(host.port(), {"device", "remove", "--number", "K1"}).status, 0);
  ASSERT_TRUE(endpoint.waitForRequests(1, kPatience)) << hostLog();
  EXPECT_EQ(endpoint.requests()[0].body, "keyNumber=K1&actionType=logout");
}
