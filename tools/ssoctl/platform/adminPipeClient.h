// ssoctl's end of the host's admin pipe (Windows). It connects within the
// connection time limit, asks who serves the pipe (the server's process and
// its token) and refuses, before anything is sent, a server that is not
// LocalSystem, an administrator or ssoctl's own user: a squatter that made
// the pipe while the service was down gets no token. It connects at the
// identification level, so no server can act with ssoctl's rights. Reads and
// writes keep to the answer time limit.
#pragma once

#ifdef _WIN32

#include "platform/windowsHeaders.h"

#include <cstdint>
#include <string>

#include <thrift/transport/TVirtualTransport.h>

#include "platform/ownedHandle.h"

namespace vorn {
namespace ssoctl {

class adminPipeClient : public apache::thrift::transport::TVirtualTransport<adminPipeClient> {
 public:
  // Connected and checked; throws TTransportException saying why not.
  adminPipeClient(const std::string& name, int timeoutMs);

  bool isOpen() const override { return mPipe != nullptr; }
  void open() override {}
  void close() override;
  uint32_t read(uint8_t* buf, uint32_t len);
  void write(const uint8_t* buf, uint32_t len);

  void setAnswerTimeout(int timeoutMs) { mTimeoutMs = static_cast<DWORD>(timeoutMs); }

 private:
  // Waits for the overlapped operation within the time limit; false (the
  // operation cancelled) when it did not end in time or failed, error says which.
  bool finish(OVERLAPPED& operation, DWORD& bytes, DWORD& error);

  host::ownedHandle mPipeOwner;
  HANDLE mPipe = nullptr;
  host::ownedHandle mIoDone;
  DWORD mTimeoutMs;
};

}  // namespace ssoctl
}  // namespace vorn

#endif
