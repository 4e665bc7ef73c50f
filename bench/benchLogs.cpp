/*
 * Writes log folders of a known size for the timed rows and looks up what is left in them.
 * makeLogs composes one 1 MiB block in memory and writes it repeatedly, so a large log costs
 * little to make. fileSize and newestArchive just read the folder's state.
 */
#include "benchLogs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tempDataRoot.h"

namespace vorn {
namespace bench {

using namespace testSupport;

// folder must end with a slash, because the file names are appended to it directly.
void makeLogs(const std::string& folder, int mib) {
  makeDirs(folder);
  const char* lines[] = {
      "[INFO] [deviceMonitor.cpp:120 func=vorn::ssoCustomization::devMonitorFuncPop]>> get PostUrl "
      "ok, isHttps = 1, url = https://sso.example.test/logout",
      "[ERROR] [err=0][ssoPost.cpp:45]>> SSO post fail, ResponseCode=503",
      "[INFO] client login of admin answered errCode 0",
      "[INFO] key removed: devID=3F2A-11, devNumber=K100234, devLable=token, "
      "providerName=provider"};
  std::string chunk;
  for (int i = 0; chunk.size() < (1 << 20); ++i) {
    char stamp[64];
    snprintf(stamp, sizeof stamp, "2026-12-%02d %02d:%02d:%02d.%03d ", 1 + i % 28, i % 24, i % 60,
             (i * 7) % 60, i % 1000);
    chunk += stamp;
    chunk += lines[(i * 31) % 4];
    chunk += " seq=" + std::to_string(i * 2654435761u % 1000003) + "\n";
  }
  // The loop may overshoot; this cut, perhaps inside a line, makes mib blocks exactly mib MiB.
  chunk.resize(1 << 20);
  std::ofstream skf(folder + "skf.log", std::ios::binary);
  skf << chunk.substr(0, 1 << 18);
  std::ofstream dated(folder + "20261222_TAVI.log", std::ios::binary);
  for (int i = 0; i < mib; ++i) dated << chunk;
}

long fileSize(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  return file ? static_cast<long>(file.tellg()) : -1;
}

std::string newestArchive(const std::string& folder) {
  std::string found;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    std::string name = item.path().filename().string();
    if (name.rfind("TAVILOGFILE_", 0) == 0) found = item.path().string();
  }
  return found;
}

}  // namespace bench
}  // namespace vorn
