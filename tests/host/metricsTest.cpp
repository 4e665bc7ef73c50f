// The metrics' text and the textfile collector's file: what is shown per
// endpoint and how labels are written, the cap on series, the plug-in's list
// read with and without its loss members, and the file replaced whole,
// readable by the collector, never through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "devices/deviceEvents.h"
#include "hostLogger.h"
#include "metrics/hostMetrics.h"
#include "metrics/metricsText.h"
#include "metrics/textfileWriter.h"
#include "sessions/sessionTable.h"
#include "tempDataRoot.h"

using namespace vorn::host;
using namespace vorn::testSupport;

namespace {

// Fills the figures in the order app, attempted, succeeded, failed, refused, dropped, last latency
// in milliseconds, pending retries. The two endpoints differ where the text must differ: crm has
// posted and carries a latency of 1234, mail has not and carries -1, which stands for no latency
// at all.
metricsSnapshot twoEndpoints() {
  metricsSnapshot snapshot;
  snapshot.version = "1.10.0";
  snapshot.pluginLoaded = snapshot.pluginLoggedIn = true;
  snapshot.pcscWatched = true;
  snapshot.removalsSeen = 3;
  snapshot.removalsDelivered = 2;
  snapshot.uploadsOrdered = 1;
  endpointFigures crm{"crm", 3, 2, 1, 0, 0, 1234, 1};
  endpointFigures mail{"mail", 0, 0, 0, 0, 0, -1, 0};
  snapshot.endpoints = {crm, mail};
  return snapshot;
}

// Matches a whole line, not a part of one: the newline put before the text lets its first line
// match too, and the one after the line keeps "endpoints 2" from being found in "endpoints 21". A
// last line without its newline is not found.
bool holdsLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

TEST(metricsText, showsEachFigureOnceWithItsTypeAndTheEndpointsByApp) {
  std::string text = metricsText(twoEndpoints());
  // The sample covers both kinds of metric, the gauges and the counters whose names end in _total,
  // and figures of zero, which are written out and not left away. The latency changes its unit on
  // the way: 1234 milliseconds become 1.234 seconds.
  for (const char* line : {
           "# TYPE sso_customization_build_info gauge",
           "sso_customization_build_info{version=\"1.10.0\"} 1",
           "sso_customization_plugin_loaded 1",
           "sso_customization_plugin_logged_in 1",
           "sso_customization_pcsc_up 0",
           "# TYPE sso_customization_removals_seen_total counter",
           "sso_customization_removals_seen_total 3",
           "sso_customization_removals_delivered_total 2",
           "sso_customization_removals_dropped_total 0",
           "sso_customization_uploads_ordered_total 1",
           "sso_customization_uploads_succeeded_total 0",
           "sso_customization_uploads_failed_total 0",
           "sso_customization_endpoints 2",
           "# TYPE sso_customization_posts_attempted_total counter",
           "sso_customization_posts_attempted_total{app=\"crm\"} 3",
           "sso_customization_posts_attempted_total{app=\"mail\"} 0",
           "sso_customization_posts_succeeded_total{app=\"crm\"} 2",
           "sso_customization_posts_failed_total{app=\"crm\"} 1",
           "sso_customization_posts_refused_total{app=\"crm\"} 0",
           "sso_customization_posts_dropped_total{app=\"mail\"} 0",
           "# TYPE sso_customization_post_latency_seconds gauge",
           "sso_customization_post_latency_seconds{app=\"crm\"} 1.234",
           "sso_customization_pending_retries{app=\"crm\"} 1",
       }) {
    EXPECT_TRUE(holdsLine(text, line)) << line << "\n" << text;
  }
  // No post yet: no latency to show; no --devices pcsc: no PC/SC state.
  EXPECT_EQ(text.find("post_latency_seconds{app=\"mail\"}"), std::string::npos);
  // The same figures with only the watching turned off: a reader that is watched but down shows as
  // 0, as in the list above, while one that is not watched has no series.
  metricsSnapshot noPcsc = twoEndpoints();
  noPcsc.pcscWatched = false;
  EXPECT_EQ(metricsText(noPcsc).find("pcsc_up"), std::string::npos);
  // Two endpoints are below the cap, so the line that tells how many were folded together is
  // missing, not 0.
  EXPECT_EQ(text.find("endpoints_folded"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST(metricsText, labelValuesAreEscapedAndAlwaysUtf8) {
  // Each raw value stands beside the bytes expected in the label. Quote, backslash and newline get
  // a backslash; valid UTF-8 passes unchanged. Bytes that are not UTF-8 become U+FFFD, written ef
  // bf bd, one for each byte refused: the overlong c0 af gives two, the surrogate ed a0 80 three.
  struct {
    std::string raw, written;
  } cases[] = {
      {"crm", "crm"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"a\nb", "a\\nb"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},                            // UTF-8 stays
      {"\xe2\x82\xac 5", "\xe2\x82\xac 5"},                      // three bytes
      {"x\xff y", "x\xef\xbf\xbd y"},                            // not UTF-8
      {"\xc3", "\xef\xbf\xbd"},                                  // cut short
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(labelValue(c.raw), c.written) << c.raw;
  metricsSnapshot snapshot;
  snapshot.endpoints = {endpointFigures{"say \"hi\"\n", 1, 1, 0, 0, 0, 5, 0}};
  // The same escaping seen through the whole text: the newline in the name must come out as a
  // backslash and an n, or the series would break into two lines and holdsLine would not find it.
  EXPECT_TRUE(holdsLine(metricsText(snapshot),
                        "sso_customization_posts_attempted_total{app=\"say \\\"hi\\\"\\n\"} 1"));
}

TEST(metricsText, endpointsPastTheCapAreSummedIntoOneSeries) {
  metricsSnapshot snapshot;
  // Six endpoints more than the cap. The names count up from app000 with three digits, so that the
  // order by number and the order by name are the same and it is plain which ones are past the
  // cap.
  for (size_t i = 0; i < kMaxEndpointSeries + 6; ++i) {
    char name[16];
    snprintf(name, sizeof name, "app%03zu", i);
    snapshot.endpoints.push_back(endpointFigures{name, 2, 1, 1, 1, 1, 100, 1});
  }
  std::string text = metricsText(snapshot);
  // With 70 endpoints, app063 is the last to have its own series and app064 the first without one.
  // The six left over share the series "...": 6 times 2 attempts gives 12, 6 times 1 dropped gives
  // 6.
  EXPECT_TRUE(holdsLine(text, "sso_customization_posts_attempted_total{app=\"app063\"} 2"));
  EXPECT_EQ(text.find("app=\"app064\""), std::string::npos);
  EXPECT_TRUE(holdsLine(text, "sso_customization_posts_attempted_total{app=\"...\"} 12"));
  EXPECT_TRUE(holdsLine(text, "sso_customization_posts_dropped_total{app=\"...\"} 6"));
  EXPECT_TRUE(holdsLine(text, "sso_customization_pending_retries{app=\"...\"} 6"));
  // Counts can be added up, the last latencies of several endpoints cannot, so the shared series
  // has none, although each of the six has a latency of 100.
  EXPECT_EQ(text.find("post_latency_seconds{app=\"...\"}"), std::string::npos);
  EXPECT_TRUE(holdsLine(text, "sso_customization_endpoints_folded 6"));
  // The number of endpoints still counts the folded ones: 64 shown and 6 folded make 70.
  EXPECT_TRUE(holdsLine(text, "sso_customization_endpoints 70"));
}

TEST(endpointList, readsThePluginsMembersAndTheLossMembersWhenThere) {
  std::vector<endpointFigures> read;
  // The plug-in writes its figures as decimal texts. The first entry has all members, the second
  // lacks refused and dropped, the third holds values that cannot be taken, and the fourth has no
  // appName and is left out, which is why three are expected.
  ASSERT_TRUE(parseEndpointList(R"({"endpoints": [
      {"appName": "crm", "attempted": "4", "posted": "3", "failed": "1", "refused": "2",
       "dropped": "5", "lastLatencyMs": "12", "pendingRetries": "1"},
      {"appName": "old", "attempted": "1", "posted": "1", "failed": "0", "lastLatencyMs": "",
       "pendingRetries": "0"},
      {"appName": "odd", "attempted": "x1", "posted": 3, "failed": "-1",
       "lastLatencyMs": "99999999999999999999"},
      {"url": "no name"}]})",
                                read));
  // Stops the test on a wrong size, since the lines below index into the list.
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].app, "crm");
  EXPECT_EQ(read[0].attempted, 4u);
  EXPECT_EQ(read[0].succeeded, 3u);
  EXPECT_EQ(read[0].failed, 1u);
  EXPECT_EQ(read[0].refused, 2u);
  EXPECT_EQ(read[0].dropped, 5u);
  EXPECT_EQ(read[0].lastLatencyMs, 12);
  EXPECT_EQ(read[0].pendingRetries, 1u);
  EXPECT_EQ(read[1].refused, 0u);  // a plug-in without them
  EXPECT_EQ(read[1].dropped, 0u);
  EXPECT_EQ(read[1].lastLatencyMs, -1);  // no post yet
  // A bad figure costs only itself, not its entry: "x1", the bare number 3 and "-1" each read as
  // 0. The latency too large for its type also reads as 0, unlike the empty text above, which
  // means no post and reads as -1.
  EXPECT_EQ(read[2].attempted, 0u);      // not decimal texts
  EXPECT_EQ(read[2].succeeded, 0u);
  EXPECT_EQ(read[2].failed, 0u);
  EXPECT_EQ(read[2].lastLatencyMs, 0);
  // A body is refused when it is empty, is not an object, has no endpoints, or has endpoints that
  // are not an array.
  for (const char* body : {"", "[]", "{}", R"({"endpoints": {}})"}) {
    EXPECT_FALSE(parseEndpointList(body, read)) << body;
  }
}

TEST(hostMetrics, thePluginsLastFiguresStandOnceItCannotAnswer) {
  hostCounters counters;
  bool loaded = true;
  std::string list = R"({"endpoints": [{"appName": "crm", "attempted": "2", "posted": "2"}]})";
  // The sources are functions asked again at each snapshot. They capture loaded and list by
  // reference, so the test changes what the plug-in answers by assigning to these variables.
  hostMetrics metrics(metricsSources{counters, [&] { return loaded; }, [] { return true; },
                                     [] { return std::string("not used"); },
                                     [&](std::string& body) {
                                       body = list;
                                       return true;
                                     }});
  counters.removalsSeen = 2;
  metricsSnapshot first = metrics.snapshot();
  ASSERT_EQ(first.endpoints.size(), 1u);
  EXPECT_EQ(first.endpoints[0].succeeded, 2u);
  EXPECT_EQ(first.removalsSeen, 2u);
  EXPECT_FALSE(first.pcscWatched);
  // The call for the list still succeeds here, but its body cannot be parsed; the endpoint read
  // before must stay.
  list = "not a list";
  EXPECT_EQ(metrics.snapshot().endpoints.size(), 1u);
  // Logged in must turn false along with loaded, although its own source goes on returning true.
  // The endpoint's figures stay, so its counters do not vanish from the text when the plug-in
  // does.
  loaded = false;
  metricsSnapshot gone = metrics.snapshot();
  EXPECT_FALSE(gone.pluginLoaded);
  EXPECT_FALSE(gone.pluginLoggedIn);
  ASSERT_EQ(gone.endpoints.size(), 1u);
  EXPECT_EQ(gone.endpoints[0].attempted, 2u);
}

TEST(textfileWriter, replacesTheFileWholeOnChangeReadableByAllAndNeverThroughALink) {
  tempDataRoot root;
  std::string folder = root.path() + "/textfile";
  std::string text = "a 1\n";
  std::vector<std::string> said;
  auto say = [&](int level, const std::string& line) {
    said.push_back(std::to_string(level) + " " + line);
  };
  {
    // The inner block ends the writer's life before the last checks. The text, the lines said and
    // the folder's name are declared outside it, because the writer still uses the text when it is
    // destroyed.
    textfileWriter writer(
        folder, [&] { return text; }, say);
    // No folder yet (node_exporter not installed): one line, no error, no file.
    EXPECT_FALSE(writer.writeIfChanged());
    // The second try finds the folder missing as well but must add no line, or a host without the
    // collector would repeat it at each attempt.
    EXPECT_FALSE(writer.writeIfChanged());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("1 metrics folder ", 0), 0u) << said[0];
    makeDirs(folder);
    EXPECT_TRUE(writer.writeIfChanged());
    EXPECT_EQ(readFile(writer.path()), "a 1\n");
    struct stat status {};
    ASSERT_EQ(stat(writer.path().c_str(), &status), 0);
    // The mask takes in the set-id and sticky bits too, so the mode has to be 0644 exactly,
    // whatever the umask of the test run.
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_FALSE(writer.writeIfChanged());  // unchanged: not written again

    // A link planted in the file's place is replaced, its target untouched.
    std::string target = root.path() + "/target";
    writeFile(target, "precious\n");
    ASSERT_EQ(unlink(writer.path().c_str()), 0);
    // Links are planted at both names the writer touches, the file and its temporary file. Writing
    // through either would overwrite the target. The old file has to be unlinked first, since
    // symlink fails on a name that exists.
    ASSERT_EQ(symlink(target.c_str(), writer.path().c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), (writer.path() + ".tmp").c_str()), 0);
    text = "a 2\n";
    EXPECT_TRUE(writer.writeIfChanged());
    EXPECT_EQ(readFile(target), "precious\n");
    struct stat link {};
    // lstat looks at the name itself; stat would follow a link left there and report the target as
    // a regular file.
    ASSERT_EQ(lstat(writer.path().c_str(), &link), 0);
    EXPECT_TRUE(S_ISREG(link.st_mode));
    EXPECT_EQ(readFile(writer.path()), "a 2\n");
    // Changed after the last call, so only the writer's destructor can bring "a 3" into the file.
    text = "a 3\n";
  }
  // Its end writes once more.
  EXPECT_EQ(readFile(folder + "/" + kMetricsFileName), "a 3\n");
  EXPECT_EQ(said.size(), 1u);
}

TEST(textfileWriter, aFailedWriteSaysSoOnceAndAgainWhenItWorksAgain) {
  // A folder where the temporary file goes makes the write fail, for root too.
  tempDataRoot root;
  std::string folder = root.path() + "/textfile";
  makeDirs(folder);
  std::string blocker = folder + "/" + kMetricsFileName + ".tmp";
  // The folder inside keeps the blocker from being empty, so that it cannot simply be removed with
  // rmdir or replaced by a rename.
  makeDirs(blocker + "/inside");
  std::vector<std::string> said;
  std::string text = "a 1\n";
  textfileWriter writer(
      folder, [&] { return text; },
      [&](int level, const std::string& line) {
        said.push_back(std::to_string(level) + " " + line);
      });
  EXPECT_FALSE(writer.writeIfChanged());
  // The failure lasts, but it is told once; the next line comes only when the state changes, here
  // after the blocker is gone.
  EXPECT_FALSE(writer.writeIfChanged());
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].rfind("16 metrics file ", 0), 0u) << said[0];
  // Inner folder first: rmdir takes only empty ones.
  ASSERT_EQ(rmdir((blocker + "/inside").c_str()), 0);
  ASSERT_EQ(rmdir(blocker.c_str()), 0);
  EXPECT_TRUE(writer.writeIfChanged());
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[1].find("written again"), std::string::npos) << said[1];
}

TEST(hostCounters, removalsSeenAndThoseASessionQueueDroppedAreCounted) {
  tempDataRoot root;
  std::string logs = root.path() + "/log/";
  makeDirs(logs);
  hostLogger logger(logs);
  sessionTable sessions({{"console", "id", "token"}}, std::chrono::seconds(600));
  // The session must be open before the removals are delivered, because it is its queue that fills
  // up.
  newSession opened{};
  ASSERT_EQ(sessions.login("console", "id", "token", opened), vorn::kCodeSuccessful);
  deviceEvents events(logger, sessions, logs + "skf.log");
  hostCounters counters;
  events.countInto(&counters);
  // A session that never reads: its queue of removals alone fills its bytes.
  std::string label(200, 'x');
  // Each body holds two labels of 200 characters, so it is longer than 400 bytes. Dividing the
  // limit by 300 therefore gives more removals than fit, and the 50 on top keep that true for a
  // small limit.
  size_t removals = kMaxPendingNotificationBytes / 300 + 50;
  for (size_t i = 0; i < removals; ++i) {
    std::string body = "{\"devNumber\": \"K" + std::to_string(i) + "\", \"devLable\": \"" + label +
                       "\", \"devID\": \"" + label + "\"}";
    deviceEvent removal;
    ASSERT_EQ(readDeviceEvent(vorn::kMsgNotifyerDevOut, body, removal), vorn::kCodeSuccessful);
    events.deliver(removal);
  }
  EXPECT_EQ(counters.removalsSeen, removals);
  // Some removals must be dropped and some kept: none dropped would mean the limit was not
  // reached, all dropped that nothing was queued. Each one counts as seen either way.
  EXPECT_GT(counters.removalsDropped, 0u);
  EXPECT_LT(counters.removalsDropped, removals);
  EXPECT_EQ(counters.removalsDelivered, 0u);  // the plug-in's count, not these
}
