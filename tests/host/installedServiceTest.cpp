// The installed service's options file as systemd reads an EnvironmentFile,
// and proxies as they may be shown: what plugin-host --check and ssoctl take
// from the installation.
#include <gtest/gtest.h>

#include "installedService.h"
#include "tempDataRoot.h"

using namespace vorn::host;
using namespace vorn::testSupport;

TEST(installedServiceTest, readsTheOptionsFileAsSystemdDoes) {
  tempDataRoot root;
  std::string path = root.path() + "/plugin-host.conf";
  writeFile(path,
            "# a comment\n"
            "; another\n"
            "\n"
            "PLUGIN_HOST_OPTIONS=\"--listen 127.0.0.1:17999  --devices rpc\"\n"
            "https_proxy='http://user:secret@127.0.0.1:3128'\n"
            "no_proxy=localhost,127.0.0.1\n"
            "not an assignment\n");
  serviceOptions read = readServiceOptions(path);
  ASSERT_TRUE(read.read) << read.why;
  EXPECT_EQ(read.option("--listen"), "127.0.0.1:17999");
  EXPECT_EQ(read.option("--devices"), "rpc");
  EXPECT_EQ(read.option("--settings"), "");
  EXPECT_EQ(read.variables["https_proxy"], "http://user:secret@127.0.0.1:3128");
  EXPECT_EQ(read.variables["no_proxy"], "localhost,127.0.0.1");
  writeFile(path, "PLUGIN_HOST_OPTIONS=--listen=[::1]:17381\n");
  EXPECT_EQ(readServiceOptions(path).option("--listen"), "[::1]:17381");
  EXPECT_FALSE(readServiceOptions(root.path() + "/missing.conf").read);
}

TEST(installedServiceTest, aProxyIsShownWithoutItsPassword) {
  struct row {
    const char* url;
    const char* shown;
  } rows[] = {
      {"http://user:secret@127.0.0.1:3128", "http://user:***@127.0.0.1:3128"},
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"user:pw@proxy:8080", "user:***@proxy:8080"},
      {"http://user@proxy:8080", "http://user@proxy:8080"},
  };
  for (const row& one : rows) EXPECT_EQ(maskedProxy(one.url), one.shown) << one.url;
}
