// What the benchmark rows share: child processes timed as a whole, medians,
// the plug-in's configuration and host requests.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2eSupport.h"

namespace vorn {
namespace bench {

using Clock = std::chrono::steady_clock;

struct childRun {
  double seconds;
  long peakKiB;
};

double median(std::vector<double> values);
double secondsSince(Clock::time_point start);

// Child runs that did not end as expected: their rows mean nothing, and the
// benchmark ends with a failure.
extern int failedRuns;
// The benchmark program itself, for the rows that run it as a child.
extern std::string self;

// Runs argv as a child; wall time and the child's peak resident memory.
// expectedStatus: the exit status that counts as success.
childRun runChild(const std::vector<std::string>& argv, bool quiet = true, int expectedStatus = 0);
// The same with the child's standard output kept in out (its standard error
// dropped), for children that report a figure of their own.
childRun runChildReading(const std::vector<std::string>& argv, std::string& out,
                         int expectedStatus = 0);
// The same in two steps, for children that run side by side.
pid_t startChild(const std::vector<std::string>& argv, bool quiet = true);
void waitChild(pid_t pid, const std::string& name, int expectedStatus = 0);
// Ends a child that is no longer needed, whatever it was doing.
void stopChild(pid_t pid);

// The CPUs this process may run on.
std::vector<int> allowedCpus();

// The bench's thread on the first count of cpus while it lives: what it starts
// (the host, the references) inherits that affinity, as under taskset.
class pinnedTo {
 public:
  pinnedTo(const std::vector<int>& cpus, size_t count);
  ~pinnedTo();
  pinnedTo(const pinnedTo&) = delete;
  pinnedTo& operator=(const pinnedTo&) = delete;

 private:
  cpu_set_t mSaved;
};

// SSOconf.ini with one application per URL, named app00000, app00001, ... in URL order.
void writeConfiguration(testSupport::tempDataRoot& root, const std::vector<std::string>& urls);
vorn::ssoctl::msgRequest request(int32_t msgType, const std::string& body);
// A request the plug-in answers with errCode 0 and an empty body, doing nothing:
// a call's way through client and host alone.
constexpr int32_t kAnsweredAtOnce = 18;
// Waits until the plug-in has logged in and waits for notifications.
void waitForPluginLogin(const testSupport::hostProcess& host);
// "met" or "MISSED", for a row's target; each miss is counted in missedRows.
const char* verdict(bool met);
extern int missedRows;

}  // namespace bench
}  // namespace vorn
