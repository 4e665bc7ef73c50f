#include "callFraming.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include <algorithm>

#include "guardedConnection.h"
#include "hostLogger.h"

namespace vorn {
namespace host {

using namespace apache::thrift::protocol;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TTransportException;

namespace {

// Deeper values are refused; the services' messages nest three levels.
constexpr int kMaxDepth = 64;
// Strings are read this much at a time, each piece charged before it is read.
constexpr uint32_t kReadPiece = 16 * 1024;
constexpr uint32_t kVersionMask = 0xffff0000;
constexpr uint32_t kVersion1 = 0x80010000;

int32_t checkedLength(int32_t length) {
  // The length comes from the sender: a negative one would become a huge unsigned size in
  // readPieces. Zero passes and reads nothing.
  if (length < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
  if (length > kMaxMessageField) throw TProtocolException(TProtocolException::SIZE_LIMIT);
  return length;
}

// Reads length bytes piece by piece, handing each piece on once it arrived.
template <typename consumer>
void readPieces(TProtocol& from, int32_t length, callCharge& charge, consumer&& take) {
  // A string of 40000 bytes comes in pieces of 16384, 16384 and 7232, so a sender that only
  // announces a large length has at most one piece charged beyond what it sent.
  uint8_t piece[kReadPiece];
  for (uint32_t left = static_cast<uint32_t>(length); left > 0;) {
    uint32_t size = std::min(left, kReadPiece);
    charge.reserve(size);
    from.getTransport()->readAll(piece, size);
    take(piece, size);
    left -= size;
  }
}

// The binary protocol's string: a length, then the bytes.
void copyString(TProtocol& from, TProtocol& to, callCharge& charge) {
  int32_t length;
  from.readI32(length);
  to.writeI32(checkedLength(length));
  readPieces(from, length, charge,
             [&](const uint8_t* bytes, uint32_t size) { to.getTransport()->write(bytes, size); });
}

std::string readText(TProtocol& from, int32_t length, callCharge& charge) {
  std::string text;
  readPieces(from, checkedLength(length), charge, [&](const uint8_t* bytes, uint32_t size) {
    text.append(reinterpret_cast<const char*>(bytes), size);
  });
  return text;
}

// The message header of the strict binary protocol (what Thrift's binary
// clients write). Anything else, the older unversioned form included, is
// refused at once: read as a name's length, a framed transport's frame size
// would hold the connection until the call time limit.
void readMessageHeader(TProtocol& from, callCharge& charge, std::string& name, TMessageType& type,
                       int32_t& sequence) {
  int32_t first;
  from.readI32(first);
  // The first word 0x80010001 is negative, has the version 0x80010000 in its upper half and
  // message type 1 in its low byte. A frame size such as 80 is not negative and fails the first
  // test.
  if (first >= 0 || (static_cast<uint32_t>(first) & kVersionMask) != kVersion1) {
    throw TProtocolException(
        TProtocolException::BAD_VERSION,
        "not the strict binary protocol (framed, compact or JSON clients are refused)");
  }
  type = static_cast<TMessageType>(static_cast<uint32_t>(first) & 0xff);
  int32_t length;
  from.readI32(length);
  name = readText(from, length, charge);
  from.readI32(sequence);
}

// The connection itself, when it is one of the server's (a socket or a pipe).
guardedConnection* connectionOf(TProtocol& protocol) {
  auto* buffered = dynamic_cast<TBufferedTransport*>(protocol.getTransport().get());
  if (buffered == nullptr) return nullptr;
  return dynamic_cast<guardedConnection*>(buffered->getUnderlyingTransport().get());
}

}  // namespace

callCharge::~callCharge() {
  // Runs on every way out of process, exceptions included.
  if (mRegistry != nullptr) mRegistry->releaseCallBytes(mCharged);
}

void callCharge::reserve(uint32_t more) {
  if (mRegistry == nullptr) return;
  // What the copy already holds plus what is about to come. With 100 bytes copied, a piece of
  // 16384 wants 16484; if 16400 are charged already, only the missing 84 are asked for.
  size_t wanted = static_cast<size_t>(mCall.available_read()) + more;
  if (wanted <= mCharged) return;
  // Zero means no limit of this kind; the registry's limit on call memory still applies below.
  if (mUntrustedLimit != 0 && wanted > mUntrustedLimit) {
    mRegistry->line("closing a connection without a session: a call over " +
                    std::to_string(mUntrustedLimit / 1024) + " KiB");
    throw TTransportException(TTransportException::END_OF_FILE,
                              "call size limit without a session");
  }
  if (!mRegistry->chargeCallBytes(wanted - mCharged)) {
    mRegistry->line("closing a connection: calls still arriving would hold more than " +
                    std::to_string(mRegistry->limits().callMemoryBytes / (1024 * 1024)) + " MiB");
    throw TTransportException(TTransportException::END_OF_FILE, "call memory limit");
  }
  // Raised only after the registry agreed, so the destructor does not give back an amount that was
  // refused.
  mCharged = wanted;
}

// Copies one value of the type the wire names, calling itself for the members of structs and
// containers; the depth limit bounds the stack this takes. It knows nothing of the services'
// definitions, so fields unknown to them are carried over too and left to the inner processor.
void copyValue(TProtocol& from, TProtocol& to, TType type, callCharge& charge, int depth) {
  if (depth > kMaxDepth) throw TProtocolException(TProtocolException::DEPTH_LIMIT);
  // Scalars and headers are small; what they add is charged as they come.
  charge.reserve(16);
  switch (type) {
    case T_BOOL: {
      bool value;
      from.readBool(value);
      to.writeBool(value);
      break;
    }
    case T_BYTE: {
      int8_t value;
      from.readByte(value);
      to.writeByte(value);
      break;
    }
    case T_I16: {
      int16_t value;
      from.readI16(value);
      to.writeI16(value);
      break;
    }
    case T_I32: {
      int32_t value;
      from.readI32(value);
      to.writeI32(value);
      break;
    }
    case T_I64: {
      int64_t value;
      from.readI64(value);
      to.writeI64(value);
      break;
    }
    case T_DOUBLE: {
      double value;
      from.readDouble(value);
      to.writeDouble(value);
      break;
    }
    case T_STRING:
      copyString(from, to, charge);
      break;
    case T_STRUCT: {
      std::string name;
      from.readStructBegin(name);
      to.writeStructBegin(name.c_str());
      for (;;) {
        TType fieldType;
        int16_t id;
        from.readFieldBegin(name, fieldType, id);
        if (fieldType == T_STOP) break;
        to.writeFieldBegin(name.c_str(), fieldType, id);
        copyValue(from, to, fieldType, charge, depth + 1);
        from.readFieldEnd();
        to.writeFieldEnd();
      }
      to.writeFieldStop();
      from.readStructEnd();
      to.writeStructEnd();
      break;
    }
    case T_MAP: {
      TType keyType, valueType;
      uint32_t size;
      from.readMapBegin(keyType, valueType, size);
      to.writeMapBegin(keyType, valueType, size);
      // size is only the sender's claim: no memory is set aside for it here, and each key and
      // value is charged as it comes.
      for (uint32_t i = 0; i < size; ++i) {
        copyValue(from, to, keyType, charge, depth + 1);
        copyValue(from, to, valueType, charge, depth + 1);
      }
      from.readMapEnd();
      to.writeMapEnd();
      break;
    }
    case T_SET:
    case T_LIST: {
      TType elementType;
      uint32_t size;
      if (type == T_SET) {
        from.readSetBegin(elementType, size);
        to.writeSetBegin(elementType, size);
      } else {
        from.readListBegin(elementType, size);
        to.writeListBegin(elementType, size);
      }
      for (uint32_t i = 0; i < size; ++i) copyValue(from, to, elementType, charge, depth + 1);
      if (type == T_SET) {
        from.readSetEnd();
        to.writeSetEnd();
      } else {
        from.readListEnd();
        to.writeListEnd();
      }
      break;
    }
    default:
      // The length of an unlisted type is not known, so whatever follows it could not be read in
      // step.
      throw TProtocolException(TProtocolException::INVALID_DATA);
  }
}

framedDispatcher::framedDispatcher(std::shared_ptr<apache::thrift::TProcessor> inner,
                                   std::shared_ptr<connectionRegistry> registry)
    : mInner(std::move(inner)), mRegistry(std::move(registry)) {}

bool framedDispatcher::process(std::shared_ptr<TProtocol> in, std::shared_ptr<TProtocol> out,
                               void* connectionContext) {
  auto call = std::make_shared<TMemoryBuffer>();
  guardedConnection* socket = mRegistry ? connectionOf(*in) : nullptr;
  bool trusted = socket == nullptr || mRegistry->trusted(socket->connectionKey());
  // Charged until the call has been answered; small until the connection has a session.
  callCharge charge(mRegistry.get(), *call, trusted ? 0 : mRegistry->limits().untrustedCallBytes);
  std::string name;
  TMessageType type;
  int32_t sequence;
  readMessageHeader(*in, charge, name, type, sequence);
  TBinaryProtocol callWriter(call);
  callWriter.writeMessageBegin(name, type, sequence);
  copyValue(*in, callWriter, T_STRUCT, charge);
  callWriter.writeMessageEnd();
  in->readMessageEnd();
  in->getTransport()->readEnd();

  auto reply = std::make_shared<TMemoryBuffer>();
  // The services mark the connection when the call shows a live session.
  if (socket != nullptr) mRegistry->serving(socket->connectionKey());
  // What the processor wrote, sent on; false when it wrote nothing.
  auto sendReply = [&reply, &out] {
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    reply->getBuffer(&bytes, &length);
    if (length == 0) return false;
    out->getTransport()->write(bytes, length);
    out->getTransport()->writeEnd();
    out->getTransport()->flush();
    return true;
  };
  bool keepOpen;
  try {
    // The call's lines reach the daily file in one write, before its answer.
    hostLogger::callLines lines;
    keepOpen = mInner->process(std::make_shared<TBinaryProtocol>(call),
                               std::make_shared<TBinaryProtocol>(reply), connectionContext);
  } catch (const apache::thrift::TException&) {
    if (socket != nullptr) mRegistry->served();
    // The multiplexed processor answers a service it does not serve with an
    // exception for the client, then throws: the client gets that answer
    // (it names the service) before the connection ends.
    if (!sendReply()) throw;
    return false;
  } catch (...) {
    if (socket != nullptr) mRegistry->served();
    throw;
  }
  if (socket != nullptr) mRegistry->served();
  sendReply();
  if (socket != nullptr) socket->callDone();
  return keepOpen;
}

}  // namespace host
}  // namespace vorn
