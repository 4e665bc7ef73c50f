// The host's admin channel on Windows: a named pipe, the counterpart of the
// Unix-domain admin socket. Its first instance is created first-instance-only
// (a name that exists already, a squatter's or another host's, is refused,
// never joined), every instance carries a protected DACL granting LocalSystem,
// the Administrators and the host's own user full access and nobody else
// anything (so nobody else can connect or add an instance of their own), and
// remote clients are rejected. Each client's identity is read from its
// process's token and anybody else is closed with a line, before a byte of it
// is read. Connections share the registry of the TCP ones: the same cap, the
// same idle and call limits, and every wait ends at once when the server
// stops. Thrift's own pipe server sets neither the flag nor a DACL and keeps
// to no limits, so this is ours.
#pragma once

#ifdef _WIN32

#include "platform/windowsHeaders.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <thrift/transport/TServerTransport.h>
#include <thrift/transport/TVirtualTransport.h>

#include "rpc/connectionRegistry.h"
#include "rpc/guardedConnection.h"
#include "outcome.h"
#include "platform/ownedHandle.h"

namespace vorn {
namespace host {

// The pipe's security: a protected DACL of LocalSystem, the Administrators
// and this process's user (when it is not LocalSystem), built from SIDs with
// the security API.
class adminPipeSecurity {
 public:
  outcome build();
  SECURITY_ATTRIBUTES* attributes() { return &mAttributes; }

 private:
  std::vector<std::vector<BYTE>> mSids;
  std::vector<BYTE> mAcl;
  SECURITY_DESCRIPTOR mDescriptor{};
  SECURITY_ATTRIBUTES mAttributes{};
};

// One connected client of the pipe: overlapped reads and writes, each wait
// ending at its deadline or at once when the registry stops or closes it.
class guardedPipe : public apache::thrift::transport::TVirtualTransport<guardedPipe>,
                    public guardedConnection {
 public:
  guardedPipe(HANDLE pipe, std::string name, unsigned long clientPid,
              std::shared_ptr<connectionRegistry> registry);
  ~guardedPipe() override;

  bool isOpen() const override { return mPipe != nullptr; }
  void open() override {}
  void close() override;
  uint32_t read(uint8_t* buf, uint32_t len);
  void write(const uint8_t* buf, uint32_t len);
  const std::string getOrigin() const override { return mPeer; }

  THRIFT_SOCKET connectionKey() const override { return mKey; }
  void callDone() override { mDeadline.callDone(); }

 private:
  enum class ending { done, failed, timedOut, interrupted };
  // Waits for the overlapped operation up to timeoutMs; anything but done
  // cancels it first, so its buffer is the caller's again.
  ending finish(OVERLAPPED& operation, DWORD& bytes, DWORD timeoutMs, DWORD& error);

  std::shared_ptr<connectionRegistry> mRegistry;
  ownedHandle mPipeOwner;
  HANDLE mPipe;
  THRIFT_SOCKET mKey;
  std::string mPeer;
  ownedHandle mIoDone;     // the overlapped operations' event
  ownedHandle mInterrupt;  // set by the registry: stop, or closed to make room
  connectionDeadline mDeadline;
};

class guardedPipeServer : public apache::thrift::transport::TServerTransport {
 public:
  // name: \\.\pipe\NAME.
  guardedPipeServer(std::string name, std::shared_ptr<connectionRegistry> registry);
  ~guardedPipeServer() override;

  // Creates the first instance; throws TTransportException (NOT_OPEN) with
  // the reason when the name exists already or the pipe cannot be made.
  void listen() override;
  bool isOpen() const override { return mListening != nullptr; }
  void interrupt() override;
  void close() override;

 protected:
  std::shared_ptr<apache::thrift::transport::TTransport> acceptImpl() override;

 private:
  // A new listening instance; null (the error in GetLastError) on failure.
  HANDLE createInstance(bool first);
  // Waits for a client on the listening instance; false on a failure (the
  // instance is then dropped), throws INTERRUPTED when the server stops.
  bool waitForClient();

  std::string mName;
  std::shared_ptr<connectionRegistry> mRegistry;
  adminPipeSecurity mSecurity;
  ownedHandle mListening;  // the instance a client connects to next
  ownedHandle mConnected;  // its overlapped connect's event
  ownedHandle mStop;       // set by interrupt()
};

}  // namespace host
}  // namespace vorn

#endif
