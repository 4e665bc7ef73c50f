// plugin-host under load, sudden death, a full disk and hostile input.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "e2eSupport.h"
#include "e2eTest.h"
#include "loopbackHttp.h"
#include "messageTypes.h"
#include "resultCodes.h"

using namespace vorn::testSupport;
using namespace std::chrono_literals;
using vorn::ssoctl::credentials;
using vorn::ssoctl::hostConnection;
using vorn::ssoctl::msgRequest;
using vorn::ssoctl::msgResponse;

namespace {

// Each test starts a host process on the fixture's data root, calls it through hostConnection with
// the ticket of an earlier login, and judges it from outside: by the answered error codes, the
// configuration file on disk and what the loopback receivers were sent. Threads that call during a
// test stop on a shared running flag. A name enters the acknowledged set only after the host
// answered 0, so the file must hold at least that set.
msgRequest request(int32_t msgType, const std::string& body) { return rpcRequest(msgType, body); }

// Every call reads the file afresh, and parse throws on malformed text, so a half-written file
// shows as an exception and not as a missing entry.
class robustnessTest : public e2eTest {
 protected:
  // The configuration file, which must always parse.
  nlohmann::json configuration() { return nlohmann::json::parse(readFile(root.configFile())); }
};

}  // namespace

TEST_F(robustnessTest, loadOfSetUrlRemovalsAndUploadsLosesNothing) {
  loopbackHttp endpoints[3];
  // The clients' applications all point here, which keeps their logouts out of the three endpoints
  // whose requests are counted exactly.
  loopbackHttp bulk;
  loopbackHttp receiver;
  hostProcess host(root.path(), hostArguments());
  {
    hostConnection admin("127.0.0.1", host.port(), 5000);
    ASSERT_EQ(admin.login(kAdmin).errCode, 0);
    // All three are acknowledged before the first removal is ordered; the exact counts at the end
    // depend on that.
    for (int i = 0; i < 3; ++i) {
      msgResponse answer;
      admin.plugin().setURL(
          answer, admin.ticket(),
          request(vorn::kMsgSetURL, setUrlBody("ep" + std::to_string(i), endpoints[i].url("/ep"))));
      ASSERT_EQ(answer.errCode, 0);
    }
  }
  // The monitor logs in within one pause of the first endpoint.
  ASSERT_TRUE(waitForHostLog("login of ZUVOvuzad-IVAVOV answered errCode 0", kPatience));

  std::atomic<bool> running{true};
  // Guards acknowledged while the clients run; after the joins it is read without the lock.
  std::mutex ackLock;
  std::set<std::string> acknowledged;
  std::atomic<int> calls{0}, removals{0}, uploads{0}, clientErrors{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 16; ++t) {
    // t is copied because the loop changes it while the thread starts; everything else is shared
    // by reference and must outlive the joins below.
    clients.emplace_back([&, t] {
      // An exception leaving a thread's function would end the whole test process, so it is
      // counted here and checked after the joins.
      try {
        hostConnection client("127.0.0.1", host.port(), 10000);
        if (client.login(kAdmin).errCode != 0) throw std::runtime_error("login");
        // For t = 2, i = 0, 1, 2, 3 gives c2_0, shared1, c2_1, shared3, and i = 200 comes back to
        // c2_0.
        for (int i = 0; running; ++i) {
          // Half the calls update four shared applications, half add new ones
          // (up to 100 per client, then update those): every removal goes to
          // every application, so their number, not the call rate, sets its cost.
          std::string app = i % 2 ? "shared" + std::to_string(i % 4)
                                  : "c" + std::to_string(t) + "_" + std::to_string((i / 2) % 100);
          msgResponse answer;
          client.plugin().setURL(answer, client.ticket(),
                                 request(vorn::kMsgSetURL, setUrlBody(app, bulk.url("/bulk"))));
          ++calls;
          if (answer.errCode != 0)
            throw std::runtime_error("setURL answered " + std::to_string(answer.errCode));
          std::lock_guard<std::mutex> guard(ackLock);
          acknowledged.insert(app);
        }
      } catch (const std::exception&) {
        ++clientErrors;
      }
    });
  }
  std::thread events([&] {
    hostConnection client("127.0.0.1", host.port(), 10000);
    client.login(kAdmin);
    for (int k = 0; running; ++k) {
      msgResponse answer;
      // A new number for each event makes each logout body distinct, so the bodies can later be
      // counted as a set.
      std::string number = "K" + std::to_string(k);
      client.devices().deviceEvent(
          answer, client.ticket(),
          request(vorn::kMsgNotifyerDevOut, "{\"devID\":\"" + number + "\",\"devNumber\":\"" +
                                                number +
                                                "\",\"devLable\":\"L\",\"providerName\":\"P\"}"));
      // Checked before the upload below reuses answer.
      if (answer.errCode == 0) ++removals;
      // Events 0 to 19 order uploads at 0, 3, 6, 9, 12, 15 and 18: the 7 that the end of the load
      // asks for beside 20 removals.
      if (k % 3 == 0) {
        client.plugin().uploadLogFile(
            answer, client.ticket(),
            request(vorn::kMsgUploadLogFile, "{\"url\":\"" + receiver.url("/up/") +
                                                 "\",\"days\":\"1\",\"terminalID\":\"T" +
                                                 std::to_string(k) + "\"}"));
        if (answer.errCode == 0) ++uploads;
      }
      std::this_thread::sleep_for(300ms);
    }
  });
  // The load lasts a number of removals and calls, not a time: a loaded machine
  // runs it longer instead of lighter. (About 6 s at the events' pace.)
  EXPECT_TRUE(eventually(
      [&] { return removals.load() >= 20 && uploads.load() >= 7 && calls.load() >= 16 * 50; },
      kPatience))
      << calls.load() << " setURL calls, " << removals.load() << " removals, " << uploads.load()
      << " uploads";
  // The wait above is an EXPECT so that control gets here even when it fails: returning with
  // unjoined threads would terminate the process.
  running = false;
  for (auto& client : clients) client.join();
  events.join();
  EXPECT_EQ(clientErrors.load(), 0);

  // Every removal reaches each fixed endpoint exactly once, every upload arrives.
  auto settled = [&] {
    for (auto& endpoint : endpoints) {
      if (endpoint.requests().size() < static_cast<size_t>(removals.load())) return false;
    }
    return receiver.requests().size() >= static_cast<size_t>(uploads.load());
  };
  // The result is not looked at: if the time runs out, the comparisons below fail and show the
  // counts.
  eventually(settled, 60s);
  for (auto& endpoint : endpoints) {
    // Distinct bodies and the total are both compared. With 20 removals, one lost and another sent
    // twice gives 20 posts but 19 bodies; one sent twice with none lost gives 21 posts.
    std::set<std::string> keys;
    for (const auto& posted : endpoint.requests()) keys.insert(posted.body);
    EXPECT_EQ(keys.size(), static_cast<size_t>(removals.load()));
    EXPECT_EQ(endpoint.requests().size(), static_cast<size_t>(removals.load()));
  }
  EXPECT_EQ(receiver.requests().size(), static_cast<size_t>(uploads.load()));
  EXPECT_EQ(host.stop(10s), 0);

  // Read after the host has exited, so it is no longer writing the file.
  nlohmann::json saved = configuration();
  for (const std::string& app : acknowledged) EXPECT_TRUE(saved.contains(app)) << app;
  printf("stress volume: %d setURL calls, %d removals, %d uploads, %zu applications\n",
         calls.load(), removals.load(), uploads.load(), acknowledged.size());
}

// All rounds share one data root and one acknowledged set, so an entry from round 0 that a later
// round's write drops is caught as well.
TEST_F(robustnessTest, killedHostNeverLosesAnAcknowledgedEntry) {
  std::vector<std::string> arguments = hostArguments();
  std::set<std::string> acknowledged;
  // The fixed seed repeats the same series of delays in each run.
  std::mt19937 random(12345);
  int kills = 0;
  for (int round = 0; round < 30; ++round) {
    hostProcess host(root.path(), arguments);
    std::atomic<bool> running{true};
    std::mutex ackLock;
    std::thread writer([&] {
      try {
        hostConnection client("127.0.0.1", host.port(), 5000);
        client.login(kAdmin);
        for (int i = 0; running; ++i) {
          // The round in the name keeps entries new, so no later call can put back one that was
          // lost.
          std::string app = "r" + std::to_string(round) + "_" + std::to_string(i);
          msgResponse answer;
          client.plugin().setURL(answer, client.ticket(),
                                 request(vorn::kMsgSetURL, setUrlBody(app, "http://127.0.0.1:1/")));
          if (answer.errCode == 0) {
            std::lock_guard<std::mutex> guard(ackLock);
            acknowledged.insert(app);
          }
        }
      } catch (const std::exception&) {
        // The host died under the call: that call was never acknowledged.
      }
    });
    // The kill comes 20 to 219 ms after the writer is started.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200));
    // Killed before running is cleared, so that the writer is still calling when the host dies;
    // the other way round the host could be idle.
    host.kill9();
    ++kills;
    running = false;
    // Joined before acknowledged is read below without the lock, and before this round's locals
    // go.
    writer.join();

    nlohmann::json saved;
    ASSERT_NO_THROW(saved = configuration()) << "round " << round;
    // Checked one way only: the file may also hold an entry whose answer was lost in the kill.
    for (const std::string& app : acknowledged) ASSERT_TRUE(saved.contains(app)) << app;
  }
  printf("crash safety: %d kills survived, %zu acknowledged entries, none lost\n", kills,
         acknowledged.size());
}

TEST_F(robustnessTest, fullDiskAnswersFailedAndKeepsThePreviousFile) {
  std::vector<std::string> arguments = hostArguments();
  writeFile(root.configFile(),
            "{\"crm\": {\"isHttps\": \"0\", \"url\": \"http://127.0.0.1:1/a\"}}");
  // Kept to compare the whole text after the failed write.
  std::string before = readFile(root.configFile());
  // The new URL alone has over 5000 characters, more than this limit of 4096, while the starting
  // file is far below it.
  hostProcess host(root.path(), arguments, processLimits{4096});
  hostConnection client("127.0.0.1", host.port(), 5000);
  ASSERT_EQ(client.login(kAdmin).errCode, 0);
  msgResponse answer;
  client.plugin().setURL(
      answer, client.ticket(),
      request(vorn::kMsgSetURL, setUrlBody("big", "http://127.0.0.1:1/" + std::string(5000, 'x'))));
  EXPECT_EQ(answer.errCode, vorn::kCodeFailed);
  // The designed message first, then why: the file was not written.
  EXPECT_EQ(
      answer.jsonBody.rfind("{\n    \"msg\": \"failed\",\n    \"reason\": \"the config file ", 0),
      0u)
      << answer.jsonBody;
  // The check above matches only at the very start, as rfind from position 0 does; this one finds
  // the rest without spelling out the text between.
  EXPECT_NE(answer.jsonBody.find("was not written"), std::string::npos) << answer.jsonBody;
  EXPECT_EQ(readFile(root.configFile()), before);
}

TEST_F(robustnessTest, hostileInputClosesOnlyThatConnection) {
  hostProcess host(root.path(), hostArguments());
  hostConnection client("127.0.0.1", host.port(), 30000);
  ASSERT_EQ(client.login(kAdmin).errCode, 0);
  // Taken after the login and before the hostile input, as the base for the growth measured at the
  // end.
  long startKiB = host.residentKiB();

  // A truncated call: half a message, then the connection goes.
  std::string call(
      "\x80\x01\x00\x01\x00\x00\x00\x17ssoCustomization:setURL\x00\x00\x00\x01\x0c\x00", 35);
  int fd = connectLoopback(host.port());
  ASSERT_GE(fd, 0);
  // The size counts the zero bytes: call was built with an explicit length, since a plain literal
  // would end at its first zero.
  send(fd, call.data(), call.size(), 0);
  close(fd);

  // A 10 MB body and one nested a million levels deep are answered, not fatal.
  msgResponse answer;
  std::string big =
      "{\"appName\":\"a\",\"isHttps\":\"0\",\"url\":\"" + std::string(10 << 20, 'u') + "\"}";
  // The brackets turn the object into an array, so the body is well-formed JSON of the wrong
  // shape.
  client.plugin().setURL(answer, client.ticket(), request(vorn::kMsgSetURL, "[" + big + "]"));
  EXPECT_EQ(answer.errCode, vorn::kCodeBodyInvalid);
  // Opening and closing brackets balance, so only the depth is unusual.
  std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  client.plugin().setURL(answer, client.ticket(), request(vorn::kMsgSetURL, deep));
  EXPECT_EQ(answer.errCode, vorn::kCodeBodyInvalid);
  client.plugin().uploadLogFile(answer, client.ticket(), request(vorn::kMsgUploadLogFile, deep));
  EXPECT_EQ(answer.errCode, vorn::kCodeBodyInvalid);

  // Many idle connections held open.
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    int held = connectLoopback(host.port());
    // Only real descriptors are kept, so the closing loop below never gets -1, and a refused
    // connection shows in the count.
    if (held >= 0) idle.push_back(held);
  }
  EXPECT_EQ(idle.size(), 200u);
  // A new connection must get in beside the 200, and the client from before the hostile input must
  // still be served on its old ticket.
  hostConnection other("127.0.0.1", host.port(), 5000);
  EXPECT_EQ(other.login(kAdmin).errCode, 0);
  client.plugin().setURL(answer, client.ticket(),
                         request(vorn::kMsgSetURL, setUrlBody("still", "http://127.0.0.1:1/")));
  EXPECT_EQ(answer.errCode, 0);
  // Measured before the idle connections are closed, so that their cost counts; the growth allowed
  // is 256 MiB, written in KiB.
  long heldKiB = host.residentKiB();
  for (int held : idle) close(held);
  EXPECT_LT(heldKiB - startKiB, 256 * 1024) << "resident memory grew from " << startKiB << " KiB";
  printf("hostile input: resident %ld KiB before, %ld KiB with 200 idle connections\n", startKiB,
         heldKiB);
}
