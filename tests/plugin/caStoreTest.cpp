// The CA store: a bundle is read once per change of its file, an unusable one
// (a FIFO, a link, no certificate) is refused without blocking, and the posts
// that need no TLS go on whatever the bundle is.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <future>

#include "caStore.h"
#include "eventually.h"
#include "inProcessHost.h"
#include "loopbackHttp.h"
#include "tempDataRoot.h"
#include "transferEngine.h"

using namespace vorn;
using namespace vorn::ssoCustomization;
using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

class caStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDirs(root.configDir());
    cert = makeSelfSignedCert(root.path());
  }
  // One post through an engine whose settings name bundle; its result.
  postResult postWith(const std::string& bundle, const std::string& url) {
    std::string file = root.configDir() + "settings.json";
    writeFile(file, "{\"caBundle\": \"" + bundle + "\", \"postTimeoutSeconds\": 5}");
    tSettingsSnapshot settings(file);
    tTransferEngine engine(&host, settings, systemClock());
    EXPECT_TRUE(engine.start());
    std::promise<postResult> ended;
    std::vector<formPost> one;
    one.push_back(formPost{"a", url, "k=1", [&](const postResult& r) { ended.set_value(r); }});
    EXPECT_TRUE(engine.submit(std::move(one)));
    auto result = ended.get_future();
    EXPECT_EQ(result.wait_for(30s), std::future_status::ready);
    return result.get();
  }

  tempDataRoot root;
  inProcessHost host;
  selfSignedCert cert;
};

}  // namespace

TEST_F(caStoreTest, aBundleIsReadOncePerChangeOfItsFile) {
  std::string bundle = root.path() + "/bundle.pem";
  writeFile(bundle, readFile(cert.certFile));
  tCaStore store(&host);
  EXPECT_NE(store.acquire(bundle), nullptr);
  EXPECT_NE(store.acquire(bundle), nullptr);
  EXPECT_EQ(store.loads(), 1u);
  // Replaced by a rename, as package managers do: read again.
  writeFile(bundle + ".new", readFile(cert.certFile) + "\n");
  ASSERT_EQ(rename((bundle + ".new").c_str(), bundle.c_str()), 0);
  EXPECT_NE(store.acquire(bundle), nullptr);
  EXPECT_EQ(store.loads(), 2u);
  // Checks from the engine's side are answered by the store's thread.
  uint64_t number = store.check(bundle);
  EXPECT_TRUE(eventually([&] { return store.checked(number); }, 10s));
  EXPECT_EQ(store.loads(), 2u);
}

TEST_F(caStoreTest, unusableBundlesAreRefusedWithALineAndWithoutBlocking) {
  std::string fifo = root.path() + "/fifo.pem";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string link = root.path() + "/link.pem";
  ASSERT_EQ(symlink(cert.certFile.c_str(), link.c_str()), 0);
  std::string empty = root.path() + "/empty.pem";
  writeFile(empty, "no certificate here\n");
  for (const std::string& bundle : {fifo, link, empty, root.path() + "/missing.pem"}) {
    tCaStore store(&host);
    EXPECT_EQ(store.acquire(bundle), nullptr) << bundle;
    EXPECT_EQ(host.countLines("CA bundle " + bundle + " cannot be used"), 1u) << bundle;
  }
}

TEST_F(caStoreTest, aFifoAsBundleFailsOnlyTheHttpsPosts) {
  std::string fifo = root.path() + "/fifo.pem";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  loopbackHttp plain;
  loopbackHttp secure(cert.certFile, cert.keyFile);
  EXPECT_TRUE(postWith(fifo, plain.url()).ok());
  EXPECT_EQ(postWith(fifo, secure.url()).code, CURLE_SSL_CACERT_BADFILE);
  EXPECT_TRUE(secure.requests().empty());
  EXPECT_TRUE(postWith(cert.certFile, secure.url()).ok());
}
