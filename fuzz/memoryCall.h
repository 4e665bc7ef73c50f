// Feeds a fuzz input to a processor as the bytes of one connection.
#pragma once

#include <thrift/TProcessor.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstddef>
#include <cstdint>

inline void processConnection(apache::thrift::TProcessor& processor, const uint8_t* data,
                              size_t size) {
  using apache::thrift::protocol::TBinaryProtocol;
  using apache::thrift::transport::TMemoryBuffer;
  auto input =
      std::make_shared<TMemoryBuffer>(const_cast<uint8_t*>(data), static_cast<uint32_t>(size));
  auto output = std::make_shared<TMemoryBuffer>();
  // The host's limits: a string or container announced larger ends the connection.
  auto inProtocol = std::make_shared<TBinaryProtocol>(input, 1 << 20, 1 << 20, false, true);
  auto outProtocol = std::make_shared<TBinaryProtocol>(output);
  try {
    while (input->available_read() > 0 && processor.process(inProtocol, outProtocol, nullptr)) {
    }
  } catch (const apache::thrift::TException&) {
    // A malformed message ends the connection; that is the expected outcome.
  }
}
