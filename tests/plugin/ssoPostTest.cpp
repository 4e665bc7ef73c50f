// SSOcurlPost against real loopback servers.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <httplib.h>

#include "inProcessHost.h"
#include "loopbackHttp.h"
#include "ssoCustomization.h"
#include "tempDataRoot.h"

using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

// Name and value in one string, as libcurl takes header lines; the server sees only the part after
// the colon as the content type.
constexpr const char* kHeader = "Content-Type:application/x-www-form-urlencoded";
constexpr const char* kForm = "keyNumber=K1&actionType=logout";

class ssoPostTest : public ::testing::Test {
 protected:
  // The plug-in object itself, so that a test can call its post directly.
  vorn::ssoCustomization::ssoCustomization& plugin(const std::string& settings = "{}") {
    // The directory and settings.json have to exist before the object is built, so that it finds
    // the test's settings from the start.
    makeDirs(root.configDir());
    writeFile(root.configDir() + "settings.json", settings);
    object = std::make_unique<vorn::ssoCustomization::ssoCustomization>(&host);
    return *object;
  }
  int post(const std::string& url, long& status, int isHttps = 0) {
    // Cleared for each call, so a status left by an earlier post cannot satisfy a later check.
    status = 0;
    return object->SSOcurlPost(url.c_str(), kHeader, kForm, status, isHttps);
  }

  // Members are destroyed in reverse order: the plug-in object goes first, while the host it
  // points to and the data root still exist.
  tempDataRoot root;
  inProcessHost host;
  std::unique_ptr<vorn::ssoCustomization::ssoCustomization> object;
};

}  // namespace

TEST_F(ssoPostTest, answerOf200AtOnceTakesExactlyOnePost) {
  loopbackHttp endpoint;
  plugin();
  long status = 0;
  EXPECT_EQ(post(endpoint.url("/sso/logout"), status), 0);
  EXPECT_EQ(status, 200);
  auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/sso/logout");
  EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, kForm);
  EXPECT_EQ(host.countLines("SSO post ok, ResponseCode=200"), 1u);
}

TEST_F(ssoPostTest, retriesUntil200WithinThreeAttempts) {
  loopbackHttp endpoint;
  // The answers are given in turn, so only the third and last attempt can succeed.
  endpoint.answerWith({500, 500, 200});
  plugin();
  long status = 0;
  EXPECT_EQ(post(endpoint.url(), status), 0);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(endpoint.requests().size(), 3u);
}

TEST_F(ssoPostTest, anyStatusBut200FailsAfterThreeAttempts) {
  loopbackHttp endpoint;
  // One answer more than the attempts allowed: a fourth attempt would get 204 as well and show up
  // only in the request count.
  endpoint.answerWith({204, 204, 204, 204});
  plugin();
  long status = 0;
  // The return value is libcurl's code for the transfer, which is 0 although the post failed by
  // its status. A caller has to look at both.
  EXPECT_EQ(post(endpoint.url(), status), 0);
  EXPECT_EQ(status, 204);
  EXPECT_EQ(endpoint.requests().size(), 3u);
  EXPECT_EQ(host.countLines("SSO post fail, ResponseCode=204"), 1u);
}

TEST_F(ssoPostTest, redirectionsKeepTheFormExcept303AndTheFinalStatusIsRead) {
  struct redirectCase {
    int status;
    const char* method;  // of the request that reaches the new place
    const char* body;
  };
  for (redirectCase c : {redirectCase{301, "POST", kForm}, redirectCase{302, "POST", kForm},
                         redirectCase{303, "GET", ""}}) {
    loopbackHttp endpoint;
    // The handler refers to the loop variable; that holds because the endpoint is created and
    // destroyed within the same pass of the loop.
    endpoint.respond([&c](const httplib::Request& request, httplib::Response& response) {
      if (request.path == "/old") {
        response.status = c.status;
        response.set_header("Location", "/new");
      } else {
        response.status = 200;
      }
    });
    // One plug-in object serves all three cases, while each case gets a fresh endpoint and so a
    // request list that starts empty.
    if (!object) plugin();
    long status = 0;
    EXPECT_EQ(post(endpoint.url("/old"), status), 0) << c.status;
    EXPECT_EQ(status, 200) << c.status;
    auto requests = endpoint.requests();
    // One request for /old and one for /new: the redirection is followed within the first attempt
    // and no retry is made.
    ASSERT_EQ(requests.size(), 2u) << c.status;
    EXPECT_EQ(requests[1].path, "/new");
    EXPECT_EQ(requests[1].method, c.method) << c.status;
    EXPECT_EQ(requests[1].body, c.body) << c.status;
  }
}

TEST_F(ssoPostTest, redirectionsEndAfterFive) {
  loopbackHttp endpoint;
  endpoint.respond([](const httplib::Request& request, httplib::Response& response) {
    response.status = 302;
    // Each answer points to a path one letter longer (/r, /rx, /rxx and so on), so the chain has
    // no end of its own and only the client's limit stops it.
    response.set_header("Location", request.path + "x");
  });
  plugin();
  long status = 0;
  EXPECT_EQ(post(endpoint.url("/r"), status), CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(endpoint.requests().size(), 3u * 6u) << "each attempt: the post and five redirections";
}

TEST_F(ssoPostTest, closedPortGivesTheConnectErrorWithStatusZero) {
  plugin();
  long status = 0;
  EXPECT_EQ(post("http://127.0.0.1:" + std::to_string(closedPort()) + "/", status),
            CURLE_COULDNT_CONNECT);
  // No HTTP answer ever came, so there is no status to report.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(host.countLines("SSO post fail, ResponseCode=0"), 1u);
}

TEST_F(ssoPostTest, endpointThatNeverAnswersEndsEachAttemptAtTheTimeLimit) {
  loopbackHttp endpoint;
  endpoint.hang();
  // Three attempts of 1 s take about 3 s. With the default of 30 s they would take about 90 s,
  // which is past the 60 s bound checked below.
  plugin(R"({"postTimeoutSeconds": 1})");
  long status = 0;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(post(endpoint.url(), status), CURLE_OPERATION_TIMEDOUT);
  // Without the setting's limit each attempt would take the default 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  // A heavily loaded machine may end an attempt before the server has read it.
  EXPECT_LE(endpoint.requests().size(), 3u);
  EXPECT_GE(endpoint.requests().size(), 1u);
  endpoint.release();
}

TEST_F(ssoPostTest, untrustedCertificateFailsWhateverTheFlagAndTheCaSettingMakesItPass) {
  selfSignedCert cert = makeSelfSignedCert(root.path());
  loopbackHttp endpoint(cert.certFile, cert.keyFile);
  plugin();
  long status = 0;
  EXPECT_EQ(post(endpoint.url(), status, 1), CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(post(endpoint.url(), status, 0), CURLE_PEER_FAILED_VERIFICATION);
  // The TLS handshake fails before any HTTP request is sent, so the server records nothing for
  // either call.
  EXPECT_TRUE(endpoint.requests().empty());

  // The settings are read for every post: no restart needed.
  writeFile(root.configDir() + "settings.json", "{\"caBundle\": \"" + cert.certFile + "\"}");
  // The same object as before, not built anew, now accepts the certificate because the bundle
  // names it.
  EXPECT_EQ(post(endpoint.url(), status, 1), 0);
  EXPECT_EQ(status, 200);
}

TEST_F(ssoPostTest, otherSchemesAreRefused) {
  // The file really exists, so the refusal comes from the scheme and not from a missing file.
  writeFile(root.path() + "/secret", "x");
  plugin();
  long status = 0;
  EXPECT_EQ(post("file://" + root.path() + "/secret", status), CURLE_UNSUPPORTED_PROTOCOL);
}
