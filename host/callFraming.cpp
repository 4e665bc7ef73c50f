/*
 * Takes one whole Thrift call off the connection into a memory buffer, runs the inner processor on
 * that copy, and sends the reply collected in a second buffer. process copies the message header
 * itself and leaves the argument struct to copyValue, which walks it by wire type alone and needs
 * no service definition. An exception while reading leaves process before the inner processor is
 * called, with nothing written to the client.
 */
#include "callFraming.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>

namespace vorn {
namespace host {

using namespace apache::thrift::protocol;
using apache::thrift::transport::TMemoryBuffer;

namespace {

// Deeper values are refused; the services' messages nest three levels.
constexpr int kMaxDepth = 64;

}  // namespace

void copyValue(TProtocol& from, TProtocol& to, TType type, int depth) {
  // The argument struct is depth 0, its fields are 1, and the elements of a list in a field are 2.
  // A value at depth 64 is still copied; one at 65 throws. Each level is a recursive call, so this
  // also bounds the stack that a message can use.
  if (depth > kMaxDepth) throw TProtocolException(TProtocolException::DEPTH_LIMIT);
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
    // Text and binary share this wire type, so the bytes are passed on as they are, with no
    // assumption about encoding.
    case T_STRING: {
      std::string value;
      from.readBinary(value);
      to.writeBinary(value);
      break;
    }
    case T_STRUCT: {
      std::string name;
      from.readStructBegin(name);
      to.writeStructBegin(name.c_str());
      for (;;) {
        TType fieldType;
        int16_t id;
        from.readFieldBegin(name, fieldType, id);
        // The stop marker ends the struct and has no value to copy. This break leaves the loop,
        // not the switch, and writeFieldStop then puts the marker into the copy.
        if (fieldType == T_STOP) break;
        to.writeFieldBegin(name.c_str(), fieldType, id);
        copyValue(from, to, fieldType, depth + 1);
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
      // The header gives both types and the number of pairs, so a size of 2 means four copyValue
      // calls: key, value, key, value.
      from.readMapBegin(keyType, valueType, size);
      to.writeMapBegin(keyType, valueType, size);
      for (uint32_t i = 0; i < size; ++i) {
        copyValue(from, to, keyType, depth + 1);
        copyValue(from, to, valueType, depth + 1);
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
      for (uint32_t i = 0; i < size; ++i) copyValue(from, to, elementType, depth + 1);
      if (type == T_SET) {
        from.readSetEnd();
        to.writeSetEnd();
      } else {
        from.readListEnd();
        to.writeListEnd();
      }
      break;
    }
    // The length of a value of unknown type can't be told, so the rest of the message could not be
    // located; the call is given up.
    default:
      throw TProtocolException(TProtocolException::INVALID_DATA);
  }
}

framedDispatcher::framedDispatcher(std::shared_ptr<apache::thrift::TProcessor> inner)
    : mInner(std::move(inner)) {}

bool framedDispatcher::process(std::shared_ptr<TProtocol> in, std::shared_ptr<TProtocol> out,
                               void* connectionContext) {
  std::string name;
  TMessageType type;
  int32_t sequence;
  in->readMessageBegin(name, type, sequence);
  auto call = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol callWriter(call);
  callWriter.writeMessageBegin(name, type, sequence);
  copyValue(*in, callWriter, T_STRUCT);
  callWriter.writeMessageEnd();
  in->readMessageEnd();
  in->getTransport()->readEnd();

  auto reply = std::make_shared<TMemoryBuffer>();
  // The inner processor reads and writes memory only; the connection's own protocols are not
  // handed to it.
  bool keepOpen = mInner->process(std::make_shared<TBinaryProtocol>(call),
                                  std::make_shared<TBinaryProtocol>(reply), connectionContext);
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  // Lends a pointer into reply's own storage, so reply must live until the write below is done.
  reply->getBuffer(&bytes, &length);
  // A one-way call produces no reply, and then nothing is written or flushed.
  if (length > 0) {
    out->getTransport()->write(bytes, length);
    out->getTransport()->writeEnd();
    out->getTransport()->flush();
  }
  return keepOpen;
}

}  // namespace host
}  // namespace vorn
