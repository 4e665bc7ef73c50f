// The plug-in's service processor and handler, driven through memory
// transports; the handler reaches a host that routes to the loaded plug-in.
#include <gtest/gtest.h>

#include <thrift/TApplicationException.h>
#include <thrift/processor/TMultiplexedProcessor.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TMultiplexedProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "inProcessHost.h"
#include "resultCodes.h"
#include "rpc/ssoCustomizationServiceHandler.h"
#include "ssoCustomization.h"
#include "tempDataRoot.h"

using namespace com::tavi::cbb::pkimid;
using namespace vorn::testSupport;
using apache::thrift::TApplicationException;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TMultiplexedProtocol;
using apache::thrift::transport::TMemoryBuffer;

namespace {

// Client and processor share one thread and two memory buffers: requests go into callBuffer,
// answers into replyBuffer. Nothing runs in the background, so each test has to write a call, run
// process() and then read the reply, in that order.
class processorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plug-in is created first and the context is then pointed at this fixture's host, so what
    // the handler routes shows up in host.routedPlugins() and host.routedRequests().
    host.createPlugin();
    vorn::ssoCustomization::gPluginContext = &host;
    processor = createServiceProcessor();
  }

  // One call through the processor with the generated client.
  msgResponse call(bool setUrlMethod, int32_t msgType, const std::string& body) {
    // The generated client takes its input protocol first and its output protocol second, so it
    // reads from the reply side and writes to the call side, the mirror image of process().
    ssoCustomizationServiceClient client(replyProtocol, callProtocol);
    sessionTicket ticket;
    ticket.sessionID = 9;
    ticket.ticket = "t9";
    msgRequest request;
    request.reqid = 31;
    request.msgType = msgType;
    request.jsonBody = body;
    msgResponse response;
    if (setUrlMethod) {
      client.send_setURL(ticket, request);
      // process() handles exactly the message just sent and returns once the reply is in
      // replyBuffer. Receiving before it would find an empty buffer and throw.
      processor->process(callProtocol, replyProtocol, nullptr);
      client.recv_setURL(response);
    } else {
      client.send_uploadLogFile(ticket, request);
      processor->process(callProtocol, replyProtocol, nullptr);
      client.recv_uploadLogFile(response);
    }
    return response;
  }

  tempDataRoot root;
  inProcessHost host;
  std::shared_ptr<apache::thrift::TProcessor> processor;
  // The buffers are declared before the protocols because members are initialised in declaration
  // order and each protocol is built on its buffer.
  std::shared_ptr<TMemoryBuffer> callBuffer = std::make_shared<TMemoryBuffer>();
  std::shared_ptr<TMemoryBuffer> replyBuffer = std::make_shared<TMemoryBuffer>();
  std::shared_ptr<TBinaryProtocol> callProtocol = std::make_shared<TBinaryProtocol>(callBuffer);
  std::shared_ptr<TBinaryProtocol> replyProtocol = std::make_shared<TBinaryProtocol>(replyBuffer);
};

}  // namespace

TEST_F(processorTest, setUrlCallReachesThePluginAndAnswers) {
  // call() sends reqid 31, which must come back as respid, and msgType 16 is echoed. A successful
  // answer carries an empty body.
  msgResponse response = call(true, 16, R"({"appName":"crm","isHttps":"0","url":"http://x/"})");
  EXPECT_EQ(response.errCode, 0);
  EXPECT_EQ(response.respid, 31);
  EXPECT_EQ(response.msgType, 16);
  EXPECT_EQ(response.jsonBody, "");
  ASSERT_EQ(host.routedPlugins().size(), 1u);
  EXPECT_EQ(host.routedPlugins()[0], "ssoCustomization");
}

TEST_F(processorTest, msgTypeNotTheMethodNameChoosesTheOperation) {
  // The method is setURL but the type is 17. The body that works for type 16 is refused here, and
  // the log line shows that the upload operation was the one that ran.
  msgResponse asUpload = call(true, 17, R"({"appName":"crm","isHttps":"0","url":"http://x/"})");
  EXPECT_EQ(asUpload.errCode, vorn::kCodeBodyInvalid);
  EXPECT_EQ(host.countLines("do uploadLogFile..."), 1u);
  // The reverse case: uploadLogFile with type 16 accepts the same body and logs the setURL
  // operation. The processor and both buffers are reused, which works because the first call's
  // bytes have been consumed.
  msgResponse asSetUrl = call(false, 16, R"({"appName":"crm","isHttps":"0","url":"http://x/"})");
  EXPECT_EQ(asSetUrl.errCode, 0);
  EXPECT_EQ(host.countLines("do setURL..."), 1u);
}

TEST_F(processorTest, bodyWithAnInnerNulReachesTheHostCutThere) {
  // The explicit length of 9 keeps the inner NUL in the string: four bytes of text, the NUL and
  // "tail". Without it the constructor would stop at the NUL and the test would send just the
  // first four bytes. Those four are what the host is expected to see.
  call(true, 16, std::string("{\"a\"\0tail", 9));
  ASSERT_EQ(host.routedRequests().size(), 1u);
  EXPECT_EQ(host.routedRequests()[0].jsonBody, "{\"a\"");
  EXPECT_EQ(host.routedRequests()[0].reqid, 31);
}

TEST_F(processorTest, untouchedResponseComesBackAsZerosInANormalReply) {
  // With type 18 not even the request id is echoed: respid is 0, not 31. The receive still returns
  // without throwing, so the zeros arrived as an ordinary result and not as an exception.
  msgResponse response = call(true, 18, "{}");
  EXPECT_EQ(response.respid, 0);
  EXPECT_EQ(response.msgType, 0);
  EXPECT_EQ(response.errCode, 0);
  EXPECT_EQ(response.jsonBody, "");
}

TEST_F(processorTest, unknownMethodGetsAnExceptionReplyAndProcessorStaysUsable) {
  // The generated client has no such method, so the message is written by hand: a header with
  // sequence 77, then an argument struct that holds nothing but its stop field.
  callProtocol->writeMessageBegin("getStatus", apache::thrift::protocol::T_CALL, 77);
  callProtocol->writeStructBegin("args");
  callProtocol->writeFieldStop();
  callProtocol->writeStructEnd();
  callProtocol->writeMessageEnd();
  EXPECT_TRUE(processor->process(callProtocol, replyProtocol, nullptr));

  std::string name;
  TMessageType type;
  int32_t sequence;
  // The exception reply repeats the name and sequence number of the call, which is how a client
  // matches it to its request.
  replyProtocol->readMessageBegin(name, type, sequence);
  EXPECT_EQ(name, "getStatus");
  EXPECT_EQ(type, apache::thrift::protocol::T_EXCEPTION);
  EXPECT_EQ(sequence, 77);
  TApplicationException error;
  error.read(replyProtocol.get());
  replyProtocol->readMessageEnd();
  EXPECT_EQ(error.getType(), TApplicationException::UNKNOWN_METHOD);
  EXPECT_STREQ(error.what(), "Invalid method name: 'getStatus'");

  // A following call on the same buffers proves that the unknown call's arguments were read to
  // their end. Bytes left over would be taken for the start of this message.
  EXPECT_EQ(call(true, 16, "{}").errCode, vorn::kCodeBodyInvalid);
}

TEST_F(processorTest, messageOfAnotherTypeGetsNoReply) {
  // The method name is a known one, so the message type alone decides the outcome: process()
  // returns false, writes nothing and the host is not reached.
  callProtocol->writeMessageBegin("setURL", apache::thrift::protocol::T_REPLY, 5);
  callProtocol->writeStructBegin("args");
  callProtocol->writeFieldStop();
  callProtocol->writeStructEnd();
  callProtocol->writeMessageEnd();
  EXPECT_FALSE(processor->process(callProtocol, replyProtocol, nullptr));
  EXPECT_EQ(replyBuffer->available_read(), 0u);
  EXPECT_TRUE(host.routedPlugins().empty());
}

TEST(serviceRegistration, registersUnderTheServiceNameAndFollowsTheLastPlugin) {
  tempDataRoot root;
  inProcessHost first;
  inProcessHost second;
  // The first host's plug-in registers the service, yet the second was constructed later, so the
  // call below is expected at the second host.
  vorn::iPlugin* plugin = first.createPlugin();
  second.createPlugin();  // the last construction takes the process-wide context
  apache::thrift::TMultiplexedProcessor mux;
  EXPECT_TRUE(plugin->registerService(&mux));

  auto callBuffer = std::make_shared<TMemoryBuffer>();
  auto replyBuffer = std::make_shared<TMemoryBuffer>();
  auto callProtocol = std::make_shared<TBinaryProtocol>(callBuffer);
  auto replyProtocol = std::make_shared<TBinaryProtocol>(replyBuffer);
  // Only the outgoing side is multiplexed: it puts the service name before the method name, and
  // mux uses that to find the registered processor. Replies carry no prefix, so they are read
  // through the plain protocol.
  ssoCustomizationServiceClient client(
      replyProtocol, std::make_shared<TMultiplexedProtocol>(callProtocol, "ssoCustomization"));
  msgRequest request;
  request.msgType = 16;
  request.jsonBody = "{}";
  client.send_setURL(sessionTicket(), request);
  mux.process(callProtocol, replyProtocol, nullptr);
  msgResponse response;
  client.recv_setURL(response);
  EXPECT_EQ(response.errCode, vorn::kCodeBodyInvalid);
  EXPECT_TRUE(first.routedPlugins().empty());
  EXPECT_EQ(second.routedPlugins().size(), 1u);
}
