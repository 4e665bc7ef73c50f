// The pretty writer and the configuration document's kept member texts: the
// same bytes as the writer the plug-in had before (kept here, character by
// character, as the reference) on a table of documents, through any sequence
// of changes, and hand edits met just before a write's rename.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "configDocument.h"
#include "platform/durableFile.h"
#include "tLockGuard.h"
#include "tempDataRoot.h"

using namespace vorn;
using namespace vorn::ssoCustomization;
using namespace vorn::testSupport;

namespace {

// The earlier writer, byte for byte.
namespace reference {

// Four spaces a level. The closing bracket in append uses the container's own level, its members
// one level more.
void appendIndent(std::string& out, size_t level) { out.append(level * 4, ' '); }

void appendQuoted(std::string& out, const std::string& text) {
  out += '"';
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative, pass the
  // test for less than 0x20 below and come out as an escape instead of being copied.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void appendScalar(std::string& out, const jsonDocument& value) {
  char number[64];
  switch (value.type()) {
    case jsonDocument::value_t::string:
      appendQuoted(out, value.get_ref<const std::string&>());
      break;
    case jsonDocument::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case jsonDocument::value_t::number_integer:
      // int64_t is not long long on every platform, so the cast makes the argument match the
      // format. Unsigned numbers have their own case because 18446744073709551615 would turn into
      // -1 here.
      snprintf(number, sizeof number, "%lld", static_cast<long long>(value.get<int64_t>()));
      out += number;
      break;
    case jsonDocument::value_t::number_unsigned:
      snprintf(number, sizeof number, "%llu",
               static_cast<unsigned long long>(value.get<uint64_t>()));
      out += number;
      break;
    case jsonDocument::value_t::number_float:
      // 17 significant digits are enough to read the same double back, at the price of longer
      // texts: 0.1 is written as 0.10000000000000001, while 3.5 stays 3.5.
      snprintf(number, sizeof number, "%1.17g", value.get<double>());
      out += number;
      break;
    default:
      out += "null";
      break;
  }
}

// Writes a value at the place where the output stands: the caller has already indented and written
// the name, so only the lines inside a container and its closing bracket are indented here.
// Nothing follows the last bracket, so a document ends without a line feed.
void append(std::string& out, const jsonDocument& value, size_t level) {
  if (!value.is_object() && !value.is_array()) {
    appendScalar(out, value);
    return;
  }
  // Without this early return an empty container would be spread over two lines, as an opening
  // bracket, a line feed and an indented closing one.
  if (value.empty()) {
    out += value.is_object() ? "{}" : "[]";
    return;
  }
  out += value.is_object() ? "{\n" : "[\n";
  size_t left = value.size();
  for (auto member = value.begin(); member != value.end(); ++member) {
    appendIndent(out, level + 1);
    if (value.is_object()) {
      appendQuoted(out, member.key());
      out += ": ";
    }
    append(out, member.value(), level + 1);
    // Counting down tells the last member from the others: with two members, left goes to 1 and a
    // comma is written, then to 0 and only the line feed is.
    out += --left == 0 ? "\n" : ",\n";
  }
  appendIndent(out, level);
  out += value.is_object() ? '}' : ']';
}

std::string pretty(const jsonDocument& document) {
  std::string out;
  append(out, document, 0);
  return out;
}

}  // namespace reference

// EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and so cannot
// stand in a function that returns one. After a failure the caller goes on with whatever the
// document holds.
jsonDocument parsed(const std::string& text) {
  jsonDocument document;
  EXPECT_TRUE(parseJsonText(text, true, document)) << text;
  return document;
}

// Every byte from 0 to 255 in one text (the high ones copied as they are).
std::string everyByte() {
  std::string text;
  // Appending single characters keeps the zero byte at the front, where building the text from a C
  // string would end at once.
  for (int c = 0; c < 256; ++c) text += static_cast<char>(c);
  return text;
}

std::vector<jsonDocument> documents() {
  std::vector<jsonDocument> table{
      parsed("{}"),
      parsed("[]"),
      parsed("\"\""),
      parsed("{\"\": \"\"}"),
      parsed(R"({"crm": {"isHttps": "1", "url": "https://sso.example.test/a/b?c=d&e=f"}})"),
      parsed(R"({"q\"uote": "back\\slash \/ slash", "tab\there": "new\nline\r\f\b"})"),
      parsed(
          R"({"ctl": "\u0000\u0001\u001f\u007f", "uni": "caf\u00e9 \u4e2d\u6587 \ud83d\ude00"})"),
      parsed(R"({"a": {"b": {"c": {"d": [1, -2, 3.5, true, false, null, [], {}, [[[]]]]}}}})"),
      parsed(R"({"n": [18446744073709551615, -9223372036854775808, 1e300, 0.1, -0.0]})"),
      parsed(R"([{"a": 1}, [2, [3, {"b": [4]}]], "end"])"),
  };
  jsonDocument bytes = jsonDocument::object();
  // Assigned directly and not through parsed, since raw control bytes and a bare quote inside a
  // text are not valid JSON. Used as name and as value, the text checks the escaping in both
  // places.
  bytes[everyByte()] = everyByte();  // invalid UTF-8 included: written as it is
  table.push_back(bytes);
  jsonDocument many = jsonDocument::object();
  for (int i = 0; i < 10000; ++i) {
    // For i = 3 the member app3 gets isHttps "1" and a url with port 1003 that ends in k="3", its
    // quotes escaped, so each member needs escaping of slashes and quotes.
    many["app" + std::to_string(i)] =
        parsed("{\"isHttps\": \"" + std::to_string(i % 2) + "\", \"url\": \"http://127.0.0.1:" +
               std::to_string(1000 + i) + "/logout?k=\\\"" + std::to_string(i) + "\\\"\"}");
  }
  table.push_back(many);
  return table;
}

class configWriterTest : public ::testing::Test {
 protected:
  std::string path() const { return root.configFile(); }
  void writeOnDisk(const std::string& text) {
    makeDirs(root.configDir());
    ASSERT_TRUE(replaceFileContent(path(), text));
  }
  // The document's text, checked against the reference writer and its size.
  void expectTextIsTheReferences() {
    tLockGuard guard(&lock, true);
    std::string text = document.text();
    EXPECT_EQ(text, reference::pretty(document.document()));
    long long lineFeeds = static_cast<long long>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(document.storedBytes(), static_cast<long long>(text.size()) +
                                          (kTextModeLineFeedsTakeTwoBytes ? lineFeeds : 0));
  }
  bool set(const std::string& title, const std::string& value, long long maxBytes = 1LL << 40) {
    tLockGuard guard(&lock, true);
    EXPECT_TRUE(document.current(path()).ok());
    return document.set(title, parsed(value), maxBytes, nullptr);
  }
  std::shared_ptr<configWrite> stage(const std::string& title, const std::string& value,
                                     bool lookAtFile = true) {
    tLockGuard guard(&lock, true);
    EXPECT_TRUE(document.current(path(), nullptr, lookAtFile).ok());
    EXPECT_TRUE(document.set(title, parsed(value), 1LL << 40, nullptr));
    return document.staged();
  }

  tempDataRoot root;
  // Declared before the document, which is given its address: members are constructed in this
  // order and destroyed in reverse, so the lock outlives its user.
  tLocker lock;
  tConfigDocument document{&lock};
};

}  // namespace

TEST_F(configWriterTest, theWriterMakesTheSameBytesAsTheEarlierOneForEveryDocument) {
  for (const jsonDocument& table : documents()) {
    std::string expected = reference::pretty(table);
    EXPECT_EQ(serializePretty(table), expected) << expected.substr(0, 200);
    // Arrays and the lone text are skipped here, as the configuration document is an object. The
    // same document adopts one table after another, so nothing of the previous one may remain in
    // its text.
    if (table.is_object()) {
      // Kept member by member, the document's text is the same too.
      tLockGuard guard(&lock, true);
      document.adopt(path(), table);
      EXPECT_EQ(document.text(), expected);
    }
  }
}

// Nothing is written until the end, so each call of current meets the starting file while memory
// is already ahead of it, and the changes made so far must survive that. The steps add, replace in
// place, nest by dotted title and remove at the front, in the middle and at the end.
TEST_F(configWriterTest, theKeptTextsFollowEveryChangeByteForByte) {
  writeOnDisk("{\n    // a comment\n    \"keep\": {\"isHttps\": \"0\", \"url\": \"u\"}}");
  struct change {
    const char* title;
    const char* value;  // null: the member removed
  } changes[] = {
      {"crm", R"({"isHttps": "1", "url": "https://a/b"})"},
      {"keep", R"({"isHttps": "1", "url": "replaced\/in place"})"},
      {"new", R"("a text")"},
      {"a.b.c", R"({"nested": ["x", {"y": "z"}]})"},
      {"a.b.d", "[]"},
      {"new.inner", "1"},  // new holds a text: nothing changes
      {"crm", nullptr},
      {"keep", R"({})"},
      {"a", nullptr},
      {"crm", R"({"isHttps": "0", "url": "back at the end"})"},
      {"crm", nullptr},   // the last one
      {"keep", nullptr},  // the first one
      {"keep", R"({})"},
      {"crm", R"({"isHttps": "0", "url": "back at the end"})"},
      {"new", R"("a longer text in place")"},
  };
  for (const change& next : changes) {
    SCOPED_TRACE(next.title);
    if (next.value == nullptr) {
      tLockGuard guard(&lock, true);
      ASSERT_TRUE(document.current(path()).ok());
      document.erase(next.title);
    } else {
      ASSERT_TRUE(set(next.title, next.value));
    }
    expectTextIsTheReferences();
  }
  std::shared_ptr<configWrite> write;
  {
    tLockGuard guard(&lock, true);
    write = document.staged();
  }
  ASSERT_TRUE(document.commit(path(), write));
  tLockGuard guard(&lock, true);
  EXPECT_EQ(readTextFile(path()), document.text());
  // Members keep the order in which they were added: keep was removed and added again after new,
  // and crm after that. Replacing new left it in its place, removing a took both nested members
  // along, and the starting file's comment is not written.
  EXPECT_EQ(readTextFile(path()),
            "{\n    \"new\": \"a longer text in place\",\n    \"keep\": {},\n    \"crm\": {\n  "
            "      \"isHttps\": \"0\",\n        \"url\": \"back at the end\"\n    }\n}");
}

TEST_F(configWriterTest, aChangeThatWouldPassTheLimitIsRefusedAndChangesNothing) {
  writeOnDisk("{}");
  ASSERT_TRUE(set("a", R"({"url": "0123456789"})"));
  long long now = 0;
  {
    tLockGuard guard(&lock, true);
    now = document.storedBytes();
  }
  long long wouldBe = 0;
  {
    tLockGuard guard(&lock, true);
    jsonDocument big = parsed(R"({"url": "0123456789012345678901234567890123456789"})");
    // With one-byte line feeds the document is 48 bytes and the limit 88. The new member's 40
    // digits alone use up the allowance, and its name, quotes, indentation and the comma bring the
    // total to 124, which is what wouldBe reports.
    EXPECT_FALSE(document.set("b", big, now + 40, &wouldBe));
    EXPECT_GT(wouldBe, now + 40);
    EXPECT_EQ(document.storedBytes(), now);
    EXPECT_EQ(document.document().size(), 1u);
    // Exactly at the limit is taken: the file is still read back at that size.
    EXPECT_TRUE(document.set("b", big, wouldBe, nullptr));
    EXPECT_EQ(document.storedBytes(), wouldBe);
  }
  expectTextIsTheReferences();
}

TEST_F(configWriterTest, aFileThatCannotBeTheDocumentIsRefusedSayingWhyAndTheNextGoodOneIsTaken) {
  struct damaged {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string why;  // empty: any reason, as the file system gives it
  };
  std::vector<damaged> cases{
      {"empty", [](const std::string& at) { writeFile(at, ""); }, "empty"},
      {"halfway", [](const std::string& at) { writeFile(at, "{\"half"); }, "not JSON"},
      {"an array", [](const std::string& at) { writeFile(at, "[1, 2]"); }, kNotJsonObject},
      {"missing", [](const std::string&) {}, ""},
  };
#ifndef _WIN32
  // Windows has no FIFO in the file system.
  cases.push_back(
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, ""});
#endif
  for (const damaged& next : cases) {
    SCOPED_TRACE(next.name);
    writeOnDisk("{\"a\": {\"isHttps\": \"0\", \"url\": \"u\"}}");
    {
      // A good document is loaded first, so that the refusal below shows that a copy already in
      // memory does not hide a damaged file.
      tLockGuard guard(&lock, true);
      ASSERT_TRUE(document.current(path()).ok());
    }
    // The path has to be free before make runs: mkfifo fails on an existing name, and the missing
    // case relies on this removal alone.
    ASSERT_EQ(remove(path().c_str()), 0);
    next.make(path());
    jsonDocument read;
    outcome refused = readConfigFile(path(), read);
    EXPECT_FALSE(refused.ok());
    if (!next.why.empty()) {
      EXPECT_EQ(refused.why(), next.why);
    }
    EXPECT_FALSE(refused.why().empty());
    {
      tLockGuard guard(&lock, true);
      outcome current = document.current(path());
      EXPECT_FALSE(current.ok());
      EXPECT_EQ(current.why(), refused.why());
    }
    // The result is not checked, because in the missing case there is nothing to remove.
    remove(path().c_str());
    writeOnDisk("{\"b\": {\"isHttps\": \"1\", \"url\": \"v\"}}");
    {
      tLockGuard guard(&lock, true);
      ASSERT_TRUE(document.current(path()).ok());
      // Only b may be there: the good file replaces what was loaded before and is not merged with
      // a.
      EXPECT_EQ(document.document().size(), 1u);
      EXPECT_EQ(document.document().count("b"), 1u);
    }
    expectTextIsTheReferences();
  }
}

TEST_F(configWriterTest, aHandEditMadeWhileAChangeWaitsForItsWriteIsKept) {
  writeOnDisk("{\"a\": {\"isHttps\": \"0\", \"url\": \"u\"}}");
  std::shared_ptr<configWrite> write = stage("b", R"({"isHttps": "0", "url": "v"})");
  // The administrator's editor saves after the change was made in memory,
  // before its write: the write finds the file changed just before its rename.
  writeFile(path(), "{\"a\": {\"isHttps\": \"1\", \"url\": \"edited\"}, \"byHand\": {}}");
  std::string note;
  // The edit's value for a and its new member byHand are kept, and the staged change is applied on
  // top, so b comes last in the file.
  ASSERT_TRUE(document.commit(path(), write, &note));
  EXPECT_NE(note.find("read again, and this write's changes made to it"), std::string::npos)
      << note;
  EXPECT_EQ(
      readTextFile(path()),
      "{\n    \"a\": {\n        \"isHttps\": \"1\",\n        \"url\": \"edited\"\n    },\n    "
      "\"byHand\": {},\n    \"b\": {\n        \"isHttps\": \"0\",\n        \"url\": \"v\"\n  "
      "  }\n}");
  expectTextIsTheReferences();

  // An edit that is no JSON (an editor halfway) cannot be merged: written over, and said so.
  write = stage("c", R"({"isHttps": "0", "url": "w"})");
  writeFile(path(), "{\"half");
  note.clear();
  ASSERT_TRUE(document.commit(path(), write, &note));
  EXPECT_NE(note.find("unreadable (not JSON): replaced, that edit is lost"), std::string::npos)
      << note;
  jsonDocument stored;
  ASSERT_TRUE(readConfigFile(path(), stored).ok());
  // The four are a, byHand, b and c: with the file unreadable the text comes from memory, which
  // already held the earlier hand edit.
  EXPECT_EQ(stored.size(), 4u);
}

// A change made without looking at the file: a hand edit made before it is
// met before the rename, nothing is written over it, and the change handed
// back is made to the file as it is; with no edit it is written at once.
TEST_F(configWriterTest, aHandEditMadeBeforeAnUnlookedChangeIsMetBeforeTheRename) {
  writeOnDisk("{\"a\": {\"isHttps\": \"0\", \"url\": \"u\"}}");
  ASSERT_TRUE(document.commit(path(), stage("b", R"({"isHttps": "0", "url": "v"})", false)));
  EXPECT_NE(readTextFile(path()).find("\"b\""), std::string::npos);

  const std::string edited = "{\"a\": {\"isHttps\": \"1\", \"url\": \"edited\"}}";
  writeFile(path(), edited);
  std::shared_ptr<configWrite> write = stage("c", R"({"isHttps": "0", "url": "w"})", false);
  std::string note;
  EXPECT_FALSE(document.commit(path(), write, &note));
  EXPECT_TRUE(write->stale);
  EXPECT_EQ(note, "");
  EXPECT_EQ(readTextFile(path()), edited);
  EXPECT_FALSE(isPathExist(path() + ".tmp"));
  // Made again: the file is looked at and read, as any change to an edited one.
  write = stage("c", R"({"isHttps": "0", "url": "w"})", false);
  ASSERT_TRUE(document.commit(path(), write));
  EXPECT_FALSE(write->stale);
  jsonDocument stored;
  ASSERT_TRUE(readConfigFile(path(), stored).ok());
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored["a"]["url"], "edited");
  EXPECT_EQ(stored["c"]["url"], "w");
  expectTextIsTheReferences();
}
