// The fleet's view with Debian's real programs: plugin-host keeps its metrics
// file in a textfile folder, node_exporter serves it and a Prometheus server
// scrapes it, and the server's query API answers per application what became
// of the logouts. promtool checks the file; a reader that reads the file in a
// loop while removals run never finds it half-written.
// The scrape is Linux's (node_exporter's textfile collector), skipped without
// the programs; ssoctl metrics runs against the Windows plugin-host too.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <thread>

#include "e2eSupport.h"
#include "e2eTest.h"
#include "loopbackHttp.h"
#include "prometheusServers.h"
#include "ssoctlApp.h"

using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

class fleetMetricsTest : public e2eTest {
 protected:
  // The fleet's programs are Linux's: without them (or under wine) the test is skipped.
  bool prometheusAtHand() {
    if (windowsHostUnderTest()) return false;
    for (const char* program : {"prometheus", "prometheus-node-exporter", "promtool"}) {
      if (!havePrometheusProgram(program)) return false;
    }
    textfiles = root.path() + "/textfile";
    work = root.path() + "/prometheus";
    makeDirs(textfiles);
    makeDirs(work);
    return true;
  }

  // The last line of the text, without its line end.
  static std::string lastLine(const std::string& text) {
    if (text.size() < 2 || text.back() != '\n') return text;
    size_t start = text.rfind('\n', text.size() - 2);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       text.size() - 1 - (start == std::string::npos ? 0 : start + 1));
  }

  // {app: value} of an instant query's vector answer.
  static std::map<std::string, std::string> byApp(const std::string& answer) {
    std::map<std::string, std::string> values;
    nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
    if (!parsed.is_object() || parsed.value("status", "") != "success") return values;
    for (const nlohmann::json& sample : parsed["data"]["result"]) {
      values[sample["metric"].value("app", "")] = sample["value"][1].get<std::string>();
    }
    return values;
  }

  std::string textfiles, work;
};

}  // namespace

TEST_F(fleetMetricsTest, prometheusScrapesEachApplicationsLogoutsFromTheTextfileCollector) {
  if (!prometheusAtHand()) GTEST_SKIP() << "needs prometheus, prometheus-node-exporter, promtool";
  loopbackHttp good, refusing;
  refusing.answerWith(std::vector<int>(100, 403));
  prometheusProcess exporter("prometheus-node-exporter", nodeExporterArguments(textfiles),
                             "/metrics", work);
  prometheusProcess server("prometheus", prometheusArguments(exporter.port(), work), "/-/ready",
                           work);
  auto host = startHost({"--metrics-dir", textfiles});
  std::string file = textfiles + "/sso-customization.prom";
  ASSERT_TRUE(eventually([&] { return !readFile(file).empty(); }, kPatience)) << "no metrics file";

  for (auto [app, endpoint] :
       {std::pair<const char*, loopbackHttp*>{"crm", &good}, {"mail", &refusing}}) {
    ASSERT_EQ(ssoctl(host->port(), {"set-url", "--app", app, "--url", endpoint->url()}).status, 0);
  }
  ASSERT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", kPatience));

  // A reader in a loop while the removals run: every read is a whole file,
  // whose last line is the last family's sample.
  std::atomic<bool> reading{true};
  std::atomic<int> reads{0}, torn{0};
  std::string tornText;
  std::thread reader([&] {
    while (reading) {
      std::string text = readFile(file);
      std::string last = lastLine(text);
      bool whole = last.rfind("sso_customization_endpoints ", 0) == 0 ||
                   last.rfind("sso_customization_pending_retries{", 0) == 0;
      if (!whole && torn++ == 0) tornText = text;
      ++reads;
    }
  });
  constexpr int kRemovals = 3;
  for (int i = 1; i <= kRemovals; ++i) {
    ASSERT_EQ(
        ssoctl(host->port(), {"device", "remove", "--number", "K" + std::to_string(i)}).status, 0);
  }
  bool counted = eventually(
      [&] {
        std::string text = readFile(file);
        return text.find("sso_customization_posts_succeeded_total{app=\"crm\"} 3\n") !=
                   std::string::npos &&
               text.find("sso_customization_posts_failed_total{app=\"mail\"} 3\n") !=
                   std::string::npos;
      },
      30s);
  reading = false;
  reader.join();
  EXPECT_TRUE(counted) << readFile(file);
  std::string counts = readFile(file);
  for (const char* line :
       {"sso_customization_removals_seen_total 3\n",
        "sso_customization_removals_delivered_total 3\n", "sso_customization_plugin_logged_in 1\n",
        "sso_customization_endpoints 2\n"}) {
    EXPECT_NE(counts.find(line), std::string::npos) << line << counts;
  }
  EXPECT_EQ(torn, 0) << "of " << reads << " reads; one of them:\n" << tornText;
  EXPECT_GT(reads, 0);

  // An upload that succeeds and one that fails (the receiver refuses all three attempts).
  EXPECT_EQ(ssoctl(host->port(),
                   {"upload-logs", "--url", good.url("/logs/"), "--terminal", "T1", "--wait"})
                .status,
            0);
  EXPECT_EQ(ssoctl(host->port(),
                   {"upload-logs", "--url", refusing.url("/logs/"), "--terminal", "T2", "--wait"})
                .status,
            vorn::ssoctl::kExitUploadFailed);
  EXPECT_TRUE(eventually(
      [&] {
        std::string text = readFile(file);
        return text.find("sso_customization_uploads_ordered_total 2\n") != std::string::npos &&
               text.find("sso_customization_uploads_succeeded_total 1\n") != std::string::npos &&
               text.find("sso_customization_uploads_failed_total 1\n") != std::string::npos;
      },
      10s))
      << readFile(file);

  commandResult checked = runCommand({"sh", "-c", "promtool check metrics < '" + file + "'"});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  // ssoctl metrics prints what the file holds (the figures being still).
  commandResult printed = ssoctl(host->port(), {"metrics"});
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, readFile(file));

  // The server's query API, per application, once it has scraped the figures.
  std::map<std::string, std::string> succeeded, failed, removals;
  bool scraped = eventually(
      [&] {
        succeeded =
            byApp(server.get("/api/v1/query?query=sso_customization_posts_succeeded_total"));
        failed = byApp(server.get("/api/v1/query?query=sso_customization_posts_failed_total"));
        removals = byApp(server.get("/api/v1/query?query=sso_customization_removals_seen_total"));
        return succeeded["crm"] == "3" && failed["mail"] == "3" && removals[""] == "3";
      },
      60s, 200ms);
  EXPECT_TRUE(scraped) << "crm succeeded " << succeeded["crm"] << ", mail failed " << failed["mail"]
                       << ", removals " << removals[""];
  EXPECT_EQ(succeeded["mail"], "0");
  EXPECT_EQ(failed["crm"], "0");
  std::string answer = server.get("/api/v1/query?query=sso_customization_posts_attempted_total");
  printf("query sso_customization_posts_attempted_total answered: %s\n", answer.c_str());
  std::map<std::string, std::string> attempted = byApp(answer);
  EXPECT_EQ(attempted["crm"], "3");
  EXPECT_EQ(attempted["mail"], "3");

  // At stop the file says the plug-in is gone, the figures kept.
  EXPECT_EQ(host->stop(), 0);
  std::string last = readFile(file);
  EXPECT_NE(last.find("sso_customization_plugin_loaded 0\n"), std::string::npos) << last;
  EXPECT_NE(last.find("sso_customization_plugin_logged_in 0\n"), std::string::npos) << last;
  EXPECT_NE(last.find("sso_customization_posts_succeeded_total{app=\"crm\"} 3\n"),
            std::string::npos)
      << last;
}

TEST_F(fleetMetricsTest, ssoctlMetricsAnswersWithoutAMetricsFolder) {
  loopbackHttp good;
  auto host = startHost();
  ASSERT_EQ(ssoctl(host->port(), {"set-url", "--app", "crm", "--url", good.url()}).status, 0);
  ASSERT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", kPatience));
  ASSERT_EQ(ssoctl(host->port(), {"device", "remove", "--number", "K1"}).status, 0);
  commandResult printed;
  bool counted = eventually(
      [&] {
        printed = ssoctl(host->port(), {"metrics"});
        return printed.status == 0 &&
               printed.out.find("sso_customization_posts_succeeded_total{app=\"crm\"} 1\n") !=
                   std::string::npos;
      },
      10s, 100ms);
  EXPECT_TRUE(counted) << printed.out << printed.err;
  EXPECT_NE(printed.out.find("sso_customization_plugin_logged_in 1\n"), std::string::npos);
  EXPECT_NE(printed.out.find("sso_customization_removals_delivered_total 1\n"), std::string::npos);
  if (havePrometheusProgram("promtool")) {
    std::string file = root.path() + "/printed.prom";
    writeFile(file, printed.out);
    commandResult checked = runCommand({"sh", "-c", "promtool check metrics < '" + file + "'"});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  }
}
