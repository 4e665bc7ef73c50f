// Key removal to the last SSO logout post: the plug-in in plugin-host against
// curl -Z --parallel-max 32 of the same forms to the same servers (what an
// administrator would script), and an in-process libcurl multi floor.
#include "logoutRows.h"

#include <curl/curl.h>
#include <signal.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "endpointFarm.h"
#include "messageTypes.h"
#include "nginxServer.h"

namespace vorn {
namespace bench {

using namespace testSupport;

namespace {

constexpr const char* kFormHeader = "Content-Type:application/x-www-form-urlencoded";

// The farm reads the key between keyNumber= and the &, and the nginx row counts by the same marks,
// so a change here has to be made there too.
std::string form(const std::string& key) { return "keyNumber=" + key + "&actionType=logout"; }

std::string removalBody(const std::string& key) {
  return "{\"devID\":\"1\",\"devNumber\":\"" + key +
         "\",\"devLable\":\"L\",\"providerName\":\"P\"}";
}

// update overwrites, so an entry in more wins over a default of the same name.
void writeSettings(const tempDataRoot& root, const nlohmann::json& more) {
  nlohmann::json settings{{"loginAppID", kPluginAppID}, {"loginToken", kPluginToken}};
  settings.update(more);
  writeFile(root.configDir() + "settings.json", settings.dump());
}

// plugin-host with these endpoints, logged in, and a client that reports removals.
struct runningHost {
  // The settings and the endpoint list are on disk before the process starts, and the constructor
  // returns only after the login wait, so start-up stays out of a timing begun afterwards.
  runningHost(tempDataRoot& root, const std::vector<std::string>& urls,
              const nlohmann::json& settings)
      : arguments(prepareHost(root)) {
    writeSettings(root, settings);
    writeConfiguration(root, urls);
    host = std::make_unique<hostProcess>(root.path(), arguments);
    client = std::make_unique<vorn::ssoctl::hostConnection>("127.0.0.1", host->port(), 30000);
    client->login(kAdmin);
    waitForPluginLogin(*host);
  }
  void remove(const std::string& key) {
    vorn::ssoctl::msgResponse answer;
    client->devices().deviceEvent(answer, client->ticket(),
                                  request(kMsgNotifyerDevOut, removalBody(key)));
  }
  std::vector<std::string> arguments;
  std::unique_ptr<hostProcess> host;
  std::unique_ptr<vorn::ssoctl::hostConnection> client;
};

std::vector<std::string> curlParallel(const std::vector<std::string>& urls, const std::string& key,
                                      int limitSeconds, const std::string& caBundle = "") {
  std::vector<std::string> argv{"curl",
                                "-s",
                                "-Z",
                                "--parallel-immediate",
                                "--parallel-max",
                                "32",
                                "-m",
                                std::to_string(limitSeconds),
                                "-H",
                                kFormHeader,
                                "-d",
                                form(key)};
  if (!caBundle.empty()) {
    argv.push_back("--cacert");
    argv.push_back(caBundle);
  }
  // curl pairs each -o with one URL, so a single one would leave the other answers on standard
  // output.
  for (const std::string& url : urls) {
    argv.push_back(url);
    argv.push_back("-o");
    argv.push_back("/dev/null");
  }
  return argv;
}

// The floor: every form at once from one multi handle kept across rounds
// (connections and the CA store reused), no cap.
class multiFloor {
 public:
  // One header list serves all the easy handles; libcurl does not copy it, so it has to outlive
  // them and is freed in the destructor.
  multiFloor() : mMulti(curl_multi_init()), mHeaders(curl_slist_append(nullptr, kFormHeader)) {}
  ~multiFloor() {
    curl_multi_cleanup(mMulti);
    curl_slist_free_all(mHeaders);
  }
  // Returns once every post has ended.
  void postAll(const std::vector<std::string>& urls, const std::string& body, long limitSeconds,
               const std::string& caBundle = "") {
    std::vector<CURL*> handles;
    for (const std::string& url : urls) {
      CURL* easy = curl_easy_init();
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, mHeaders);
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
      curl_easy_setopt(easy, CURLOPT_TIMEOUT, limitSeconds);
      // The + turns the lambda into a plain function pointer, which a variadic call needs.
      // Returning a * b says that all bytes were taken; a smaller number would make curl end the
      // transfer with an error.
      curl_easy_setopt(
          easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t a, size_t b, void*) { return a * b; });
      if (!caBundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caBundle.c_str());
      curl_multi_add_handle(mMulti, easy);
      handles.push_back(easy);
    }
    // Starts at 1 to enter the loop; curl_multi_perform then sets the number of unfinished
    // transfers. The poll waits for socket activity for at most 100 ms instead of spinning, and is
    // skipped once nothing runs.
    int running = 1;
    while (running > 0) {
      curl_multi_perform(mMulti, &running);
      if (running > 0) curl_multi_poll(mMulti, nullptr, 0, 100, nullptr);
    }
    // A handle leaves the multi handle before its cleanup, as libcurl requires. Transfer results
    // are not read: callers check by the forms that arrived. Reusable connections stay in mMulti
    // for the next round.
    for (CURL* easy : handles) {
      curl_multi_remove_handle(mMulti, easy);
      curl_easy_cleanup(easy);
    }
  }

 private:
  CURLM* mMulti;
  curl_slist* mHeaders;
};

// The row's letter keeps contenders apart and the number keeps runs apart: key("F", 2) is F2. The
// farm never resets its counts, so a reused key would be satisfied by old arrivals.
std::string key(const char* row, int run) { return std::string(row) + std::to_string(run); }

// A row of the plug-in against curl -Z and the floor, seconds in, milliseconds out.
std::string threeWayRow(const std::string& measure, const std::vector<double>& ours,
                        const std::vector<double>& curlZ, const std::vector<double>& floors,
                        const char* target, bool met) {
  // Medians of 0.012 s and 0.010 s print as 12.0 ms, 10.0 ms and 1.20x, so below 1 means the
  // plug-in is faster. verdict counts a miss while the row is formatted.
  char row[512];
  snprintf(row, sizeof row,
           "| %s | plug-in %.1f ms | curl -Z --parallel-max 32 %.1f ms, libcurl multi floor %.1f "
           "ms | %.2fx curl -Z, %.2fx the floor | %s: %s |",
           measure.c_str(), median(ours) * 1000, median(curlZ) * 1000, median(floors) * 1000,
           median(ours) / median(curlZ), median(ours) / median(floors), target, verdict(met));
  return row;
}

// Endpoints of which the first ones (in appName order) accept and never answer.
struct mixedEndpoints {
  mixedEndpoints(int hungCount, int goodCount) : good(goodCount) {
    // Hung ports go in first because writeConfiguration names applications in list order: two hung
    // ones become app00000 and app00001, and curl gets them first as well.
    for (int i = 0; i < hungCount; ++i) {
      hung.push_back(std::make_unique<hungListener>());
      urls.push_back(hung.back()->url);
    }
    urls.insert(urls.end(), good.urls().begin(), good.urls().end());
  }
  std::vector<std::unique_ptr<hungListener>> hung;
  endpointFarm good;
  std::vector<std::string> urls;
};

}  // namespace

void benchFanout(const logoutSizes& size, std::vector<std::string>& table) {
  for (int count : size.fanout) {
    // Each endpoint count has its own data root, farm and host. They are destroyed in reverse, so
    // the host ends before the farm it posts to.
    tempDataRoot root;
    endpointFarm farm(count);
    runningHost plugin(root, farm.urls(), nlohmann::json::object());
    std::vector<double> ours, loop;
    for (int run = 0; run < size.runs; ++run) {
      std::string mine = key("F", run), theirs = key("L", run);
      auto start = Clock::now();
      plugin.remove(mine);
      ours.push_back(farm.waitFor(mine, count, start));
      // Builds one line such as: for u in URL1 URL2; do curl ... "$u"; done. Each curl starts when
      // the one before it has ended, so the posts go out one at a time.
      std::string script = "for u in";
      for (const std::string& url : farm.urls()) script += " " + url;
      script += "; do curl -s -o /dev/null -H '" + std::string(kFormHeader) + "' -d '" +
                form(theirs) + "' \"$u\"; done";
      start = Clock::now();
      runChild({"bash", "-c", script});
      loop.push_back(farm.waitFor(theirs, count, start));
    }
    char row[512];
    // Turned round compared with the other rows: the loop is divided by the plug-in, so 500 ms
    // against 50 ms is 10x and higher is better.
    double ratio = median(loop) / median(ours);
    snprintf(row, sizeof row,
             "| logout fan-out, %d endpoints | plug-in %.1f ms | shell loop of curl (process "
             "start-ups included) %.1f ms | %.1fx faster than the loop | ≥ 5x: %s |",
             count, median(ours) * 1000, median(loop) * 1000, ratio, verdict(ratio >= 5));
    table.push_back(row);
  }
}

// Each run: one removal through the plug-in, curl -Z and the floor, each
// timed to the last good endpoint's post; the first hungCount endpoints (in
// appName order) accept and never answer, within a limit of limitSeconds.
struct threeWays {
  std::vector<double> ours, curlZ, floors;
};
threeWays timeFanout(int hungCount, int goodCount, int limitSeconds, int runs) {
  tempDataRoot root;
  mixedEndpoints endpoints(hungCount, goodCount);
  endpointFarm& farm = endpoints.good;
  runningHost plugin(root, endpoints.urls, {{"postTimeoutSeconds", limitSeconds}});
  multiFloor floor;
  threeWays times;
  for (int run = 0; run < runs; ++run) {
    std::string mine = key("H", run), theirs = key("C", run), least = key("M", run);
    auto start = Clock::now();
    plugin.remove(mine);
    // Waits for goodCount forms, as hung endpoints note nothing and would never complete a larger
    // count.
    times.ours.push_back(farm.waitFor(mine, goodCount, start));
    start = Clock::now();
    // curl -Z ends with 28 when its hung transfers reach the limit.
    runChild(curlParallel(endpoints.urls, theirs, limitSeconds), true, hungCount > 0 ? 28 : 0);
    // With hung endpoints curl has run until its limit by now; the noted arrival times keep that
    // wait out of the figure, here and for the floor below.
    times.curlZ.push_back(farm.waitFor(theirs, goodCount, start));
    start = Clock::now();
    floor.postAll(endpoints.urls, form(least), limitSeconds);
    times.floors.push_back(farm.waitFor(least, goodCount, start));
  }
  return times;
}

void benchHealthyFanout(const logoutSizes& size, std::vector<std::string>& table) {
  threeWays times = timeFanout(0, size.endpoints, 30, size.runs);
  table.push_back(threeWayRow(
      "logout fan-out, " + std::to_string(size.endpoints) + " healthy endpoints: last post",
      times.ours, times.curlZ, times.floors, "≤ 1.2x curl -Z",
      median(times.ours) <= 1.2 * median(times.curlZ)));
}

void benchHungFanout(const logoutSizes& size, std::vector<std::string>& table) {
  // The good ones are what remains, so the total stays at size.endpoints. The 1 s target lies
  // below the 2 s limit: a sender that waits for hung posts to time out before it reaches the good
  // ones misses it.
  threeWays times = timeFanout(size.hungOf, size.endpoints - size.hungOf, 2, size.runs);
  table.push_back(
      threeWayRow("logout fan-out, " + std::to_string(size.endpoints) + " endpoints, the first " +
                      std::to_string(size.hungOf) + " hung (limit 2 s): last good post",
                  times.ours, times.curlZ, times.floors, "≤ 1 s", median(times.ours) <= 1.0));
}

// Removals 0.3 s apart while the first endpoints hang at the default 30 s
// limit: the slowest removal to its last good post. curl -Z gets one process
// per removal, started as the removals are.
void benchRemovalBurst(const logoutSizes& size, std::vector<std::string>& table) {
  tempDataRoot root;
  mixedEndpoints endpoints(size.burstHung, size.burstGood);
  const std::vector<std::string>& urls = endpoints.urls;
  endpointFarm& farm = endpoints.good;
  runningHost plugin(root, urls, nlohmann::json::object());
  std::vector<double> ours, curlZ;
  for (int run = 0; run < size.runs; ++run) {
    std::vector<std::pair<std::string, Clock::time_point>> removals;
    for (int r = 0; r < size.burstRemovals; ++r) {
      // run * 100 + r keeps keys unique up to 100 removals per run: run 2, removal 3 gives B203.
      // The time is taken before the report goes out.
      removals.emplace_back(key("B", run * 100 + r), Clock::now());
      plugin.remove(removals.back().first);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Asked only after the last removal has been sent, which does not distort the times, as the
    // farm noted each arrival when it happened.
    double slowest = 0;
    for (auto& removal : removals)
      slowest = std::max(slowest, farm.waitFor(removal.first, size.burstGood, removal.second));
    ours.push_back(slowest);
    std::vector<std::pair<pid_t, std::pair<std::string, Clock::time_point>>> children;
    for (int r = 0; r < size.burstRemovals; ++r) {
      std::string theirs = key("Y", run * 100 + r);
      // Taken before the fork, so curl's process start counts, as it does in the other rows.
      Clock::time_point at = Clock::now();
      children.push_back({startChild(curlParallel(urls, theirs, 30)), {theirs, at}});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    slowest = 0;
    for (auto& child : children) {
      slowest =
          std::max(slowest, farm.waitFor(child.second.first, size.burstGood, child.second.second));
      stopChild(child.first);  // its hung transfers would hold it for 30 s
    }
    curlZ.push_back(slowest);
  }
  char row[512];
  snprintf(row, sizeof row,
           "| %d removals 0.3 s apart, %d of %d endpoints hung (default limit): slowest removal to "
           "its last good post | plug-in %.1f ms | curl -Z --parallel-max 32 per removal %.1f ms | "
           "%.2fx curl -Z | ≤ 1 s: %s |",
           size.burstRemovals, size.burstHung, size.burstHung + size.burstGood, median(ours) * 1000,
           median(curlZ) * 1000, median(ours) / median(curlZ), verdict(median(ours) <= 1.0));
  table.push_back(row);
}

// HTTPS endpoints behind nginx, trusted through a bundle the size of the
// system's (Debian's roots and the test CA).
void benchHttpsFanout(const logoutSizes& size, std::vector<std::string>& table) {
  int count = size.httpsEndpoints;
  tempDataRoot root;
  nginxServer nginx;
  std::string bundle = root.path() + "/bundle.pem";
  // PEM certificates can be joined end to end. The plug-in, curl and the floor are all given this
  // same bundle, so none has a smaller one to load.
  writeFile(bundle, readFile("/etc/ssl/certs/ca-certificates.crt") + readFile(nginx.caFile()));
  std::vector<std::string> urls;
  for (int i = 0; i < count; ++i) urls.push_back(nginx.httpsUrl("/sso/app" + std::to_string(i)));
  runningHost plugin(root, urls, {{"caBundle", bundle}});
  multiFloor floor;
  // Reads the forms afresh on each call and counts the places where which occurs. The marks
  // matter: =S1& does not match the forms of run 10, whereas =S matches those of all runs.
  auto formsOf = [&nginx](const std::string& which) {
    std::string forms = nginx.ssoForms();
    int found = 0;
    for (size_t at = forms.find(which); at != std::string::npos; at = forms.find(which, at + 1))
      ++found;
    return found;
  };
  std::vector<double> ours, curlZ, floors;
  for (int run = 0; run < size.runs; ++run) {
    std::string mine = key("S", run), theirs = key("T", run), least = key("U", run);
    auto start = Clock::now();
    plugin.remove(mine);
    // Polls with 0.5 ms pauses, so the figure is the moment the full count was seen, reading
    // included. After 60 s it gives up, and the check after the runs counts a failure if forms are
    // still missing.
    while (formsOf("=" + mine + "&") < count && secondsSince(start) < 60) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ours.push_back(secondsSince(start));
    curlZ.push_back(runChild(curlParallel(urls, theirs, 30, bundle)).seconds);
    start = Clock::now();
    floor.postAll(urls, form(least), 30, bundle);
    floors.push_back(secondsSince(start));
  }
  // nginx writes its log line once the answer is out: the last ones may trail a moment.
  for (const char* which : {"=S", "=T", "=U"}) {
    // Each letter has its own 2 s for late lines. With 50 endpoints and 3 runs, 150 forms are
    // expected; the test is for inequality, so extra posts count as a failure too.
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (formsOf(which) < count * size.runs && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (formsOf(which) != count * size.runs) {
      fprintf(stderr, "ssoBench: nginx has %d forms of %s, not %d\n", formsOf(which), which,
              count * size.runs);
      ++failedRuns;
    }
  }
  table.push_back(threeWayRow("logout fan-out, " + std::to_string(count) +
                                  " HTTPS endpoints at nginx, a system-sized CA bundle",
                              ours, curlZ, floors, "≤ 1.2x curl -Z",
                              median(ours) <= 1.2 * median(curlZ)));
}

// The first removal a freshly started host reports, against a later one and curl -Z.
void benchFirstRemoval(const logoutSizes& size, std::vector<std::string>& table) {
  int count = size.firstRemovalEndpoints;
  // The farm outlives the runs while each run starts a new host, so that first holds that host's
  // first removal.
  endpointFarm farm(count);
  std::vector<double> first, later, curlZ;
  for (int run = 0; run < size.runs; ++run) {
    tempDataRoot root;
    runningHost plugin(root, farm.urls(), nlohmann::json::object());
    std::string one = key("A", run), two = key("R", run), theirs = key("Q", run);
    auto start = Clock::now();
    plugin.remove(one);
    first.push_back(farm.waitFor(one, count, start));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The same host again, now past its first removal. Only first enters the target; later is
    // printed for comparison.
    start = Clock::now();
    plugin.remove(two);
    later.push_back(farm.waitFor(two, count, start));
    start = Clock::now();
    runChild(curlParallel(farm.urls(), theirs, 30));
    curlZ.push_back(farm.waitFor(theirs, count, start));
  }
  double ratio = median(first) / median(curlZ);
  char row[512];
  snprintf(
      row, sizeof row,
      "| first removal after start, %d endpoints: last post | plug-in %.1f ms (a later removal "
      "%.1f ms) | curl -Z --parallel-max 32 %.1f ms | %.2fx curl -Z | ≤ 1.2x curl -Z: %s |",
      count, median(first) * 1000, median(later) * 1000, median(curlZ) * 1000, ratio,
      verdict(ratio <= 1.2));
  table.push_back(row);
}

}  // namespace bench
}  // namespace vorn
