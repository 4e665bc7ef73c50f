// Debian's real Prometheus programs on loopback ports of their own, for the
// fleet's view: node_exporter serving a textfile folder, and a Prometheus
// server scraping it into temporary storage.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorn {
namespace testSupport {

// True when the program is installed (prometheus, prometheus-node-exporter, promtool).
bool havePrometheusProgram(const std::string& name);

class prometheusProcess {
 public:
  // Starts /usr/bin/<program> with the arguments plus --web.listen-address on a
  // free loopback port (tried again on another port when that one was taken),
  // its output in folder; ready once GET readyPath answers 200. Throws when it
  // does not get ready.
  prometheusProcess(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& readyPath, const std::string& folder);
  ~prometheusProcess();

  int port() const { return mPort; }
  // The body of GET path, empty when it did not answer 200.
  std::string get(const std::string& path) const;

 private:
  pid_t mPid = -1;
  int mPort = 0;
};

// node_exporter with only its textfile collector, reading folder.
std::vector<std::string> nodeExporterArguments(const std::string& textfileFolder);
// A Prometheus server scraping 127.0.0.1:targetPort every second, storing in folder.
std::vector<std::string> prometheusArguments(int targetPort, const std::string& folder);

}  // namespace testSupport
}  // namespace vorn
