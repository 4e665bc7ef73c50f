/*
 * Checks the error message table through getErrMsg and the shared tErrCodeMap instance: its size,
 * sample rows, codes it lacks, and eight threads asking at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tErrCodeMap.h"

using vorn::getErrMsg;
using vorn::tErrCodeMap;

// Adding or dropping a row means changing this number too.
TEST(errCodeTable, holdsEveryRowOnce) { EXPECT_EQ(tErrCodeMap::instance().size(), 142u); }

TEST(errCodeTable, knownCodesGiveTheirMessages) {
  struct row {
    int32_t code;
    const char* message;
  } rows[] = {
      {0x0, "successful"},
      {0x1, "session is not exist, try login again"},
      {0x5, "json body param invalid"},
      {0x6, "logined"},
      {0x7, "timeout"},
      {0x8, "login param is not authorized"},
      {0xa000001, "failed"},
      {0xa000032, "Out of maximum of container"},
      {0xb000036, "container is existed"},
      {0xd000073, "read PIN cache failure"},
      {0xf000001, "fido auth failed"},
      {0xf00000e, "fido the red devil auth failed"},
      {0x10000014, "jd union auth sign in auth failed"},
      {0x1000005a, "360 auth parse pwd login response failed"},
      {0x11000100, "parson library error"},
  };
  for (const row& r : rows) EXPECT_STREQ(getErrMsg(r.code), r.message) << std::hex << r.code;
}

// A missing code gives an empty string, not null: EXPECT_STREQ would fail on null against "".
TEST(errCodeTable, unknownCodesGiveEmptyText) {
  for (int32_t code : {0xc, 0x12, -1, 0xa000002, 0x11000030}) {
    EXPECT_STREQ(getErrMsg(code), "") << std::hex << code;
  }
}

TEST(errCodeTable, concurrentFirstUseSeesOneCompleteTable) {
  std::vector<std::thread> threads;
  // Both vectors get their full size before a thread starts, so thread i writes its own element i
  // without a lock and nothing is reallocated meanwhile.
  std::vector<const tErrCodeMap*> seen(8);
  std::vector<std::string> messages(8);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      seen[i] = &tErrCodeMap::instance();
      messages[i] = getErrMsg(0x10000000);
    });
  }
  // Joining first makes the threads' writes visible to the checks below.
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(messages[i], "ga union auth usertoken exist");
  }
}
