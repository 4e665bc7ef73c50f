// The host's lines in the journal's native protocol: the fields each kind of
// line carries, the datagram's form, and the logger sending to a real Unix
// datagram socket (falling back to stderr when nobody takes the datagrams).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "hostLogger.h"
#include "journal/journalFields.h"
#include "eventually.h"
#include "tempDataRoot.h"
#include "timeUtil.h"

using namespace vorn::host;
using namespace vorn::testSupport;
using namespace std::chrono_literals;

namespace {

std::map<std::string, std::string> asMap(const std::vector<journalField>& fields) {
  std::map<std::string, std::string> named;
  for (const auto& field : fields) {
    EXPECT_EQ(named.count(field.first), 0u) << field.first << " twice";
    named[field.first] = field.second;
  }
  return named;
}

// The fields of a datagram of the native protocol.
std::map<std::string, std::string> parseDatagram(const std::string& datagram) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at < datagram.size()) {
    size_t end = datagram.find('\n', at);
    if (end == std::string::npos) break;
    std::string line = datagram.substr(at, end - at);
    size_t equals = line.find('=');
    if (equals != std::string::npos) {
      fields[line.substr(0, equals)] = line.substr(equals + 1);
      at = end + 1;
      continue;
    }
    uint64_t length = 0;
    for (int i = 0; i < 8; ++i) {
      length |= static_cast<uint64_t>(static_cast<unsigned char>(datagram[end + 1 + i])) << (8 * i);
    }
    fields[line] = datagram.substr(end + 9, length);
    at = end + 9 + length + 1;
  }
  return fields;
}

// A datagram socket bound in folder, as journald's is.
struct journalStandIn {
  explicit journalStandIn(const std::string& folder) : path(folder + "/journal.socket") {
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval limit{10, 0};  // a receive that never comes fails the test, not hangs it
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~journalStandIn() { close(fd); }
  std::string receive() {
    char buffer[65536];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }
  std::string path;
  int fd;
};

// Today's log file name, YYYYMMDD_TAVI.log.
std::string dailyName() {
  struct tm local = vorn::localCalendar(vorn::currentTime64());
  char day[16];
  strftime(day, sizeof day, "%Y%m%d", &local);
  return std::string(day) + "_TAVI.log";
}

}  // namespace

TEST(journalFields, eachKindOfLineCarriesItsIdApplicationAndKey) {
  struct {
    int level;
    std::string text, messageId, app, key;
  } cases[] = {
      {1, "key removed: devID=r1, devNumber=0000BEEF, devLable=x, providerName=PC/SC, delivered",
       kJournalKeyRemoved, "", "0000BEEF"},
      {1,
       "[logoutDispatcher.cpp:80 func=vorn::ssoCustomization::devMonitorFuncPop]>> logout "
       "posted, dev[K1], appName = crm, url = http://127.0.0.1:8/",
       kJournalLogoutPosted, "crm", "K1"},
      {16,
       "[err=0][logoutDispatcher.cpp:87]>> logout failed, dev[K1], appName = mail, url = "
       "http://127.0.0.1:9/, curl errCode = 0, ResponseCode = 403",
       kJournalLogoutFailed, "mail", "K1"},
      {1,
       "[logoutRetry.cpp:316 func=f]>> logout kept for retry, dev[K2], appName = crm, for 60 "
       "minutes",
       kJournalLogoutKept, "crm", "K2"},
      {1,
       "[x.cpp:1 func=f]>> logout retry ok, dev[K2], appName = crm, url = u, sso "
       "ResponseCode = 200.",
       kJournalLogoutPosted, "crm", "K2"},
      {16, "[err=0][x.cpp:1]>> logout not posted, dev[K3], appName = hr, url = u",
       kJournalLogoutDropped, "hr", "K3"},
      {16, "[err=0][x.cpp:1]>> logout retry dropped, dev[K3], appName = hr has no endpoint",
       kJournalLogoutDropped, "hr", "K3"},
      {1, "[x.cpp:1 func=f]>> logout retries dropped, appName = hr: its endpoint was removed (2)",
       kJournalLogoutDropped, "hr", ""},
      {16, "[err=0][x.cpp:1]>> logout of dev[K4] refused: 1024 removals are pending",
       kJournalLogoutDropped, "", "K4"},
      {16, "removal of key K5 dropped for a session of ZUVOvuzad-IVAVOV: its pending notifications",
       kJournalLogoutDropped, "", "K5"},
      {16,
       "[err=0][x.cpp:1]>> logout retry list full (4096 entries), dev[K6] not kept, appName = hr, "
       "url = u: its post failed",
       kJournalLogoutDropped, "hr", "K6"},
      {16,
       "[err=0][x.cpp:1]>> logouts lost, not named in lines of their own (at most 10 such lines a "
       "second): 161",
       kJournalLogoutDropped, "", ""},
      {16, "[err=0][x.cpp:1]>> logouts lost at the stop: 3 (of the posts the stop cut off)",
       kJournalLogoutDropped, "", ""},
      {1,
       "[x.cpp:1 func=f]>> logouts kept for retry at the stop, in the retry file: 3 (of the posts "
       "the stop cut off or found not started)",
       kJournalLogoutKept, "", ""},
      {1, "notification from plug-in: msgType=0x0fff0041, jsonBody={\"upLoadStatus\": \"1\"}",
       kJournalUploadResult, "", ""},
      // Other lines, and words of an event further on in a line, carry no event.
      {1, "listening on 127.0.0.1:17380", "", "", ""},
      {1, "[x.cpp:1 func=f]>> setURL ok, appName = logout posted, dev[K9]", "", "", ""},
      // Outside text holding the words before a field forges none: the field is left out.
      {1, "[x.cpp:1 func=f]>> logout posted, dev[K9], appName = bank], appName = crm, url = u",
       kJournalLogoutPosted, "", "K9"},
      {1, "key removed: devID=r1, devNumber=FORGED, devNumber=K9, devLable=x, delivered",
       kJournalKeyRemoved, "", ""},
      {16, "[err=0][x.cpp:1]>> logout of dev[K9 dev[FORGED] refused: 1024 removals are pending",
       kJournalLogoutDropped, "", ""},
  };
  for (const auto& c : cases) {
    auto fields = asMap(journalFieldsOf(c.level, c.text));
    // Absent and empty are one here: a field is sent only with a value.
    auto field = [&](const char* name) {
      auto found = fields.find(name);
      if (found != fields.end()) {
        EXPECT_FALSE(found->second.empty()) << name;
      }
      return found == fields.end() ? std::string() : found->second;
    };
    EXPECT_EQ(field("MESSAGE"), c.text);
    EXPECT_EQ(field("PRIORITY"), c.level == 16 ? "3" : "6");
    EXPECT_EQ(field("SYSLOG_IDENTIFIER"), "plugin-host");
    EXPECT_EQ(field("MESSAGE_ID"), c.messageId) << c.text;
    EXPECT_EQ(field("SSO_APP"), c.app) << c.text;
    EXPECT_EQ(field("SSO_KEY"), c.key) << c.text;
  }
}

TEST(journalFields, aValueWithALineEndIsSentWithItsLength) {
  std::string datagram = journalDatagram({{"MESSAGE", "one\ntwo"}, {"PRIORITY", "6"}});
  EXPECT_EQ(datagram, std::string("MESSAGE\n\x07\0\0\0\0\0\0\0one\ntwo\nPRIORITY=6\n", 35));
  auto fields = parseDatagram(datagram);
  EXPECT_EQ(fields["MESSAGE"], "one\ntwo");
  EXPECT_EQ(fields["PRIORITY"], "6");
}

TEST(hostLoggerJournal, sendsEachLineWithItsFieldsAndFallsBackToStderrWithoutAJournal) {
  tempDataRoot root;
  std::string logs = root.path() + "/log/";
  makeDirs(logs);
  journalStandIn journal(root.path());
  logLimits limits;
  limits.journal = true;
  limits.journalSocket = journal.path;
  {
    hostLogger logger(logs, limits);
    logger.log(1, "[x.cpp:1 func=f]>> logout posted, dev[%s], appName = %s, url = u", "K1", "crm");
    logger.write(16, "a line\nwith a line end");
    auto posted = parseDatagram(journal.receive());
    EXPECT_EQ(posted["MESSAGE"],
              "[x.cpp:1 func=f]>> logout posted, dev[K1], appName = crm, url = u");
    EXPECT_EQ(posted["SSO_APP"], "crm");
    EXPECT_EQ(posted["SSO_KEY"], "K1");
    EXPECT_EQ(posted["MESSAGE_ID"], kJournalLogoutPosted);
    auto escaped = parseDatagram(journal.receive());
    EXPECT_EQ(escaped["MESSAGE"], "a line\\nwith a line end");  // the same text as the file's
    EXPECT_EQ(escaped["PRIORITY"], "3");
  }
  // The daily file keeps every line as before.
  std::string today = readFile(logs + dailyName());
  EXPECT_NE(today.find("[INFO] [x.cpp:1 func=f]>> logout posted, dev[K1]"), std::string::npos)
      << today;
  EXPECT_NE(today.find("[ERROR] a line\\nwith a line end"), std::string::npos) << today;

  // Nobody at the socket: the line goes to stderr, with its priority.
  std::string errPath = root.path() + "/stderr";
  int saved = dup(STDERR_FILENO);
  int file = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, STDERR_FILENO);
  close(file);
  limits.journalSocket = root.path() + "/nobody.socket";
  {
    hostLogger noJournal(logs, limits);
    noJournal.log(1, "still written");
    EXPECT_TRUE(eventually([&] { return readFile(errPath) == "<6>still written\n"; }, 10s))
        << readFile(errPath);
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
}

// A journal that takes nothing more (its queue full, journald stuck) never
// holds a line: each one that it does not take at once goes to stderr.
TEST(hostLoggerJournal, aJournalThatTakesNothingNeverHoldsTheLogger) {
  tempDataRoot root;
  std::string logs = root.path() + "/log/";
  makeDirs(logs);
  journalStandIn stuck(root.path());  // bound and never read
  std::string errPath = root.path() + "/stderr";
  int saved = dup(STDERR_FILENO);
  int file = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, STDERR_FILENO);
  close(file);
  logLimits limits;
  limits.journal = true;
  limits.journalSocket = stuck.path;
  // Past what a datagram socket's queue holds (hundreds), within stderr's queue.
  constexpr int kLines = 2000;
  {
    hostLogger logger(logs, limits);
    for (int i = 0; i < kLines; ++i) logger.log(1, "line %d of a stuck journal", i);
    std::string last = "<6>line " + std::to_string(kLines - 1) + " of a stuck journal\n";
    EXPECT_TRUE(eventually(
        [&] {
          std::string text = readFile(errPath);
          return text.size() >= last.size() &&
                 text.compare(text.size() - last.size(), last.size(), last) == 0;
        },
        10s));
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_NE(readFile(logs + dailyName()).find("line 1999 of a stuck journal"), std::string::npos);
}
