// Real key events: Debian's pcscd with the vpcd virtual reader and virtual
// cards of our own, watched by plugin-host, posted by the plug-in to a
// loopback SSO endpoint. Only the no-service case runs against the Windows
// plugin-host under wine: wine has no smart-card service (its WinSCard answers
// SCARD_F_INTERNAL_ERROR) and cannot reach this run's pcscd.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdlib.h>

#include <memory>
#include <thread>

#include "childProcess.h"
#include "e2eSupport.h"
#include "e2eTest.h"
#include "eventually.h"
#include "loopbackHttp.h"
#include "pcscService.h"
#include "virtualCard.h"

using namespace vorn::testSupport;
using namespace std::chrono_literals;
using vorn::virtualCard::card;
using vorn::virtualCard::cardIdentity;
using Clock = std::chrono::steady_clock;

namespace {

#ifdef SSO_SANITIZED_BUILD
constexpr double kExitLimit = 2.0;
#else
constexpr double kExitLimit = 1.0;
#endif

cardIdentity openPgpCard(const std::string& serial) {
  cardIdentity identity;
  identity.serial = serial;
  return identity;
}

// Another application holding a reader's card exclusively, as GnuPG's
// scdaemon does unless told to share it (tests/support/pcscHolder.cpp).
class exclusiveHolder {
 public:
  explicit exclusiveHolder(const tempDataRoot& root) : mFolder(root.path()) {}
  ~exclusiveHolder() { release(); }
  bool take(const std::string& reader) {
    int status = 0;
    mPid = spawnUntilReady({SSO_PCSC_HOLDER, reader, mFolder + "/held"}, mFolder + "/holder.out",
                           mFolder + "/holder.err", mFolder + "/held", 8s, status);
    return mPid > 0;
  }
  void release() {
    if (mPid > 0) stopProcess(mPid, SIGTERM, 2s);
    mPid = -1;
  }

 private:
  std::string mFolder;
  pid_t mPid = -1;
};

// GnuPG with a home of its own, its scdaemon on this test's pcscd through
// pcsc-lite (not its own CCID driver). With shared, scdaemon shares the
// reader; without, it holds the card exclusively, as it does by default.
class gnupgHome {
 public:
  gnupgHome(const tempDataRoot& root, bool shared) : mPath(root.path() + "/gnupg") {
    makeDirs(mPath);
    chmod(mPath.c_str(), 0700);
    writeFile(mPath + "/scdaemon.conf", std::string("disable-ccid\npcsc-driver ") +
                                            SSO_PCSCLITE_LIBRARY + "\n" +
                                            (shared ? "pcsc-shared\n" : ""));
  }
  ~gnupgHome() { runCommand({"gpgconf", "--homedir", mPath, "--kill", "all"}); }
  commandResult cardStatus() {
    return runCommand({"gpg", "--homedir", mPath, "--batch", "--card-status"});
  }
  void stopScdaemon() { runCommand({"gpgconf", "--homedir", mPath, "--kill", "scdaemon"}); }

 private:
  std::string mPath;
};

bool haveCardClients(std::string& missing) {
  for (const char* tool : {"/usr/bin/gpg", "/usr/lib/gnupg/scdaemon", "/usr/bin/opensc-tool",
                           "/usr/bin/openpgp-tool"}) {
    if (access(tool, X_OK) != 0) {
      missing = std::string(tool) + " (scripts/install-deps installs gnupg, scdaemon and opensc)";
      return false;
    }
  }
  return true;
}

class smartCardTest : public e2eTest {
 protected:
  void SetUp() override {
    if (windowsHostUnderTest()) GTEST_SKIP() << "wine has no smart-card service";
    std::string reason;
    if (!pcsc.start(reason)) GTEST_SKIP() << "pcscd needs a mount namespace: " << reason;
  }
  // The host watching the readers, with the endpoint configured and the plug-in logged in.
  void startWatchingHost() {
    host = e2eTest::startHost();
    ASSERT_EQ(
        ssoctl(host->port(), {"set-url", "--app", "crm", "--url", endpoint.url("/logout")}).status,
        0);
    ASSERT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", kPatience));
    ASSERT_TRUE(waitForHostLog("watching smart-card readers", kPatience));
  }
  // Inserts the card and waits until the host has read it; the seconds that took.
  double insertAndWait(card& key, int port, const std::string& number, bool stay = false) {
    auto started = Clock::now();
    EXPECT_TRUE(key.insert(port, stay));
    EXPECT_TRUE(waitForHostLog("devNumber=" + number + ", devLable=", kPatience)) << hostLog();
    double took = secondsOf(Clock::now() - started);
    // PC/SC misses a removal that follows an event too closely.
    std::this_thread::sleep_for(500ms);
    return took;
  }
  // Pulls the card 0000BEEF; the seconds until its logout arrived, -1 when none did.
  double pullAndTimeThePost(card& key) {
    auto pulled = Clock::now();
    key.remove();
    if (!endpoint.waitForRequests(1, kPatience)) {
      ADD_FAILURE() << "no logout posted";
      return -1;
    }
    EXPECT_EQ(lastBody(), "keyNumber=0000BEEF&actionType=logout");
    return secondsOf(endpoint.requests()[0].at - pulled);
  }
  // The card is in the first reader and another application holds it when the host starts.
  void startHostWithTheCardHeld(card& key, exclusiveHolder& holder) {
    ASSERT_TRUE(key.insert(pcsc.cardPort()));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(holder.take("Test Reader 00 00"));
    startWatchingHost();
    ASSERT_TRUE(
        waitForHostLog("the key number of the smart card in Test Reader 00 00 cannot be read yet: "
                       "another application holds the card exclusively",
                       kPatience))
        << hostLog();
  }
  // The host reports the card 0000BEEF once it can read it; pulling it posts that serial.
  void expectReadThenPostedWhenPulled(card& key) {
    ASSERT_TRUE(waitForHostLog("devNumber=0000BEEF, devLable=", kPatience)) << hostLog();
    std::this_thread::sleep_for(500ms);
    key.remove();
    ASSERT_TRUE(endpoint.waitForRequests(1, kPatience));
    EXPECT_EQ(lastBody(), "keyNumber=0000BEEF&actionType=logout");
  }
  std::string lastBody() {
    auto requests = endpoint.requests();
    return requests.empty() ? std::string() : requests.back().body;
  }

  pcscService pcsc;
  loopbackHttp endpoint;
  std::unique_ptr<hostProcess> host;
};

}  // namespace

TEST_F(smartCardTest, pulledKeyIsLoggedOutByItsSerialWithinASecond) {
  startWatchingHost();
  card key(openPgpCard("0000BEEF"));
  double inserted = insertAndWait(key, pcsc.cardPort(), "0000BEEF");
  double posted = pullAndTimeThePost(key);
  ASSERT_GE(posted, 0.0);
  EXPECT_LT(posted, 1.0);
  std::string skf = readFile(root.logDir() + "skf.log");
  EXPECT_NE(skf.find("key inserted: devID=Test Reader 00 00, devNumber=0000BEEF"),
            std::string::npos);
  EXPECT_NE(skf.find("key removed: devID=Test Reader 00 00, devNumber=0000BEEF"),
            std::string::npos);
  printf("insertion seen after %.3f s; removal to POST %.3f s\n", inserted, posted);
}

TEST_F(smartCardTest, twoReadersWithTwoKeysEachPostTheirOwnSerial) {
  startWatchingHost();
  card first(openPgpCard("0000AAAA")), second(openPgpCard("0000BBBB"));
  insertAndWait(first, pcsc.cardPort(), "0000AAAA");
  insertAndWait(second, pcsc.cardPort() + 1, "0000BBBB");
  second.remove();
  ASSERT_TRUE(endpoint.waitForRequests(1, kPatience));
  EXPECT_EQ(lastBody(), "keyNumber=0000BBBB&actionType=logout");
  std::this_thread::sleep_for(500ms);
  first.remove();
  ASSERT_TRUE(endpoint.waitForRequests(2, kPatience));
  EXPECT_EQ(lastBody(), "keyNumber=0000AAAA&actionType=logout");
  EXPECT_EQ(endpoint.requests().size(), 2u);
}

TEST_F(smartCardTest, aServiceThatDiesAndComesBackLosesNoRemovalAndMakesUpNone) {
  startWatchingHost();
  // One card stays in its reader while the service is away; the other goes
  // with the dying service's reader and is not there when it comes back.
  card key(openPgpCard("0000CAFE")), gone(openPgpCard("0000F00D"));
  insertAndWait(key, pcsc.cardPort(), "0000CAFE", true);
  insertAndWait(gone, pcsc.cardPort() + 1, "0000F00D");
  pcsc.kill();
  ASSERT_TRUE(waitForHostLog("smart-card service lost", kPatience)) << hostLog();
  pcsc.restart();
  ASSERT_TRUE(waitForHostLog("smart card 0000CAFE is still in Test Reader 00 00", kPatience))
      << hostLog();
  ASSERT_TRUE(endpoint.waitForRequests(1, kPatience));
  EXPECT_EQ(lastBody(), "keyNumber=0000F00D&actionType=logout") << "the card that went";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(endpoint.requests().size(), 1u) << "no removal for the card that stayed";
  key.remove();
  ASSERT_TRUE(endpoint.waitForRequests(2, kPatience));
  EXPECT_EQ(lastBody(), "keyNumber=0000CAFE&actionType=logout");
  // A card that arrives after the restart is watched as well.
  card later(openPgpCard("0000D00D"));
  insertAndWait(later, pcsc.cardPort() + 1, "0000D00D");
  later.remove();
  ASSERT_TRUE(endpoint.waitForRequests(3, kPatience));
  EXPECT_EQ(lastBody(), "keyNumber=0000D00D&actionType=logout");
}

TEST_F(smartCardTest, aServiceThatHangsAtAnyMomentDoesNotHoldShutdown) {
  // Frozen just before SIGTERM, in the middle of a status wait, and long before.
  for (auto frozenFor : {0ms, 100ms, 300ms, 1500ms}) {
    startWatchingHost();
    pcsc.freeze();
    std::this_thread::sleep_for(frozenFor);
    auto asked = Clock::now();
    int status = host->stop(10s);
    double took = secondsOf(Clock::now() - asked);
    pcsc.thaw();
    EXPECT_EQ(status, 0);
    EXPECT_LE(took, kExitLimit) << "frozen " << frozenFor.count() << " ms before SIGTERM";
    printf("SIGTERM %lld ms after pcscd froze: exit %d after %.2f s\n",
           static_cast<long long>(frozenFor.count()), status, took);
    host.reset();
  }
}

TEST_F(smartCardTest, aCardThatNeverAnswersDelaysNoRemovalInTheOtherReader) {
  startWatchingHost();
  cardIdentity silentCard = openPgpCard("0000DEAD");
  silentCard.answersCommands = false;
  card silent(silentCard), good(openPgpCard("0000BEEF"));
  ASSERT_TRUE(silent.insert(pcsc.cardPort() + 1));
  insertAndWait(good, pcsc.cardPort(), "0000BEEF");
  ASSERT_TRUE(waitForHostLog(
      "reading the key number of the smart card in Test Reader 00 01 took over 2 s", kPatience));
  double posted = pullAndTimeThePost(good);
  ASSERT_GE(posted, 0.0);
  EXPECT_LT(posted, 1.0);
  printf("removal beside a card that never answers: POST after %.3f s\n", posted);
  silent.remove();
  EXPECT_TRUE(waitForHostLog(
      "a smart card left Test Reader 00 01 before its key number could be read", kPatience));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(endpoint.requests().size(), 1u) << "nothing posted for a card never read";
}

// A card pulled while pcscd powers it up shows as present with no ATR, or
// mute: that is no key, and no stand-in number is ever posted for it.
TEST_F(smartCardTest, fastPullsNeverPostAStandInKey) {
  startWatchingHost();
  for (int pull = 0; pull < 8; ++pull) {
    card key(openPgpCard("0000BEEF"));
    ASSERT_TRUE(key.insert(pcsc.cardPort()));
    std::this_thread::sleep_for(250ms);
    key.remove();
    std::this_thread::sleep_for(500ms);
  }
  std::this_thread::sleep_for(500ms);
  for (const receivedRequest& post : endpoint.requests()) {
    EXPECT_EQ(post.body, "keyNumber=0000BEEF&actionType=logout");
  }
  std::string log = hostLog();
  EXPECT_EQ(log.find("devNumber=ATR:@"), std::string::npos) << log;
  printf("8 pulls after 0.25 s: %zu logouts of 0000BEEF, %s\n", endpoint.requests().size(),
         log.find("not a key") != std::string::npos ? "a mute or unpowered card seen"
                                                    : "no mute card seen");
}

TEST_F(smartCardTest, aCardHeldByAnotherApplicationIsReadOnceItIsFree) {
  card key(openPgpCard("0000BEEF"));
  exclusiveHolder scdaemon(root);
  startHostWithTheCardHeld(key, scdaemon);
  EXPECT_EQ(hostLog().find("devNumber=ATR"), std::string::npos) << "no stand-in for a held card";
  scdaemon.release();
  expectReadThenPostedWhenPulled(key);
}

TEST_F(smartCardTest, aHeldCardThatLeavesUnreadIsNamedAndPostsNothing) {
  card key(openPgpCard("0000BEEF"));
  exclusiveHolder scdaemon(root);
  startHostWithTheCardHeld(key, scdaemon);
  key.remove();
  EXPECT_TRUE(
      waitForHostLog("a smart card left Test Reader 00 00 before its key number could be read "
                     "(another application holds the card exclusively): no logout is posted for it",
                     kPatience))
      << hostLog();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(endpoint.requests().empty());
}

TEST_F(smartCardTest, aCardWithoutSerialIsKnownByItsAtrAndReader) {
  startWatchingHost();
  card key(openPgpCard(""));
  insertAndWait(key, pcsc.cardPort(), "ATR:3B80800101@Test Reader 00 00");
  EXPECT_TRUE(waitForHostLog(
      "smart card in Test Reader 00 00 has no OpenPGP serial and no PIV CHUID", kPatience));
  key.remove();
  ASSERT_TRUE(endpoint.waitForRequests(1, kPatience));
  EXPECT_EQ(lastBody(), "keyNumber=ATR%3A3B80800101%40Test%20Reader%2000%2000&actionType=logout");
}

TEST_F(smartCardTest, aPivCardIsKnownByItsChuidGuid) {
  startWatchingHost();
  cardIdentity piv;
  piv.pivGuid = "0123456789ABCDEF0123456789ABCDEF";
  card key(piv);
  insertAndWait(key, pcsc.cardPort(), piv.pivGuid);
  key.remove();
  ASSERT_TRUE(endpoint.waitForRequests(1, kPatience));
  EXPECT_EQ(lastBody(), "keyNumber=" + piv.pivGuid + "&actionType=logout");
}

TEST_F(smartCardTest, gnupgAndOpenScReadTheSerialTheHostReports) {
  std::string missing;
  if (!haveCardClients(missing)) GTEST_SKIP() << "no " << missing;
  startWatchingHost();
  card key(openPgpCard("0000BEEF"));
  insertAndWait(key, pcsc.cardPort(), "0000BEEF");
  gnupgHome gnupg(root, true);
  commandResult status = gnupg.cardStatus();
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("Application type .: OpenPGP"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Version ..........: 3.4"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Serial number ....: 0000BEEF"), std::string::npos) << status.out;
  commandResult name = runCommand({"opensc-tool", "-r", "0", "-n"});
  EXPECT_NE(name.out.find("OpenPGP card v3.4 (FF00 0000BEEF)"), std::string::npos)
      << name.out << name.err;
  commandResult info = runCommand({"openpgp-tool", "-r", "0", "-C"});
  EXPECT_NE(info.out.find("Serial number:   0000BEEF"), std::string::npos) << info.out << info.err;
  // With the clients sharing the reader, the removal is posted as ever.
  key.remove();
  ASSERT_TRUE(endpoint.waitForRequests(1, kPatience));
  EXPECT_EQ(lastBody(), "keyNumber=0000BEEF&actionType=logout");
}

TEST_F(smartCardTest, openScKnowsThePivCard) {
  std::string missing;
  if (!haveCardClients(missing)) GTEST_SKIP() << "no " << missing;
  startWatchingHost();
  cardIdentity piv;
  piv.pivGuid = "0123456789ABCDEF0123456789ABCDEF";
  card key(piv);
  insertAndWait(key, pcsc.cardPort() + 1, piv.pivGuid);
  commandResult name = runCommand({"opensc-tool", "-r", "1", "-n"});
  EXPECT_NE(name.out.find("Personal Identity Verification Card"), std::string::npos)
      << name.out << name.err;
}

TEST_F(smartCardTest, aCardGnuPgHoldsWhileTheHostStartsIsPostedByItsSerialOnceLetGo) {
  std::string missing;
  if (!haveCardClients(missing)) GTEST_SKIP() << "no " << missing;
  card key(openPgpCard("0000BEEF"));
  ASSERT_TRUE(key.insert(pcsc.cardPort()));
  std::this_thread::sleep_for(500ms);
  gnupgHome gnupg(root, false);  // scdaemon's default: the card is its own
  ASSERT_NE(gnupg.cardStatus().out.find("Serial number ....: 0000BEEF"), std::string::npos);
  startWatchingHost();
  ASSERT_TRUE(waitForHostLog("cannot be read yet: another application holds the card exclusively",
                             kPatience))
      << hostLog();
  gnupg.stopScdaemon();
  expectReadThenPostedWhenPulled(key);
}

// Without any PC/SC service the host says so and the devices service still
// works. This one runs under wine too (no smart-card service there).
class smartCardServiceTest : public e2eTest {};

TEST_F(smartCardTest, aCardPulledWhileTheHostWasDownIsPostedOnceAfterTheRestartOneStillInIsNot) {
  startWatchingHost();
  card gone(openPgpCard("0000AAAA")), stays(openPgpCard("0000BBBB"));
  insertAndWait(gone, pcsc.cardPort(), "0000AAAA");
  insertAndWait(stays, pcsc.cardPort() + 1, "0000BBBB", true);
  std::string memory = root.path() + "/zazurudiroz/cardsPresent.json";
  ASSERT_TRUE(eventually([&] { return readFile(memory).find("0000BBBB") != std::string::npos; },
                         kPatience));
  // Killed: whatever the host knew is what the file held.
  host->kill9();
  host.reset();
  gone.remove();
  std::this_thread::sleep_for(500ms);  // PC/SC misses a removal that follows an event too closely
  host = e2eTest::startHost();
  ASSERT_TRUE(endpoint.waitForRequests(1, kPatience)) << hostLog();
  EXPECT_EQ(lastBody(), "keyNumber=0000AAAA&actionType=logout");
  EXPECT_NE(hostLog().find("smart card 0000AAAA was pulled out of Test Reader 00 00 while the host "
                           "was not running"),
            std::string::npos)
      << hostLog();
  // The card that stayed is read again and is no event; its pull later is posted once.
  auto insertions = [&] {
    std::string log = hostLog(), line = "key inserted: devID=Test Reader 00 01, devNumber=0000BBBB";
    int count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  };
  ASSERT_TRUE(eventually([&] { return insertions() == 2; }, kPatience)) << hostLog();
  std::this_thread::sleep_for(500ms);
  stays.remove();
  ASSERT_TRUE(endpoint.waitForRequests(2, kPatience)) << hostLog();
  EXPECT_EQ(lastBody(), "keyNumber=0000BBBB&actionType=logout");
  EXPECT_EQ(endpoint.requests().size(), 2u)
      << "each pull posted once, nothing for the card that stayed";
}

TEST_F(smartCardServiceTest, withoutAServiceTheHostSaysSoAndSimulatedEventsStillWork) {
  loopbackHttp endpoint;
  setenv("PCSCLITE_CSOCK_NAME", (root.path() + "/no-pcscd.comm").c_str(), 1);
  hostProcess host(root.path(), hostArguments());
  EXPECT_TRUE(waitForHostLog("no smart-card service", kPatience)) << hostLog();
  ASSERT_EQ(
      ssoctl(host.port(), {"set-url", "--app", "crm", "--url", endpoint.url("/logout")}).status, 0);
  ASSERT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", kPatience));
  EXPECT_EQ(ssoctl(host.port(), {"device", "remove", "--number", "K1"}).status, 0);
  ASSERT_TRUE(endpoint.waitForRequests(1, kPatience));
  EXPECT_EQ(endpoint.requests()[0].body, "keyNumber=K1&actionType=logout");
  EXPECT_EQ(host.stop(5s), 0);
}
