/*
 * Checks how the raw answers of a smart card become the identity and the JSON body reported for
 * it. The tests build answers byte by byte, ending in the two status bytes a card appends, and
 * expect a refusal when the answer is cut, refused or of another kind. An identity read that way,
 * or made from the ATR and the reader name, then goes through cardEvent and deliveredBody, whose
 * text is compared exactly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "devices/smartCard/cardIdentity.h"

using namespace vorn::host;

namespace {

// An OpenPGP application identifier answer: manufacturer FF00, serial 0000BEEF.
std::vector<uint8_t> aidAnswer() {
  // Bytes 8 and 9 hold the manufacturer, 10 to 13 the serial, and 16 and 17 the status word 9000.
  // The test below cuts and patches the answer by these positions.
  return {0xd2, 0x76, 0x00, 0x01, 0x24, 0x01, 0x03, 0x04, 0xff,
          0x00, 0x00, 0x00, 0xbe, 0xef, 0x00, 0x00, 0x90, 0x00};
}

}  // namespace

TEST(openPgpIdentity, readsTheSerialOnlyFromAWholeAnswer) {
  cardIdentity identity;
  ASSERT_TRUE(openPgpIdentity(aidAnswer(), identity));
  EXPECT_EQ(identity.keyNumber, "0000BEEF");
  EXPECT_EQ(identity.label, "OpenPGP card, manufacturer FF00");
  EXPECT_TRUE(identity.hasSerial);

  std::vector<uint8_t> whole = aidAnswer();
  // Twelve bytes end in the middle of the serial, after its first 00 00. The good status is put
  // back so that only the missing data can cause the refusal.
  std::vector<uint8_t> shortAnswer(whole.begin(), whole.begin() + 12);
  shortAnswer.insert(shortAnswer.end(), {0x90, 0x00});
  std::vector<uint8_t> refused = aidAnswer();
  // 6A82 is the ISO 7816 status for a file not found. The data before it stays whole, so the
  // status alone must refuse the answer.
  refused[16] = 0x6a;
  refused[17] = 0x82;
  std::vector<uint8_t> otherApplication = aidAnswer();
  otherApplication[0] = 0xa0;
  for (const auto& answer : {shortAnswer, refused, otherApplication, std::vector<uint8_t>{}}) {
    cardIdentity none;
    EXPECT_FALSE(openPgpIdentity(answer, none));
    EXPECT_TRUE(none.keyNumber.empty());
  }
}

TEST(pivIdentity, takesTheGuidOrElseTheFascnOfTheChuid) {
  std::vector<uint8_t> fascn(25, 0xd4), guid(16, 0);
  guid[15] = 0x2a;
  auto chuid = [](const std::vector<uint8_t>& fascnValue, const std::vector<uint8_t>& guidValue) {
    // Tag, length and value follow each other: 2 + 25 bytes of FASC-N, 2 + 16 of GUID and 7
    // closing bytes make an inner size of 52.
    std::vector<uint8_t> inner{0x30, 25};
    inner.insert(inner.end(), fascnValue.begin(), fascnValue.end());
    inner.insert(inner.end(), {0x34, 16});
    inner.insert(inner.end(), guidValue.begin(), guidValue.end());
    inner.insert(inner.end(), {0x3e, 0x81, 0x02, 0x01, 0x02, 0xfe, 0x00});
    std::vector<uint8_t> answer;
    answer.push_back(0x53);
    // 0x81 says that one length byte follows, so the parser must handle the long form even for a
    // length of 52.
    answer.push_back(0x81);
    answer.push_back(static_cast<uint8_t>(inner.size()));
    for (uint8_t byte : inner) answer.push_back(byte);
    answer.push_back(0x90);
    answer.push_back(0x00);
    return answer;
  };
  cardIdentity identity;
  ASSERT_TRUE(pivIdentity(chuid(fascn, guid), identity));
  EXPECT_EQ(identity.keyNumber, "0000000000000000000000000000002A");
  // An all-zero GUID identifies no card, so the key falls back to the 25 FASC-N bytes, written as
  // 50 hex digits.
  ASSERT_TRUE(pivIdentity(chuid(fascn, std::vector<uint8_t>(16, 0)), identity));
  EXPECT_EQ(identity.keyNumber, hexText(fascn.data(), fascn.size()));
  cardIdentity none;
  EXPECT_FALSE(pivIdentity(chuid(std::vector<uint8_t>(25, 0), std::vector<uint8_t>(16, 0)), none));
  std::vector<uint8_t> truncated = chuid(fascn, guid);
  // Keeps the first 20 bytes and the status word. The outer length still claims 52 bytes while
  // only 17 follow it.
  truncated.erase(truncated.begin() + 20, truncated.end() - 2);
  EXPECT_FALSE(pivIdentity(truncated, none));
  EXPECT_FALSE(pivIdentity({0x6a, 0x82}, none));
}

TEST(fallbackIdentity, namesTheAtrAndReaderWithinTheFieldLimit) {
  cardIdentity identity = fallbackIdentity({0x3b, 0x80, 0x80, 0x01, 0x01}, "Test Reader 00 00");
  EXPECT_EQ(identity.keyNumber, "ATR:3B80800101@Test Reader 00 00");
  EXPECT_FALSE(identity.hasSerial);
  // The prefix "ATR:3B@" takes 7 characters, so 407 would be needed; the key is cut to 256.
  EXPECT_EQ(fallbackIdentity({0x3b}, std::string(400, 'r')).keyNumber.size(), 256u);
}

// What the plug-in receives from a card, byte for byte as the watch has always written it.
TEST(cardEvent, theBodyDeliveredIsTheDeviceBodyAsEverWritten) {
  cardIdentity openPgp;
  ASSERT_TRUE(openPgpIdentity(aidAnswer(), openPgp));
  cardIdentity fallback = fallbackIdentity({0x3b, 0x80, 0x80, 0x01, 0x01}, "Reader \xff");
  struct row {
    const char* what;
    deviceChange change;
    std::string reader;
    cardIdentity identity;
    std::string body;
  } rows[] = {
      {"an OpenPGP card arrives", deviceChange::insertion, "Test Reader 00 00", openPgp,
       R"({"devID":"Test Reader 00 00","devNumber":"0000BEEF",)"
       R"("devLable":"OpenPGP card, manufacturer FF00","providerName":"PC/SC"})"},
      {"it leaves", deviceChange::removal, "Test Reader 00 00", openPgp,
       R"({"devID":"Test Reader 00 00","devNumber":"0000BEEF",)"
       R"("devLable":"OpenPGP card, manufacturer FF00","providerName":"PC/SC"})"},
      {"a reader name that is not UTF-8", deviceChange::removal, "Reader \xff", fallback,
       "{\"devID\":\"Reader \xEF\xBF\xBD\",\"devNumber\":\"ATR:3B80800101@Reader "
       "\xEF\xBF\xBD\",\"devLable\":\"smart card without a readable serial\","
       "\"providerName\":\"PC/SC\"}"},
      {"quotes and a control byte in a reader name", deviceChange::insertion, "R\"1\"\n", openPgp,
       R"({"devID":"R\"1\"\n","devNumber":"0000BEEF",)"
       R"("devLable":"OpenPGP card, manufacturer FF00","providerName":"PC/SC"})"},
      {"a reader name over 256 bytes", deviceChange::insertion, std::string(300, 'r'), openPgp,
       "{\"devID\":\"" + std::string(256, 'r') +
           "\",\"devNumber\":\"0000BEEF\",\"devLable\":\"OpenPGP card, manufacturer "
           "FF00\",\"providerName\":\"PC/SC\"}"},
  };
  for (const row& r : rows) {
    deviceEvent event = cardEvent(r.change, r.reader, r.identity);
    EXPECT_EQ(event.change, r.change) << r.what;
    // No client sent this event, so asSent stays empty and deliveredBody has to build the text
    // from the fields.
    EXPECT_TRUE(event.asSent.empty()) << r.what;
    EXPECT_EQ(deliveredBody(event), r.body) << r.what;
    // The fields read as the body carries them.
    nlohmann::json body = nlohmann::json::parse(r.body);
    EXPECT_EQ(event.devID, body["devID"]) << r.what;
    EXPECT_EQ(event.devNumber, body["devNumber"]) << r.what;
    EXPECT_EQ(event.devLable, body["devLable"]) << r.what;
  }
}
