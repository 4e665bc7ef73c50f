// The RPC records on the wire, through a memory transport and the binary protocol.
#include <gtest/gtest.h>

#include <sstream>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TMultiplexedProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "ssoCustomizationService.h"
#include "ssoCustomization_types.h"

using namespace com::tavi::cbb::pkimid;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMultiplexedProtocol;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;

namespace {

// Writes a record field by field, so a test can send wrong types, unknown ids or repeated fields
// that the generated writers would not produce. Fields belong between begin() and end(), and the
// record under test then reads from the same protocol.
struct wire {
  // Must stay ahead of protocol, whose initialiser uses it.
  std::shared_ptr<TMemoryBuffer> buffer = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol protocol{buffer};

  void i32(int16_t id, int32_t value) {
    // The binary protocol sends the type and id but not the name, so one dummy name serves for all
    // fields.
    protocol.writeFieldBegin("f", apache::thrift::protocol::T_I32, id);
    protocol.writeI32(value);
    protocol.writeFieldEnd();
  }
  void text(int16_t id, const std::string& value) {
    protocol.writeFieldBegin("f", apache::thrift::protocol::T_STRING, id);
    protocol.writeString(value);
    protocol.writeFieldEnd();
  }
  void begin() { protocol.writeStructBegin("msgRequest"); }
  void end() {
    // The stop field is what ends the reader's loop over the fields; a struct has no length or
    // field count on the wire.
    protocol.writeFieldStop();
    protocol.writeStructEnd();
  }
};

// Bytes as lower-case hex.
std::string hexOfText(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // Bytes are taken as unsigned so that values above 0x7f give an index from 0 to 15; a negative
  // char would index outside digits. The high half comes first: '{' is 0x7b and becomes "7b".
  for (unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

// Reading the buffer as a string does not consume it, so the bytes can still be read afterwards.
std::string hexOf(TMemoryBuffer& buffer) { return hexOfText(buffer.getBufferAsString()); }

// Works for each generated record, since they share the write() signature. A fresh buffer per call
// keeps the bytes of one record apart from those of another.
template <class Record>
std::string bytesOf(const Record& record) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol protocol(buffer);
  record.write(&protocol);
  return hexOf(*buffer);
}

}  // namespace

// The bytes the host, the plug-in and ssoctl exchange, written out by hand
// from the binary protocol (type, field id, big-endian value; strings length
// first): what a host built elsewhere reads, so they never change.
TEST(records, theBytesOnTheWireStayAsTheyAre) {
  sessionTicket ticket;
  // A negative value shows the sign handling: -2 as a 64-bit integer is fffffffffffffffe.
  ticket.sessionID = -2;
  ticket.ticket = "t";
  msgRequest request;
  request.reqid = 1;
  request.msgType = 16;
  request.version = 2;
  request.extend = 3;
  request.jsonBody = "{}";
  msgResponse response;
  response.respid = 1;
  response.msgType = 2;
  response.version = 3;
  response.errCode = 0xa000001;
  response.extend = -1;
  response.jsonBody = "ok";
  // Read the first piece as type 0a (64-bit integer), id 0001, then eight value bytes. The second
  // is type 0b (string), id 0002, length 00000001 and 74 for "t". The final 00 is the stop field.
  const std::string ticketBytes =
      "0a0001fffffffffffffffe"
      "0b00020000000174"
      "00";
  // Type 08 is a 32-bit integer, so msgType 16 is 08, id 0002, value 00000010. The fourth field is
  // 64 bits wide and therefore has type 0a. The body "{}" has length 2 and bytes 7b7d.
  const std::string requestBytes =
      "08000100000001"
      "08000200000010"
      "08000300000002"
      "0a00040000000000000003"
      "0b0005000000027b7d"
      "00";
  EXPECT_EQ(bytesOf(ticket), ticketBytes);
  EXPECT_EQ(bytesOf(request), requestBytes);
  EXPECT_EQ(bytesOf(response),
            "08000100000001"
            "08000200000002"
            "08000300000003"
            "0800040a000001"
            "0a0005ffffffffffffffff"
            "0b0006000000026f6b"
            "00");

  // A setURL call as a client sends it through the multiplexed service name.
  auto buffer = std::make_shared<TMemoryBuffer>();
  // The wrapper changes the message name alone; the arguments are written by the binary protocol
  // beneath it.
  auto multiplexed = std::make_shared<TMultiplexedProtocol>(
      std::make_shared<TBinaryProtocol>(buffer), "ssoCustomization");
  ssoCustomizationServiceClient client(multiplexed);
  client.send_setURL(ticket, request);
  // 8001 marks the versioned header and 0001 a call. The name length 0x17 is 23: 16 characters of
  // service name, a colon and 6 of method name. Sequence 0 follows. The arguments form a struct of
  // their own, with ticket and request as struct fields (0c) 1 and 2, closed by the last 00.
  EXPECT_EQ(hexOf(*buffer),
            "80010001"
            "00000017" +
                hexOfText("ssoCustomization:setURL") +
                "00000000"
                "0c0001" +
                ticketBytes + "0c0002" + requestBytes + "00");
}

TEST(records, fieldOfTheWrongWireTypeIsSkippedAndItsFlagStaysFalse) {
  wire w;
  w.begin();
  // Field 1 is a 32-bit integer in the record but arrives as a string. The reader has to skip it
  // by the type on the wire, length and text included, or fields 2 and 5 would be read from the
  // wrong position.
  w.text(1, "not a number");
  w.i32(2, 16);
  w.text(5, "{}");
  w.end();
  msgRequest request;
  request.read(&w.protocol);
  EXPECT_EQ(request.reqid, 0);
  EXPECT_FALSE(request.__isset.reqid);
  EXPECT_EQ(request.msgType, 16);
  EXPECT_TRUE(request.__isset.msgType);
  EXPECT_EQ(request.jsonBody, "{}");
  EXPECT_TRUE(request.__isset.jsonBody);
}

TEST(records, unknownFieldIdsAreSkipped) {
  wire w;
  w.begin();
  // Zero, a negative id and one past the last field are all unknown to the record. The known field
  // comes after them, so its value shows that each was skipped in full.
  w.i32(0, 1);
  w.i32(-3, 2);
  w.text(9, "later");
  w.i32(1, 5);
  w.end();
  msgRequest request;
  EXPECT_NO_THROW(request.read(&w.protocol));
  EXPECT_EQ(request.reqid, 5);
  EXPECT_FALSE(request.__isset.msgType);
}

TEST(records, stopOnlyMessageReadsWithDefaults) {
  wire w;
  w.begin();
  w.end();
  // An empty struct is valid: absent fields are no error, they keep their defaults and leave their
  // flags false.
  msgResponse response;
  response.read(&w.protocol);
  EXPECT_EQ(response.respid, 0);
  EXPECT_EQ(response.errCode, 0);
  EXPECT_EQ(response.jsonBody, "");
  EXPECT_FALSE(response.__isset.respid);
  EXPECT_FALSE(response.__isset.jsonBody);
}

TEST(records, fieldSentTwiceKeepsTheSecondValue) {
  wire w;
  w.begin();
  // The reader stores each occurrence as it comes and does not reject the repeat, so 3 is
  // overwritten by 4.
  w.i32(1, 3);
  w.i32(1, 4);
  w.end();
  msgRequest request;
  request.read(&w.protocol);
  EXPECT_EQ(request.reqid, 4);
}

TEST(records, defaultResponseWritesAllSixFieldsInIdOrder) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol protocol(buffer);
  // No field was set, yet all are written: the writer does not consult the __isset flags.
  msgResponse().write(&protocol);

  std::string name;
  TType type;
  int16_t id;
  protocol.readStructBegin(name);
  // Indexed by id minus one, so id 5 is the 64-bit field and id 6 the string.
  const TType expected[] = {apache::thrift::protocol::T_I32, apache::thrift::protocol::T_I32,
                            apache::thrift::protocol::T_I32, apache::thrift::protocol::T_I32,
                            apache::thrift::protocol::T_I64, apache::thrift::protocol::T_STRING};
  for (int16_t want = 1; want <= 6; ++want) {
    protocol.readFieldBegin(name, type, id);
    EXPECT_EQ(id, want);
    EXPECT_EQ(type, expected[want - 1]);
    // Skipping the value moves the protocol to the next field header; without it the next
    // readFieldBegin would decode value bytes.
    protocol.skip(type);
    protocol.readFieldEnd();
  }
  // A stop directly after the sixth field rules out a seventh.
  protocol.readFieldBegin(name, type, id);
  EXPECT_EQ(type, apache::thrift::protocol::T_STOP);
}

TEST(records, setterWritesTheValueThoughItsFlagStaysFalse) {
  msgResponse response;
  // The setter assigns the value and leaves the flag alone. The flag turns true in the record that
  // reads the field, so it tells what was received, not what was assigned.
  response.__set_jsonBody("{\"a\": \"b\"}");
  EXPECT_FALSE(response.__isset.jsonBody);
  auto buffer = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol protocol(buffer);
  response.write(&protocol);
  msgResponse back;
  back.read(&protocol);
  EXPECT_EQ(back.jsonBody, "{\"a\": \"b\"}");
  EXPECT_TRUE(back.__isset.jsonBody);
}

TEST(records, textFormsAndEnumNames) {
  std::ostringstream text;
  text << msgRequest();
  EXPECT_EQ(text.str(), "msgRequest(reqid=0, msgType=0, version=0, extend=0, jsonBody=)");
  sessionTicket ticket;
  // The stream accumulates, so it is emptied before each record to compare one text at a time.
  text.str("");
  text << ticket;
  EXPECT_EQ(text.str(), "sessionTicket(sessionID=0, ticket=)");
  ticket.sessionID = -1;
  ticket.ticket = "a b";
  text.str("");
  text << ticket;
  EXPECT_EQ(text.str(), "sessionTicket(sessionID=-1, ticket=a b)");
  msgResponse response;
  // The error code is printed in decimal: 0xa000001 is 167772161.
  response.errCode = 0xa000001;
  text.str("");
  text << response;
  EXPECT_EQ(text.str(),
            "msgResponse(respid=0, msgType=0, version=0, errCode=167772161, extend=0, jsonBody=)");

  text.str("");
  // An enum value with a name prints as that name; 16 has none in enMsgType and prints as the
  // number.
  text << static_cast<enMsgType::type>(0x0FFF0002) << " " << static_cast<enMsgType::type>(16) << " "
       << enMsgType::enMsg_NotifyerDevin << " " << devType::devtype_pkcs11 << " "
       << secRight::ANYONE_SECRIGHT << " " << pinType::PIN_USER;
  EXPECT_EQ(text.str(),
            "enMsg_NotifyerDevOut 16 enMsg_NotifyerDevin devtype_pkcs11 "
            "ANYONE_SECRIGHT PIN_USER");
}

TEST(records, swapExchangesFieldsAndFlags) {
  msgRequest a, b;
  a.reqid = 1;
  a.__isset.reqid = true;
  b.jsonBody = "x";
  b.__isset.jsonBody = true;
  // The flags have to move with the values, or a would claim a reqid it no longer holds. Each side
  // sets a different field so that a one-way copy would fail the test.
  swap(a, b);
  EXPECT_EQ(a.jsonBody, "x");
  EXPECT_TRUE(a.__isset.jsonBody);
  EXPECT_FALSE(a.__isset.reqid);
  EXPECT_EQ(b.reqid, 1);
  EXPECT_TRUE(b.__isset.reqid);
  EXPECT_FALSE(b.__isset.jsonBody);
}

TEST(records, copyKeepsFlags) {
  msgResponse a;
  a.errCode = 5;
  a.__isset.errCode = true;
  // The flag is set by hand because plain assignment to a field does not touch it.
  msgResponse b(a);
  EXPECT_EQ(b.errCode, 5);
  EXPECT_TRUE(b.__isset.errCode);
}
