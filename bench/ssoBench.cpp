// ssoBench: the plug-in side by side with the tools users would otherwise use.
// Each pair runs alternately several times on the same data; the table shows
// medians and ratios. Children are measured with wait4 (wall time, peak RSS).
//   ssoBench [--quick] [--check] [--only ROW]
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "farmProcesses.h"
#include "rows.h"

using namespace vorn::bench;

// Runs either as the benchmark or as one of the child processes the benchmark starts from its own
// binary, chosen by the first argument. The benchmark path picks one set of sizes, lets the
// selected row functions append finished lines to a shared table, and prints that table after the
// last row. Trouble reaches the end through the counters failedRuns and missedRows, which settle
// the exit status.
int main(int argc, char** argv) {
  // Set before anything else because rows start children with it, as the upload row does with
  // {self, "child-upload", url, file}.
  self = argv[0];
  if (argc > 1 && std::string(argv[1]) == "child-archive") {
    return archiveChild(std::vector<std::string>(argv + 2, argv + argc));
  }
  if (argc > 1 && std::string(argv[1]) == "child-zlib") {
    return zlibChild(std::vector<std::string>(argv + 2, argv + argc));
  }
  // Exactly two values must follow the word; with another count it falls through to the option
  // loop, which ignores it, and the benchmark runs.
  if (argc == 4 && std::string(argv[1]) == "child-upload") return uploadChild(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "child-farm") {
    return farmChild(atoi(argv[2]), std::string(argv[3]) == "one-port" ? farmServers::onePort
                                                                       : farmServers::portEach);
  }
  bool quick = false, check = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--quick") quick = true;
    if (arg == "--check") check = true;
    // Taking the value with ++i keeps it from being read as an option itself; a trailing --only
    // without a value leaves the selection as it was.
    if (arg == "--only" && i + 1 < argc) only = argv[++i];
  }
  // Both lists fill the fields by position, so a field added to or moved in sizes or logoutSizes
  // needs the same change in both; two swapped numbers would still compile.
  sizes size =
      quick ? sizes{4,
                    2,
                    6,
                    8,
                    3,
                    3,
                    16,
                    {2, 12},
                    {10, 100},
                    0.5,
                    logoutSizes{3, {20, 50}, 20, 2, 2, 8, 50, 10, 10, 100, 2, 2, 4, {10, 50}}}
            : sizes{200,
                    20,
                    400,
                    200,
                    5,
                    30,
                    256,
                    {2, 221},
                    {10, 100, 1000, 10000},
                    2.0,
                    logoutSizes{5,
                                {1000, 5000},
                                200,
                                20,
                                2,
                                18,
                                1000,
                                100,
                                20,
                                10000,
                                60,
                                6,
                                20,
                                {10, 100, 1000, 10000}}};
  curl_global_init(CURL_GLOBAL_ALL);
  std::vector<std::string> table{"| measure | ours | reference | ratio | goal |",
                                 "|---|---|---|---|---|"};
  // The rows in the table's order, by the names --only takes.
  const std::vector<std::pair<const char*, std::function<void()>>> rows{
      {"archive", [&] { benchArchive(size, table); }},
      {"upload", [&] { benchUpload(size, table); }},
      {"endToEnd", [&] { benchEndToEnd(size, table); }},
      {"fanout", [&] { benchFanout(size.logout, table); }},
      {"healthyFanout", [&] { benchHealthyFanout(size.logout, table); }},
      {"hungFanout", [&] { benchHungFanout(size.logout, table); }},
      {"burst", [&] { benchRemovalBurst(size.logout, table); }},
      {"httpsFanout", [&] { benchHttpsFanout(size.logout, table); }},
      {"firstRemoval", [&] { benchFirstRemoval(size.logout, table); }},
      {"sustained", [&] { benchSustained(size.logout, table); }},
      {"removalMemory", [&] { benchRemovalMemory(size.logout, table); }},
      {"costCurve", [&] { benchCostCurve(size.logout, table); }},
      {"setURL", [&] { benchSetUrl(size, table); }},
      {"setURLCalls", [&] { benchSetUrlCalls(size, table); }},
      {"idle", [&] { benchIdle(size, table); }}};
  for (const auto& [name, run] : rows) {
    // The name must match exactly: --only setURL leaves out setURLCalls, and a name matching no
    // row prints just the two header lines.
    if (only.empty() || only == name) run();
  }
  for (const std::string& row : table) printf("%s\n", row.c_str());
  curl_global_cleanup();
  // Checked before the targets and regardless of --check, since a failed run can leave a
  // substitute figure in a median, such as the 1 that pythonCallsPerSecond returns.
  if (failedRuns > 0) {
    fprintf(stderr, "ssoBench: %d runs failed, the table is not valid\n", failedRuns);
    return 1;
  }
  if (missedRows > 0) {
    fprintf(stderr, "ssoBench: %d row(s) missed their target\n", missedRows);
    // Only --check makes a miss a failure: --quick's tiny sizes say little.
    if (check) return 1;
  }
  return 0;
}
