// Real key events: Debian's pcscd with the vpcd virtual reader and virtual
// cards of our own, watched by plugin-host, posted by the plug-in to a
// loopback SSO endpoint. Only the no-service case runs against the Windows
// plugin-host under wine: wine has no smart-card service (its WinSCard answers
// SCARD_F_INTERNAL_ERROR) and cannot reach this run's pcscd.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <thread>

#include "e2eSupport.h"
#include "loopbackHttp.h"
#include "pcscService.h"
#include "virtualCard.h"

using namespace vorn::testSupport;
using namespace std::chrono_literals;
using vorn::virtualCard::card;
using vorn::virtualCard::cardIdentity;
using Clock = std::chrono::steady_clock;

namespace {

cardIdentity openPgpCard(const std::string& serial) {
  cardIdentity identity;
  identity.serial = serial;
  return identity;
}

class smartCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (windowsHostUnderTest()) GTEST_SKIP() << "wine has no smart-card service";
    std::string reason;
    if (!pcsc.start(reason)) GTEST_SKIP() << "pcscd needs a mount namespace: " << reason;
  }
  // The host watching the readers, with the endpoint configured and the plug-in logged in.
  void startHost() {
    host = std::make_unique<hostProcess>(root.path(), prepareHost(root));
    ASSERT_EQ(ssoctlAsAdmin(host->port(), {"set-url", "--app", "crm", "--url", endpoint.url("/logout")})
                  .status,
              0);
    ASSERT_TRUE(waitForHostLog(root, "login of ZUVOvuzad-IVAVOV answered errCode 0", 8s));
    ASSERT_TRUE(waitForHostLog(root, "watching smart-card readers", 5s));
  }
  // Inserts the card and waits until the host has read it; the seconds that took.
  double insertAndWait(card& key, int port, const std::string& number, bool stay = false) {
    auto started = Clock::now();
    EXPECT_TRUE(key.insert(port, stay));
    EXPECT_TRUE(waitForHostLog(root, "devNumber=" + number + ", devLable=", 5s)) << hostLogOfToday(root);
    double took = secondsOf(Clock::now() - started);
    // PC/SC misses a removal that follows an event too closely.
    std::this_thread::sleep_for(500ms);
    return took;
  }
  std::string lastBody() {
    auto requests = endpoint.requests();
    return requests.empty() ? std::string() : requests.back().body;
  }

  pcscService pcsc;
  tempDataRoot root;
  loopbackHttp endpoint;
  std::unique_ptr<hostProcess> host;
};

}  // namespace

TEST_F(smartCardTest, pulledKeyIsLoggedOutByItsSerialWithinASecond) {
  startHost();
  card key(openPgpCard("0000BEEF"));
  double inserted = insertAndWait(key, pcsc.cardPort(), "0000BEEF");
  auto pulled = Clock::now();
  key.remove();
  ASSERT_TRUE(endpoint.waitForRequests(1, 5s));
  double posted = secondsOf(endpoint.requests()[0].at - pulled);
  EXPECT_EQ(lastBody(), "keyNumber=0000BEEF&actionType=logout");
  EXPECT_LT(posted, 1.0);
  std::string skf = readFile(root.logDir() + "skf.log");
  EXPECT_NE(skf.find("key inserted: devID=Test Reader 00 00, devNumber=0000BEEF"), std::string::npos);
  EXPECT_NE(skf.find("key removed: devID=Test Reader 00 00, devNumber=0000BEEF"), std::string::npos);
  printf("insertion seen after %.3f s; removal to POST %.3f s\n", inserted, posted);
}

TEST_F(smartCardTest, twoReadersWithTwoKeysEachPostTheirOwnSerial) {
  startHost();
  card first(openPgpCard("0000AAAA")), second(openPgpCard("0000BBBB"));
  insertAndWait(first, pcsc.cardPort(), "0000AAAA");
  insertAndWait(second, pcsc.cardPort() + 1, "0000BBBB");
  second.remove();
  ASSERT_TRUE(endpoint.waitForRequests(1, 5s));
  EXPECT_EQ(lastBody(), "keyNumber=0000BBBB&actionType=logout");
  std::this_thread::sleep_for(500ms);
  first.remove();
  ASSERT_TRUE(endpoint.waitForRequests(2, 5s));
  EXPECT_EQ(lastBody(), "keyNumber=0000AAAA&actionType=logout");
  EXPECT_EQ(endpoint.requests().size(), 2u);
}

TEST_F(smartCardTest, aServiceThatDiesAndComesBackLosesNoRemovalAndMakesUpNone) {
  startHost();
  // One card stays in its reader while the service is away; the other goes
  // with the dying service's reader and is not there when it comes back.
  card key(openPgpCard("0000CAFE")), gone(openPgpCard("0000F00D"));
  insertAndWait(key, pcsc.cardPort(), "0000CAFE", true);
  insertAndWait(gone, pcsc.cardPort() + 1, "0000F00D");
  pcsc.kill();
  ASSERT_TRUE(waitForHostLog(root, "smart-card service lost", 5s)) << hostLogOfToday(root);
  pcsc.restart();
  ASSERT_TRUE(waitForHostLog(root, "smart card 0000CAFE is still in Test Reader 00 00", 12s))
      << hostLogOfToday(root);
  ASSERT_TRUE(endpoint.waitForRequests(1, 5s));
  EXPECT_EQ(lastBody(), "keyNumber=0000F00D&actionType=logout") << "the card that went";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(endpoint.requests().size(), 1u) << "no removal for the card that stayed";
  key.remove();
  ASSERT_TRUE(endpoint.waitForRequests(2, 5s));
  EXPECT_EQ(lastBody(), "keyNumber=0000CAFE&actionType=logout");
  // A card that arrives after the restart is watched as well.
  card later(openPgpCard("0000D00D"));
  insertAndWait(later, pcsc.cardPort() + 1, "0000D00D");
  later.remove();
  ASSERT_TRUE(endpoint.waitForRequests(3, 5s));
  EXPECT_EQ(lastBody(), "keyNumber=0000D00D&actionType=logout");
}

TEST_F(smartCardTest, aServiceThatHangsDoesNotHoldShutdown) {
  startHost();
  pcsc.freeze();
  std::this_thread::sleep_for(1500ms);
  auto asked = Clock::now();
  int status = host->stop(10s);
  double took = secondsOf(Clock::now() - asked);
  pcsc.thaw();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(waitForHostLog(root, "the smart-card service does not answer; the watch is left behind", 1s));
  // The watch waits 1 s for the call in progress; the process then ends.
  EXPECT_LT(took, 5.0);
  printf("SIGTERM with pcscd frozen: exit %d after %.2f s\n", status, took);
}

TEST_F(smartCardTest, aCardWithoutSerialIsKnownByItsAtrAndReader) {
  startHost();
  card key(openPgpCard(""));
  insertAndWait(key, pcsc.cardPort(), "ATR:3B80800101@Test Reader 00 00");
  EXPECT_TRUE(waitForHostLog(root, "smart card in Test Reader 00 00 has no OpenPGP serial and no PIV CHUID", 1s));
  key.remove();
  ASSERT_TRUE(endpoint.waitForRequests(1, 5s));
  EXPECT_EQ(lastBody(), "keyNumber=ATR%3A3B80800101%40Test%20Reader%2000%2000&actionType=logout");
}

TEST_F(smartCardTest, aPivCardIsKnownByItsChuidGuid) {
  startHost();
  cardIdentity piv;
  piv.pivGuid = "0123456789ABCDEF0123456789ABCDEF";
  card key(piv);
  insertAndWait(key, pcsc.cardPort(), piv.pivGuid);
  key.remove();
  ASSERT_TRUE(endpoint.waitForRequests(1, 5s));
  EXPECT_EQ(lastBody(), "keyNumber=" + piv.pivGuid + "&actionType=logout");
}

// Without any PC/SC service the host says so and the devices service still
// works. This one runs under wine too (no smart-card service there).
TEST(smartCardServiceTest, withoutAServiceTheHostSaysSoAndSimulatedEventsStillWork) {
  tempDataRoot root;
  loopbackHttp endpoint;
  setenv("PCSCLITE_CSOCK_NAME", (root.path() + "/no-pcscd.comm").c_str(), 1);
  hostProcess host(root.path(), prepareHost(root));
  EXPECT_TRUE(waitForHostLog(root, "no smart-card service", 5s)) << hostLogOfToday(root);
  ASSERT_EQ(ssoctlAsAdmin(host.port(), {"set-url", "--app", "crm", "--url", endpoint.url("/logout")})
                .status,
            0);
  ASSERT_TRUE(waitForHostLog(root, "login of ZUVOvuzad-IVAVOV answered errCode 0", 8s));
  EXPECT_EQ(ssoctlAsAdmin(host.port(), {"device", "remove", "--number", "K1"}).status, 0);
  ASSERT_TRUE(endpoint.waitForRequests(1, 5s));
  EXPECT_EQ(endpoint.requests()[0].body, "keyNumber=K1&actionType=logout");
  EXPECT_EQ(host.stop(5s), 0);
}
