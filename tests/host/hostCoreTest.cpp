// The host's parts that decide what a client may do, one by one: the call
// pre-reader's depth and length limits, the device-event checks, the
// device sources' order and the upload-status board. Fast and deterministic; no server, no process.
#include <gtest/gtest.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <functional>
#include <thread>

#include "configuredEndpointCount.h"
#include "devices/deviceEvents.h"
#include "devices/deviceSource.h"
#include "hostLogger.h"
#include "logLevels.h"
#include "lineRateLimit.h"
#include "rpc/callFraming.h"
#include "sessions/sessionTable.h"
#include "sessions/uploadStatusBoard.h"
#include "tempDataRoot.h"
#include "testClock.h"

using namespace vorn;
using namespace vorn::host;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;
using vorn::testSupport::testClock;
using namespace std::chrono_literals;

namespace {

// A value written by writer, then copied by the pre-reader: the exception
// type it threw (-1 when none) and whether the copy equals the original.
constexpr int kRanOut = 1000;  // the value ended before it was whole

// thrown is -1 for a copy that went through, a TProtocolException type for a refusal, or kRanOut,
// which lies well outside those types. same can be true only when nothing was thrown.
struct copied {
  int thrown = -1;
  bool same = false;
};

// Writes the value into one memory buffer, lets copyValue move it into a second and compares the
// bytes. Exceptions become numbers so that a table row can state the outcome it expects.
copied copyOf(TType type, const std::function<void(TBinaryProtocol&)>& writer) {
  auto in = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol writing(in);
  writer(writing);
  // Taken before the copy, because reading from a TMemoryBuffer uses up its content and nothing
  // would be left to compare with.
  std::string original = in->getBufferAsString();
  auto out = std::make_shared<TMemoryBuffer>();
  // As the server makes its protocols: containers limited as strings are.
  TBinaryProtocol from(in, kMaxMessageField, kMaxMessageField, false, true), to(out);
  callCharge charge(nullptr, *out);
  copied result;
  try {
    copyValue(from, to, type, charge);
    result.same = out->getBufferAsString() == original;
  } catch (const TProtocolException& error) {
    result.thrown = error.getType();
  } catch (const apache::thrift::transport::TTransportException&) {
    // The rows that claim a huge size write only the header. If the limit were not checked first,
    // the read would run out of bytes and end here, so 1000 in place of SIZE_LIMIT shows a missing
    // check.
    result.thrown = kRanOut;
  }
  return result;
}

// Writes depth structs, each but the innermost holding the next as its field 1. In the binary
// protocol a level costs three bytes of field header and one stop byte, so 60 levels take only 237
// bytes: depth has to be limited apart from size.
void nestedStructs(TBinaryProtocol& out, int depth) {
  out.writeStructBegin("s");
  if (depth > 1) {
    out.writeFieldBegin("f", apache::thrift::protocol::T_STRUCT, 1);
    nestedStructs(out, depth - 1);
    out.writeFieldEnd();
  }
  out.writeFieldStop();
  out.writeStructEnd();
}

}  // namespace

TEST(callPreReader, copiesWhatIsWithinItsLimitsAndRefusesTheRest) {
  using apache::thrift::protocol::T_LIST;
  using apache::thrift::protocol::T_STRING;
  using apache::thrift::protocol::T_STRUCT;
  // 60 and 70 levels lie on either side of the depth limit, and the size rows go one past
  // kMaxMessageField. thrown is -1 where the copy must succeed.
  struct row {
    const char* what;
    TType type;
    std::function<void(TBinaryProtocol&)> writer;
    int thrown;
  } rows[] = {
      {"structs nested 60 deep", T_STRUCT, [](TBinaryProtocol& p) { nestedStructs(p, 60); }, -1},
      {"structs nested 70 deep", T_STRUCT, [](TBinaryProtocol& p) { nestedStructs(p, 70); },
       TProtocolException::DEPTH_LIMIT},
      {"a string of 1 KiB", T_STRING,
       [](TBinaryProtocol& p) { p.writeString(std::string(1024, 'x')); }, -1},
      {"a string claiming more than 16 MiB", T_STRING,
       [](TBinaryProtocol& p) { p.writeI32(kMaxMessageField + 1); },
       TProtocolException::SIZE_LIMIT},
      {"a string of negative length", T_STRING, [](TBinaryProtocol& p) { p.writeI32(-1); },
       TProtocolException::NEGATIVE_SIZE},
      {"a list claiming more than 16 MiB elements", T_LIST,
       [](TBinaryProtocol& p) {
         // Writes the element type and the count but no elements, so the refusal has to come from
         // the count alone.
         p.writeListBegin(apache::thrift::protocol::T_I32, kMaxMessageField + 1);
       },
       TProtocolException::SIZE_LIMIT},
  };
  for (const row& r : rows) {
    copied result = copyOf(r.type, r.writer);
    EXPECT_EQ(result.thrown, r.thrown) << r.what;
    if (r.thrown == -1) {
      EXPECT_TRUE(result.same) << r.what;
    }
  }
}

// Each body goes through readDeviceEvent first, and only an accepted one is delivered to the
// single logged-in session, which must then receive the client's text unchanged. The refused rows
// each break one rule, such as the size of the whole body while every checked field is short.
TEST(deviceEventChecks, onlyKnownTypesAndShortTextFieldsAreDelivered) {
  testSupport::tempDataRoot root;
  hostLogger logger(root.path() + "/");
  sessionTable sessions({{"app", "id", "token"}}, 600s);
  newSession created{};
  ASSERT_EQ(sessions.login("app", "id", "token", created), kCodeSuccessful);
  deviceEvents events(logger, sessions, root.path() + "/skf.log");
  // One byte over the limit for a field, the smallest length that must be refused.
  std::string longText(kMaxDeviceField + 1, 'k');
  struct row {
    const char* what;
    int32_t msgType;
    std::string body;
    int32_t code;
  } rows[] = {
      {"a removal", kMsgNotifyerDevOut,
       R"({"devID":"r","devNumber":"K1","devLable":"l","providerName":"p"})", kCodeSuccessful},
      {"an arrival", kMsgNotifyerDevin, R"({"devNumber":"K1"})", kCodeSuccessful},
      {"spaces, members in another order and members of its own", kMsgNotifyerDevOut,
       R"( { "devNumber" : "K1", "devID":"r", "extra": [1, 2] } )", kCodeSuccessful},
      {"another message type", kMsgUploadStatus, R"({"devNumber":"K1"})", kCodeMsgTypeError},
      {"no devNumber", kMsgNotifyerDevOut, R"({"devID":"r"})", kCodeBodyInvalid},
      {"a number where a text belongs", kMsgNotifyerDevOut, R"({"devNumber":7})", kCodeBodyInvalid},
      {"a field over 256 bytes", kMsgNotifyerDevOut, "{\"devNumber\":\"" + longText + "\"}",
       kCodeBodyInvalid},
      {"a body over 4096 bytes", kMsgNotifyerDevOut,
       "{\"devNumber\":\"K\",\"pad\":\"" + std::string(kMaxDeviceBody, ' ') + "\"}",
       kCodeBodyInvalid},
      {"not JSON", kMsgNotifyerDevOut, "devNumber=K1", kCodeBodyInvalid},
  };
  tSessionTicket ticket;
  ticket.sessionID = created.sessionID;
  ticket.ticket = created.ticket;
  for (const row& r : rows) {
    deviceEvent event;
    int32_t code = readDeviceEvent(r.msgType, r.body, event);
    EXPECT_EQ(code, r.code) << r.what;
    // A refused body must not reach deliver: it would queue a message and could replace the last
    // removal checked at the end.
    if (code != kCodeSuccessful) continue;
    events.deliver(event);
    // The session receives the client's text as it was sent (queued: the wait returns at once).
    ASSERT_GT(sessions.pendingBytes(), 0u) << r.what;
    // The queue was found filled just before, so registerNotify has something to return. On an
    // empty queue it would wait for an event that nobody sends.
    tMsgResponse record;
    ASSERT_TRUE(sessions.registerNotify(ticket, &record)) << r.what;
    EXPECT_EQ(record.msgType, r.msgType) << r.what;
    // Compared with the text of the row itself, so the odd spacing, the member order and the extra
    // member must all survive; a body rebuilt from the fields would fail.
    EXPECT_EQ(record.jsonBody->toString(), r.body) << r.what;
  }
  // Arrivals do not count here, and one session was logged in when the removals were delivered.
  EXPECT_EQ(events.lastRemoval().devNumber, "K1");
  EXPECT_EQ(events.lastRemoval().sessions, 1u);
}

// The host's own events carry their text as the JSON writer delivers it, so
// that what is logged and remembered is what the plug-in reads.
TEST(asUtf8, replacesWhatIsNotUtf8AsTheJsonWriterDoes) {
  // The reference is the JSON library itself: dump replaces each invalid sequence with U+FFFD, and
  // parsing the result gives the text a reader of the body would see.
  auto asWritten = [](const std::string& text) {
    std::string written =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(written).get<std::string>();
  };
  // Valid texts of one to four bytes a character stand beside the ways UTF-8 breaks: overlong
  // forms (C0 AF, E0 80 AF), a surrogate (ED A0 80), a code point above U+10FFFF (F4 90 80 80),
  // sequences cut short and stray continuation bytes. The number of replacement characters has to
  // match too.
  std::vector<std::string> texts = {
      "",
      "Test Reader 00 00",
      "caf\xC3\xA9",
      "\xE2\x82\xAC \xF0\x9F\x94\x91",
      "\xff",
      "Reader \xE9",
      "\xC0\xAF",
      "\xE0\x80\xAF",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\xE2\x82",
      "\xE2\x82x",
      "\xF0\x9F\x94",
      "\x80\x80",
      "\xC3",
      "\xF5\x80\x80\x80",
  };
  // And every mix of these bytes up to four long: leads, continuations, never-bytes.
  const char pieces[] = {'a',    '\x80', '\xBF', '\xC2', '\xDF', '\xE0', '\xED', '\xEF',
                         '\xF0', '\xF4', '\xA0', '\x9F', '\x90', '\x8F', '\xFF'};
  // Starts with the empty text so that the first round, length 1, has something to extend.
  std::vector<std::string> mixes = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const std::string& start : mixes) {
      // Only the texts of the round before are extended. Without this the shorter ones would grow
      // again and give duplicates. With 15 pieces the rounds add 15, 225, 3375 and 50625 texts.
      if (start.size() != static_cast<size_t>(length - 1)) continue;
      for (char piece : pieces) longer.push_back(start + piece);
    }
    // Added after the loop over mixes, since growing the vector while it is being walked would
    // invalidate the iterators.
    mixes.insert(mixes.end(), longer.begin(), longer.end());
  }
  texts.insert(texts.end(), mixes.begin(), mixes.end());
  for (const std::string& text : texts) {
    std::string expected = asWritten(text);
    ASSERT_EQ(asUtf8(text), expected) << testing::PrintToString(text);
    // Text that was already replaced must pass unchanged, or converting it a second time would
    // alter what was logged or remembered.
    EXPECT_EQ(asUtf8(expected), expected) << "unchanged once UTF-8";
  }
}

TEST(uploadStatusBoard, aWaitGetsOnlyItsTerminalsStatusNewerThanItsCursor) {
  uploadStatusBoard board;
  board.record(R"({"terminalID":"T1","upLoadStatus":"0"})");
  // The cursor is taken between the two records: T1's status is older than it and T2's newer. A
  // caller that takes it before starting an upload cannot mistake an earlier result for its own.
  int64_t cursor = board.cursor();
  board.record(R"({"terminalID":"T2","upLoadStatus":"1"})");
  std::string body;
  EXPECT_FALSE(board.waitFor("T1", cursor, 0ms, body)) << "T1's status is older than the cursor";
  EXPECT_TRUE(board.waitFor("T2", cursor, 0ms, body));
  EXPECT_EQ(body, R"({"terminalID":"T2","upLoadStatus":"1"})");
  // A wait in progress is answered by the status that arrives, or ended by close.
  std::thread later([&] {
    // The pause lets the wait begin first. If the record came earlier all the same, the wait would
    // still succeed, because the status is newer than the cursor.
    std::this_thread::sleep_for(50ms);
    board.record(R"({"terminalID":"T1","upLoadStatus":"1"})");
  });
  EXPECT_TRUE(board.waitFor("T1", cursor, 10s, body));
  later.join();
  EXPECT_EQ(body, R"({"terminalID":"T1","upLoadStatus":"1"})");
  std::thread closing([&] {
    std::this_thread::sleep_for(50ms);
    board.close();
  });
  EXPECT_FALSE(board.closed());
  // No status for T3 is ever recorded, so only close can end this wait before its 10 seconds are
  // over.
  EXPECT_FALSE(board.waitFor("T3", board.cursor(), 10s, body));
  closing.join();
  EXPECT_TRUE(board.closed()) << "a wait that ended false tells a closing from a time-out";
}

// The count follows every way the file changes, though it is read only when
// its stamp does: a rename over it, an edit in place, damage and removal.
TEST(configuredEndpointCount, followsTheFileThroughEachWayItChanges) {
  vorn::testSupport::tempDataRoot root;
  // Made before the folder exists, so a missing path must count as no endpoints and be looked at
  // again on later calls.
  configuredEndpointCount count(root.path() + "/zazurudiroz/");  // as the host takes it
  const std::string file = root.configFile();
  auto endpoint = [](const std::string& name) {
    return "\"" + name + "\": {\"isHttps\": \"0\", \"url\": \"http://127.0.0.1:1/\"}";
  };
  EXPECT_EQ(count.now(), 0) << "no file yet";
  vorn::testSupport::makeDirs(root.configDir());
  vorn::testSupport::writeFile(file, "{" + endpoint("a") + ", " + endpoint("b") + "}");
  EXPECT_EQ(count.now(), 2);
  EXPECT_EQ(count.now(), 2) << "unchanged";
  vorn::testSupport::writeFile(file + ".new", "{" + endpoint("a") + "}");
  // The rename puts a different file under the same name, with one endpoint where there were two.
  ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
  EXPECT_EQ(count.now(), 1) << "replaced by a rename";
  {
    // Opening with in and out keeps the file and does not empty it. The three endpoints are longer
    // than the one they overwrite, so no old tail remains, and the inner block closes the stream
    // before the count is read.
    std::ofstream inPlace(file, std::ios::in | std::ios::out);
    inPlace << "{" << endpoint("x") << ", " << endpoint("y") << ", " << endpoint("z") << "}";
  }
  EXPECT_EQ(count.now(), 3) << "edited in place";
  vorn::testSupport::writeFile(file, "{not json");
  EXPECT_EQ(count.now(), 0) << "damaged";
  // A good file after a damaged one must be counted again, so the 0 from the damage may not stick.
  vorn::testSupport::writeFile(file, "{" + endpoint("a") + "}");
  EXPECT_EQ(count.now(), 1);
  ASSERT_EQ(remove(file.c_str()), 0);
  EXPECT_EQ(count.now(), 0) << "removed";
}

TEST(lineRateLimit, allowsItsLinesPerSecondAndCountsTheRestIntoTheNextLine) {
  testClock clock;
  lineRateLimit limit(3, clock);
  // Set to -1 so that the 0 expected below can only have been written by allow.
  long suppressed = -1;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(limit.allow(suppressed)) << i;
    EXPECT_EQ(suppressed, 0);
  }
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(limit.allow(suppressed)) << "over the limit, " << i;
  // At 999 ms the first second is not yet over, and the line refused here is counted as well: 5 +
  // 1 gives the 6 reported once the next millisecond opens a new second.
  clock.advanceMs(999);
  EXPECT_FALSE(limit.allow(suppressed)) << "still the same second";
  clock.advanceMs(1);
  EXPECT_TRUE(limit.allow(suppressed));
  EXPECT_EQ(suppressed, 6) << "the lines refused since the last one allowed";
  EXPECT_TRUE(limit.allow(suppressed));
  // The count was handed over with the line before, so it starts again from zero.
  EXPECT_EQ(suppressed, 0);
}

namespace {

// A source that writes what is done to it into a shared journal.
class journaledSource : public iDeviceSource {
 public:
  // stops is what stop() will return; false plays a source that cannot end its work.
  journaledSource(const char* name, std::vector<std::string>& journal, bool stops = true)
      : mName(name), mJournal(journal), mStops(stops) {}
  ~journaledSource() override { mJournal.push_back(std::string("destroyed ") + mName); }
  const char* name() const override { return mName; }
  void start() override { mJournal.push_back(std::string("start ") + mName); }
  bool stop() override {
    mJournal.push_back(std::string("stop ") + mName);
    return mStops;
  }
  std::string state() override { return std::string(mName) + " running"; }

 private:
  const char* mName;
  // Only a reference, and the destructor writes to it too, so the journal must outlive each
  // source.
  std::vector<std::string>& mJournal;
  bool mStops;
};

}  // namespace

TEST(deviceSources, startInOrderStopInReverseAndKeepOneThatCannotStop) {
  std::vector<std::string> journal;
  journaledSource* stuck = nullptr;
  {
    deviceSources sources;
    sources.add(std::make_unique<journaledSource>("rpc", journal));
    auto held = std::make_unique<journaledSource>("pcsc", journal, false);
    // The pointer is taken before the move, as held is empty afterwards and the test must still
    // reach the object at the end.
    stuck = held.get();
    sources.add(std::move(held));
    // The states come in the order of the names asked for, not the order of adding, and a name
    // without a source reads "not used".
    EXPECT_EQ(sources.states({"pcsc", "rpc", "other"}).dump(),
              R"({"pcsc":"pcsc running","rpc":"rpc running","other":"not used"})");
    sources.startAll();
    sources.stopAll();
    sources.stopAll();  // once only
  }
  // pcsc was added last and stops first. Its stop returned false, so no "destroyed pcsc" appears
  // although the sources are gone, while rpc was destroyed with them.
  EXPECT_EQ(journal, (std::vector<std::string>{"start rpc", "start pcsc", "stop pcsc", "stop rpc",
                                               "destroyed rpc"}))
      << "the source that could not stop is left to the end of the process";
  // Nobody owns this source any more, so the test frees it. The journal is still alive to take the
  // destructor's entry.
  delete stuck;
}

namespace {

// The daily file's lines without their time and level, in order.
std::vector<std::string> dayFileTexts(const std::string& folder) {
  std::vector<std::string> texts;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // A daily file's name has 8 characters before the 9 of "_TAVI.log", 17 in all. Other files in
    // the folder are passed over.
    if (name.size() != 17 || name.compare(8, 9, "_TAVI.log") != 0) continue;
    std::ifstream file(entry.path());
    std::string line;
    while (std::getline(file, line)) {
      // Cuts at the first "] ", so a later one inside the text does no harm; a line without it is
      // kept whole.
      size_t level = line.find("] ");
      texts.push_back(level == std::string::npos ? line : line.substr(level + 2));
    }
  }
  return texts;
}

}  // namespace

// A call's lines reach the daily file together when the call ends; an error
// line takes those before it along at once; every line is there, in order,
// once the logger has stopped.
TEST(hostLoggerLines, aCallsLinesReachTheDailyFileTogetherInOrder) {
  testSupport::tempDataRoot root;
  std::string folder = root.path() + "/";
  using texts = std::vector<std::string>;
  {
    hostLogger logger(folder);
    logger.log(kLogInfo, "before the call");
    {
      // From here this thread's lines are held until the object is destroyed or an error line is
      // logged.
      hostLogger::callLines call;
      logger.log(kLogInfo, "do setURL...");
      {
        hostLogger::callLines nested;  // a call within a call ends with the outer one
        logger.log(kLogInfo, "parseSetURLReq ok");
      }
      // The nested object is already gone, yet both lines of the call are still held. Only the
      // line logged before the call, which was not held, is in the file.
      EXPECT_EQ(dayFileTexts(folder), texts{"before the call"});
      logger.log(kLogError, "an error");
      EXPECT_EQ(dayFileTexts(folder),
                (texts{"before the call", "do setURL...", "parseSetURLReq ok", "an error"}));
      // Holding goes on after the error has flushed the earlier lines, so this one waits for the
      // end of the call.
      logger.log(kLogInfo, "set config file ok");
      // Holding applies to the thread that made the callLines, so this line is written at once and
      // lands before "set config file ok", which was logged earlier. The join makes that order
      // certain.
      std::thread([&] { logger.log(kLogInfo, "another thread's line, at once"); }).join();
    }
    EXPECT_EQ(dayFileTexts(folder),
              (texts{"before the call", "do setURL...", "parseSetURLReq ok", "an error",
                     "another thread's line, at once", "set config file ok"}));
    {
      hostLogger::callLines call;
      logger.log(kLogInfo, "the last call");
    }
    logger.log(kLogInfo, "after the calls");
  }
  // Read only after the logger's destruction, by which time the held and the direct lines must all
  // be in the file.
  EXPECT_EQ(dayFileTexts(folder),
            (texts{"before the call", "do setURL...", "parseSetURLReq ok", "an error",
                   "another thread's line, at once", "set config file ok", "the last call",
                   "after the calls"}));
}
