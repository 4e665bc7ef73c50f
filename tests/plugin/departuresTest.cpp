// README's "Departures from the designed behaviour" names every departure the
// plug-in makes: each request type beyond 16 and 17 that it acts on (found by
// handing it every type), and each departure that a constant of ours makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "inProcessHost.h"
#include "loginSettings.h"
#include "messageTypes.h"
#include "resultCodes.h"
#include "tempDataRoot.h"

using namespace vorn;
using namespace vorn::testSupport;

namespace {

std::string departuresSection() {
  std::string readme = readFile(SSO_README_PATH);
  size_t start = readme.find("\n## Departures from the designed behaviour\n");
  if (start == std::string::npos) return std::string();
  size_t end = readme.find("\n## ", start + 1);
  std::string section =
      readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // As read: a line break and the indent after it are one space.
  std::string words;
  for (char c : section) {
    bool space = c == ' ' || c == '\n';
    if (!space || words.empty() || words.back() != ' ') words += space ? ' ' : c;
  }
  return words;
}

std::string hexCode(int32_t code) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(code));
  return text;
}

// A departure made by a constant of ours, and the text its entry holds.
struct namedDeparture {
  const char* what;
  std::string named;
};

}  // namespace

TEST(departures, eachRequestBeyondTheDesignedOnesHasAnEntry) {
  std::string section = departuresSection();
  ASSERT_FALSE(section.empty()) << SSO_README_PATH;
  tempDataRoot root;
  inProcessHost host;
  iPlugin* plugin = host.createPlugin();
  ASSERT_NE(plugin, nullptr);
  std::set<int32_t> acted;
  tSessionTicket ticket;
  for (int32_t type = 0; type < 1024; ++type) {
    if (type == kMsgSetURL || type == kMsgUploadLogFile) continue;
    tMsgRequest request;
    request.reqid = 4242;
    request.msgType = type;
    request.jsonBody->assign("{}");
    tMsgResponse response;
    plugin->onRequest(&ticket, &request, &response);
    // As designed, a type it does not act on leaves the response untouched.
    if (response.respid != 0 || response.msgType != 0 || response.errCode != 0 ||
        !response.jsonBody->toString().empty()) {
      acted.insert(type);
    }
  }
  EXPECT_EQ(acted.count(kMsgRemoveURL) + acted.count(kMsgListURL) + acted.count(kMsgReloadURL), 3u)
      << "the requests of our own are found by their answers";
  // Each is named as "N (what it does)".
  for (int32_t type : acted) {
    EXPECT_NE(section.find(std::to_string(type) + " ("), std::string::npos)
        << "request " << type << " is acted on and has no entry among the departures";
  }
}

TEST(departures, eachDepartureMadeByAConstantHasAnEntry) {
  std::string section = departuresSection();
  ASSERT_FALSE(section.empty()) << SSO_README_PATH;
  const namedDeparture departures[] = {
      {"setURL refused past the size SSOconf.ini is read back to", hexCode(kCodeDataTooLong)},
      {"failed logouts retried instead of dropped",
       std::string("`") + ssoCustomization::kLogoutRetrySetting + "`"},
  };
  for (const namedDeparture& departure : departures) {
    EXPECT_NE(section.find(departure.named), std::string::npos)
        << departure.what << ": no entry names " << departure.named;
  }
}
