#include "farmProcesses.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vorn {
namespace bench {

namespace {

// Endpoints in one child: a listener and two kept connections each stay well
// within the 20,000 descriptors a process may commonly open.
constexpr int kPerChild = 4000;

long long steadyNanoseconds(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

}  // namespace

farmProcesses::farmProcesses(int count, farmServers servers) {
  int children =
      servers == farmServers::onePort ? 1 : std::max(1, (count + kPerChild - 1) / kPerChild);
  for (int i = 0; i < children; ++i) {
    int endpoints = count / children + (i < count % children ? 1 : 0);
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) {
      fprintf(stderr, "ssoBench: no pipes for an endpoint farm\n");
      ++failedRuns;
      return;
    }
    std::vector<std::string> argv{self, "child-farm", std::to_string(endpoints),
                                  servers == farmServers::onePort ? "one-port" : "port-each"};
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(down[0], STDIN_FILENO);
      dup2(up[1], STDOUT_FILENO);
      execv(args[0], args.data());
      _exit(127);
    }
    close(down[0]);
    close(up[1]);
    mChildren.push_back(
        child{pid, ownedFile(fdopen(down[1], "w")), ownedFile(fdopen(up[0], "r")), endpoints});
  }
  char line[256];
  for (child& farm : mChildren) {
    while (fgets(line, sizeof line, farm.from.get()) != nullptr) {
      line[strcspn(line, "\n")] = 0;
      if (strcmp(line, "ready") == 0) break;
      mUrls.push_back(line);
    }
  }
  if (mUrls.size() != static_cast<size_t>(count)) {
    fprintf(stderr, "ssoBench: the endpoint farms made %zu of %d endpoints\n", mUrls.size(), count);
    ++failedRuns;
  }
}

farmProcesses::~farmProcesses() {
  for (child& farm : mChildren) {
    farm.to.reset();  // the end of its input ends it
    farm.from.reset();
    waitpid(farm.pid, nullptr, 0);
  }
}

double farmProcesses::waitFor(const std::string& key, Clock::time_point start) {
  // Every child is asked first, so that they wait side by side.
  for (child& farm : mChildren) {
    fprintf(farm.to.get(), "%s %d\n", key.c_str(), farm.endpoints);
    fflush(farm.to.get());
  }
  long long last = 0;
  bool all = true;
  for (child& farm : mChildren) {
    long long at = -1;
    if (fscanf(farm.from.get(), "%lld", &at) != 1 || at < 0) all = false;
    last = std::max(last, at);
  }
  if (!all) {
    ++failedRuns;
    return -1;
  }
  return (last - steadyNanoseconds(start)) / 1e9;
}

int farmChild(int count, farmServers servers) {
  endpointFarm farm(count, servers);
  for (const std::string& url : farm.urls()) printf("%s\n", url.c_str());
  printf("ready\n");
  fflush(stdout);
  char key[128];
  int wanted = 0;
  while (scanf("%127s %d", key, &wanted) == 2) {
    Clock::time_point at;
    printf("%lld\n", farm.arrival(key, wanted, at) ? steadyNanoseconds(at) : -1LL);
    fflush(stdout);
  }
  return 0;
}

}  // namespace bench
}  // namespace vorn
