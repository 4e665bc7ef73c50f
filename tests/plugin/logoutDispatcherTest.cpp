// The logouts lost or kept at the caps and at the stop, as the log and the
// figures tell them: a real transfer engine posts to a loopback endpoint that
// never answers, the retry list keeps its file in a temporary folder, and the
// line budget runs on a clock of the test's own.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "deliveryFigures.h"
#include "eventually.h"
#include "inProcessHost.h"
#include "logoutDispatcher.h"
#include "logoutRetry.h"
#include "loopbackHttp.h"
#include "smallFileSystem.h"
#include "tempDataRoot.h"
#include "testClock.h"
#include "transferEngine.h"

using namespace vorn;
using namespace vorn::ssoCustomization;
using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

// Everything one case needs, fresh: its data root, its logger and its parts.
class lossRig {
 public:
  // retryMinutes 0: retries off. room: the entries the retry list has left
  // (the others taken by logouts of another application). On a full disk the
  // retry file is on a file system that is full once the list is opened.
  lossRig(long retryMinutes, size_t perQueue, size_t room = kMaxRetryEntries,
          bool fullDisk = false) {
    hung.hang();
    makeDirs(root.configDir());
    std::string file = root.configDir() + "settings.json";
    writeFile(file, "{\"logoutRetryMinutes\": " + std::to_string(retryMinutes) + "}");
    settings.setPath(file);
    settings.refresh();
    engineLimits limits;
    limits.perQueue = perQueue;
    engine = std::make_unique<tTransferEngine>(&host, settings, clock, limits);
    EXPECT_TRUE(engine->start());
    std::string folder = root.configDir();
    if (fullDisk) {
      folder = root.path() + "/small/";
      disk = std::make_unique<smallFileSystem>(folder, 64);
      if (!disk->mounted()) return;
    }
    retryFile = folder + "SSOlogoutRetry.json";
    retry = std::make_unique<tLogoutRetry>(
        &host, clock, [](const std::string&, postUrlInfo&) { return false; },
        [](const std::string&, const postUrlInfo&, const std::string&,
           std::function<void(const postResult&)>) { return false; });
    EXPECT_TRUE(retry->open(retryFile).ok());
    for (size_t i = room; i < kMaxRetryEntries; ++i) {
      EXPECT_TRUE(retry->add("other", "F" + std::to_string(i), 60));
    }
    retry->flush();
    if (disk) disk->fill();
    dispatcher =
        std::make_unique<tLogoutDispatcher>(&host, *engine, settings, *retry, figures, clock);
    dispatcher->start();
  }
  ~lossRig() {
    if (dispatcher) stop();
    hung.release();
  }
  // False (with the reason) when the case cannot run here.
  bool ready(std::string& why) {
    if (disk && !disk->mounted()) why = disk->why();
    return dispatcher != nullptr;
  }
  // One removal of the key, posted to each application's (hung) endpoint.
  void removal(const std::string& key, const std::vector<std::string>& apps) {
    std::vector<logoutJob> jobs;
    for (const std::string& app : apps) {
      postUrlInfo endpoint;
      endpoint.url = hung.url("/" + app);
      jobs.push_back(logoutJob{app, key, endpoint});
    }
    dispatcher->submit(std::move(jobs));
  }
  // As the plug-in's release does it.
  void stop() {
    engine->stop();
    retry->stop();
    dispatcher->stopped();
  }
  // Destroys the parts, as the plug-in's release does after the stop.
  void destroy() {
    dispatcher.reset();
    retry.reset();
    engine.reset();
  }
  size_t inRetryFile() {
    std::map<uint64_t, retryRecord> live;
    size_t skipped = 0;
    tRetryJournal::read(retryFile, live, skipped);
    return live.size();
  }

  tempDataRoot root;
  inProcessHost host;  // the logger
  testClock clock;
  loopbackHttp hung;
  tSettingsSnapshot settings;
  tDeliveryFigures figures{clock};
  std::unique_ptr<smallFileSystem> disk;
  std::string retryFile;
  std::unique_ptr<tTransferEngine> engine;
  std::unique_ptr<tLogoutRetry> retry;
  std::unique_ptr<tLogoutDispatcher> dispatcher;
};

}  // namespace

TEST(logoutDispatcherTest, aBurstPastTheCapThenSilenceCountsTheLinesHeldBackWithinASecond) {
  struct burstCase {
    const char* what;
    long retryMinutes;
    size_t room;
    const char* namedLine;  // each of the logouts that get a line of their own
    const char* countLine;
    uint64_t dropped;
  };
  const burstCase cases[] = {
      {"retries off", 0, kMaxRetryEntries, "logout not posted, dev[K",
       "logouts lost, not named in lines of their own (at most 10 such lines a second): 161", 171},
      {"kept for retry", 10, kMaxRetryEntries, "logout of dev[K",
       "logouts kept for retry after a refusal, not named in lines of their own (at most 10 such "
       "lines a second): 161",
       0},
      {"the retry list full", 10, 0, "logout retry list full (4096 entries), dev[K",
       "logouts lost, not named in lines of their own (at most 10 such lines a second): 161", 171},
  };
  for (const burstCase& c : cases) {
    SCOPED_TRACE(c.what);
    lossRig rig(c.retryMinutes, 1, c.room);
    inProcessHost& host = rig.host;
    rig.removal("K0", {"a"});  // takes the endpoint's whole share
    for (int i = 1; i <= 171; ++i) rig.removal("K" + std::to_string(i), {"a"});
    EXPECT_EQ(host.countLines(c.namedLine), 10u);
    // The budget's clock stands still: the held-back ones wait for their count...
    EXPECT_EQ(host.countLines(c.countLine), 0u);
    // ...which comes once the clock passes a second, with no further loss.
    rig.clock.advanceMs(tLineBudget::kHeldBackCountMs);
    EXPECT_TRUE(host.waitForLine(c.countLine, kPatience));
    EXPECT_EQ(host.countLines("not named in lines of their own"), 1u) << "counted once";
    deliveryFigure figure = rig.figures.of("a");
    EXPECT_EQ(figure.refused, 171u) << "as many as the lines name and count";
    EXPECT_EQ(figure.dropped, c.dropped);
    if (c.dropped == 0) {
      EXPECT_EQ(rig.retry->pendingByApplication()["a"], 171u);
    }
    rig.stop();
    EXPECT_EQ(host.countLines("not named in lines of their own"), 1u) << "the stop repeats none";
  }
}

TEST(logoutDispatcherTest, theStopTellsHowManyPendingLogoutsAreKeptInTheFileAndHowManyLost) {
  // Two endpoints with three logouts each: one in flight, two waiting.
  struct stopCase {
    const char* what;
    long retryMinutes;
    size_t room;
    bool fullDisk;
    uint64_t kept;
    const char* lost;
  };
  const stopCase cases[] = {
      {"retries off", 0, kMaxRetryEntries, false, 0,
       "logouts lost at the stop: 6 (of the posts the stop cut off or found not started); "
       "retries off: 6"},
      {"kept", 10, kMaxRetryEntries, false, 6,
       "logouts lost at the stop: 0 (of the posts the stop cut off or found not started)"},
      {"the retry list full", 10, 4, false, 4,
       "logouts lost at the stop: 2 (of the posts the stop cut off or found not started); the "
       "retry list full: 2"},
      {"a full disk", 10, kMaxRetryEntries, true, 0,
       "logouts lost at the stop: 6 (of the posts the stop cut off or found not started); the "
       "retry file could not take them: 6"},
  };
  for (const stopCase& c : cases) {
    SCOPED_TRACE(c.what);
    lossRig rig(c.retryMinutes, 3, c.room, c.fullDisk);
    std::string why;
    if (!rig.ready(why)) GTEST_SKIP() << why;
    inProcessHost& host = rig.host;
    for (const char* key : {"K1", "K2", "K3"}) rig.removal(key, {"a", "b"});
    ASSERT_TRUE(rig.hung.waitForRequests(2, kPatience));
    rig.stop();
    std::string kept =
        "logouts kept for retry at the stop, in the retry file: " + std::to_string(c.kept) + " (";
    EXPECT_EQ(host.countLines(kept), 1u);
    EXPECT_EQ(host.countLines(c.lost), 1u);
    EXPECT_EQ(rig.figures.of("a").dropped + rig.figures.of("b").dropped, 6 - c.kept);
    if (c.fullDisk) {
      EXPECT_EQ(host.countLines("logout retry list stopped with 6 logout(s) its file could not "
                                "take: they are lost"),
                1u);
    } else {
      EXPECT_EQ(rig.inRetryFile(), kMaxRetryEntries - c.room + c.kept) << "the file holds the kept";
    }
    // The retry list stops again as it is destroyed: no line comes twice.
    rig.destroy();
    EXPECT_EQ(host.countLines("logout retry list stopped with"), c.fullDisk ? 1u : 0u);
    EXPECT_EQ(host.countLines("logouts lost at the stop"), 1u);
  }
}
