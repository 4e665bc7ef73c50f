/*
 * Feeds a table of texts to splitAddressPort, which returns whether it accepted the text and hands
 * address and port back by reference. The caller picks the lowest port allowed, so the same text
 * can pass with 0 and fail with 1.
 */
#include <gtest/gtest.h>

#include "addressPort.h"

TEST(splitAddressPort, takesAddressAndPortAndRefusesEverythingElse) {
  struct row {
    const char* text;
    int lowestPort;
    bool accepted;
    const char* address;
    int port;
  } rows[] = {
      {"127.0.0.1:17380", 1, true, "127.0.0.1", 17380},
      {"[::1]:80", 1, true, "::1", 80},
      {"localhost:65535", 1, true, "localhost", 65535},
      {"127.0.0.1:0", 0, true, "127.0.0.1", 0},  // the host's "any free port"
      {"127.0.0.1:0", 1, false, "", 0},          // a client needs a real one
      {"127.0.0.1:65536", 0, false, "", 0},
      {"127.0.0.1:123456", 0, false, "", 0},
      {"127.0.0.1:+5", 0, false, "", 0},
      {"127.0.0.1: 5", 0, false, "", 0},
      {"127.0.0.1:", 0, false, "", 0},
      {":80", 0, false, "", 0},
      {"no-port", 0, false, "", 0},
  };
  for (const row& r : rows) {
    std::string address;
    int port = -1;
    EXPECT_EQ(vorn::splitAddressPort(r.text, address, port, r.lowestPort), r.accepted) << r.text;
    // A refused row checks the return value alone; its "" and 0 are fillers, not a promise about
    // the outputs.
    if (r.accepted) {
      EXPECT_EQ(address, r.address) << r.text;
      EXPECT_EQ(port, r.port) << r.text;
    }
  }
}
