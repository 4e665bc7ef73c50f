// The pretty JSON form and the body codecs.
#include <gtest/gtest.h>

#include "jsonBodies.h"
#include "jsonText.h"

using namespace vorn::ssoCustomization;

TEST(prettyJson, writesTheSystemsFormByteForByte) {
  struct row {
    const char* name;
    jsonDocument document;
    const char* expected;
  };
  jsonDocument nested = jsonDocument::object();
  nested["crm"] = jsonDocument::object();
  nested["crm"]["isHttps"] = "1";
  nested["crm"]["url"] = "ab/cd";
  nested["z"] = jsonDocument::object();
  jsonDocument escapes = jsonDocument::object();
  // A \x escape in C++ takes in as many hex digits as follow it, so the space after \x1b is needed
  // to end it cleanly before the next character.
  escapes["k"] = "q\" b\\ s/ \b\f\n\r\t e\x1b u\x01";
  jsonDocument high = jsonDocument::object();
  high["name"] = "h\xc3\xa9llo \xe4\xb8\xad";
  row rows[] = {
      {"empty object", jsonDocument::object(), "{}"},
      {"nested objects", nested,
       "{\n    \"crm\": {\n        \"isHttps\": \"1\",\n        \"url\": \"ab\\/cd\"\n    },\n"
       "    \"z\": {}\n}"},
      {"escapes", escapes,
       "{\n    \"k\": \"q\\\" b\\\\ s\\/ \\b\\f\\n\\r\\t e\\u001b u\\u0001\"\n}"},
      {"high bytes unchanged", high, "{\n    \"name\": \"h\xc3\xa9llo \xe4\xb8\xad\"\n}"},
  };
  for (const row& r : rows) EXPECT_EQ(serializePretty(r.document), r.expected) << r.name;
}

TEST(prettyJson, writesOtherValueKindsOfAHandEditedFile) {
  jsonDocument document;
  // These kinds are not produced by the body encoders tested below, but a file edited by hand may
  // hold them, and rewriting it must keep them.
  ASSERT_TRUE(parseJsonText(R"({"a": [1, "x", []], "b": true, "c": null, "d": -5, "e": 0.5})",
                            false, document));
  // A filled array puts each element on its own line, while an empty one stays [] like an empty
  // object.
  EXPECT_EQ(serializePretty(document),
            "{\n    \"a\": [\n        1,\n        \"x\",\n        []\n    ],\n    \"b\": true,\n"
            "    \"c\": null,\n    \"d\": -5,\n    \"e\": 0.5\n}");
}

TEST(prettyJson, deepDocumentsAreRefusedNotOverflowed) {
  // A parser or serializer that recurses per level could run out of stack on 100000 nested arrays,
  // so the parse has to give up and return false.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  jsonDocument document;
  EXPECT_FALSE(parseJsonText(deep, false, document));
  // One object around 100 arrays makes 101 levels. The two cases together show that a limit lies
  // between these depths without fixing its value.
  std::string fine = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(parseJsonText(fine, false, document));
}

TEST(bodyEncoders, produceTheDesignedBodies) {
  EXPECT_EQ(packMsgBody("json body param invalid"),
            "{\n    \"msg\": \"json body param invalid\"\n}");
  // The flag goes in as an integer and comes out as a JSON string; an empty url is still written,
  // not left out.
  EXPECT_EQ(packURLValue("", 0), "{\n    \"isHttps\": \"0\",\n    \"url\": \"\"\n}");
  EXPECT_EQ(packURLValue("http://a/b", 1),
            "{\n    \"isHttps\": \"1\",\n    \"url\": \"http:\\/\\/a\\/b\"\n}");
  EXPECT_EQ(packUploadStatus("T1", 1),
            "{\n    \"terminalID\": \"T1\",\n    \"upLoadStatus\": \"1\"\n}");
}

TEST(bodyEncoders, loginBodyIsCompactAnd124CharactersWithGuidSettings) {
  std::string body =
      packLoginBody("6f1c2a3e-8b4d-4e5f-9a0b-1c2d3e4f5a6b", "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9");
  EXPECT_EQ(body,
            "{\"appName\":\"ZUVOvuzad-IVAVOV\",\"appID\":\"6f1c2a3e-8b4d-4e5f-9a0b-1c2d3e4f5a6b\","
            "\"token\":\"0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9\"}");
  // Two GUIDs of 36 characters, 16 for the appName value and 36 for braces, keys, quotes, colons
  // and commas: 72 + 16 + 36 = 124.
  EXPECT_EQ(body.size(), 124u);
}

// The decoder reads appName, isHttps, url in that order, wherever they stand in the text, and
// fills each output as it goes. A numeric isHttps therefore leaves appName as "a" but isHttps and
// url untouched. Text that does not parse, such as one holding a comment, changes no output at
// all.
TEST(setUrlDecoder, followsTheConversionAndMissingMemberRules) {
  // The last three members are the outputs expected after the call; "keep" and -7 mean the decoder
  // left that output alone. Numbers in strings convert from their leading part: " 1" and "1x" give
  // 1, "abc" gives 0 and is not an error.
  struct row {
    const char* body;
    bool result;
    const char* appName;
    int32_t isHttps;
    const char* url;
  } rows[] = {
      {R"({"appName":"a","isHttps":"1","url":"u"})", true, "a", 1, "u"},
      {R"({"url":"u","extra":3,"isHttps":"0","appName":"a"})", true, "a", 0, "u"},
      {"\xEF\xBB\xBF{\"appName\":\"a\",\"isHttps\":\"1\",\"url\":\"u\"}", true, "a", 1, "u"},
      {R"({"appName":"a","isHttps":"abc","url":"u"})", true, "a", 0, "u"},
      {R"({"appName":"a","isHttps":" 1","url":"u"})", true, "a", 1, "u"},
      {R"({"appName":"a","isHttps":"1x","url":"u"})", true, "a", 1, "u"},
      {R"({"appName":"","isHttps":"1","url":""})", true, "", 1, ""},
      {R"({"appName":"a","isHttps":1,"url":"u"})", false, "a", -7, "keep"},
      {R"({"appName":"a","isHttps":"1"})", false, "a", 1, "keep"},
      {R"({"appName":null,"isHttps":"1","url":"u"})", false, "keep", -7, "keep"},
      {R"(["appName"])", false, "keep", -7, "keep"},
      {R"("text")", false, "keep", -7, "keep"},
      {"", false, "keep", -7, "keep"},
      {R"({"appName":"a", /* c */ "isHttps":"1","url":"u"})", false, "keep", -7, "keep"},
  };
  for (const row& r : rows) {
    // Set afresh for each row, so a value written for one body cannot pass for the result of the
    // next.
    std::string appName = "keep", url = "keep";
    int32_t isHttps = -7;
    EXPECT_EQ(parseSetURLReq(r.body, appName, isHttps, url), r.result) << r.body;
    EXPECT_EQ(appName, r.appName) << r.body;
    EXPECT_EQ(isHttps, r.isHttps) << r.body;
    EXPECT_EQ(url, r.url) << r.body;
  }
}

TEST(otherDecoders, readTheirMembersAndStopAtTheFirstMissingOne) {
  std::string url, terminal;
  int32_t days = 0;
  EXPECT_TRUE(parseuploadLogFile(R"({"terminalID":"T","days":"3","url":"http://u/"})", url, days,
                                 terminal));
  EXPECT_EQ(url, "http://u/");
  EXPECT_EQ(days, 3);
  EXPECT_EQ(terminal, "T");
  // The url is read first and overwritten with "x". Then days is a number where a string is
  // needed, so decoding stops and days keeps the 3 from the call before.
  EXPECT_FALSE(parseuploadLogFile(R"({"url":"x","days":2})", url, days, terminal));
  EXPECT_EQ(url, "x");
  EXPECT_EQ(days, 3);

  int64_t sessionID = 0;
  std::string ticket;
  int32_t timeout = 0, notifyPort = 0;
  // The session number is 2^33 + 1, which a 32-bit conversion would cut down to 1.
  EXPECT_TRUE(parseLoginResp(
      R"({"sessionID":"8589934593","ticket":"tk","timeout":"30","notifyPort":"9091"})", sessionID,
      ticket, timeout, notifyPort));
  EXPECT_EQ(sessionID, 8589934593LL);
  EXPECT_EQ(ticket, "tk");
  EXPECT_EQ(timeout, 30);
  EXPECT_EQ(notifyPort, 9091);

  std::string devID, devNumber = "old", devLable, provider;
  // devNumber is present in the text but stays "old": devID is read before it, and its absence
  // ends the decoding.
  EXPECT_FALSE(
      parseDevNotify(R"({"devNumber":"K1","devLable":"L"})", devID, devNumber, devLable, provider));
  EXPECT_EQ(devNumber, "old");
  EXPECT_TRUE(parseDevNotify(R"({"devID":"1","devNumber":"K1","devLable":"L","providerName":"P"})",
                             devID, devNumber, devLable, provider));
  EXPECT_EQ(devNumber, "K1");
  EXPECT_EQ(provider, "P");
}

TEST(jsonDocument, largeObjectsKeepOrderFindMembersAndReplaceInPlace) {
  std::string text = "{";
  // Keys run from k99 down to k0, so insertion order differs from sorted order and a document that
  // sorted its members would fail here.
  for (int i = 0; i < 100; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(99 - i) + "\":\"v\"";
  jsonDocument document;
  ASSERT_TRUE(parseJsonText(text + "}", false, document));
  EXPECT_EQ(document.begin().key(), "k99");
  EXPECT_EQ(document.find("k7")->get<std::string>(), "v");
  // Between them these three calls replace, append and erase: 100 members plus one new minus one
  // erased leaves 100.
  document["k50"] = "replaced";
  document["new"] = "appended";
  document.erase("k99");
  EXPECT_EQ(document.size(), 100u);
  EXPECT_EQ(document.begin().key(), "k98");
  EXPECT_EQ(document["k50"], "replaced");
  EXPECT_EQ(std::prev(document.end()).key(), "new");
  EXPECT_EQ(document.count("k99"), 0u);
  EXPECT_EQ(document.count("k0"), 1u);
  size_t position = 0;
  for (auto member = document.begin(); member.key() != "k50"; ++member) ++position;
  // With k99 erased, k98 stands at position 0, so k50 is at 98 - 50 = 48.
  EXPECT_EQ(position, 48u) << "a replaced member keeps its place";
}
