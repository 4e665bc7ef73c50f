/*
 * Serves the admin channel over a Windows named pipe, one pipe instance for each client. listen()
 * builds the access list and then the first instance; acceptImpl() waits on the listening
 * instance, puts a new one in its place, checks who the client is and hands it on as a
 * guardedPipe. Waits for clients, reads and writes are overlapped operations paired with a second
 * event, so that a stop or the registry can end them. The registry is shared by the server and its
 * connections, and decides on admission and stopping.
 */
#include "platform/adminPipeServer.h"

#ifdef _WIN32

#include <algorithm>

#include <thrift/transport/TTransportException.h>

#include "platform/processIdentity.h"

namespace vorn {
namespace host {

using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

namespace {

// A reply the client does not take in this time closes the connection (as
// the sockets' send time limit does).
constexpr DWORD kSendTimeoutMs = 30000;
// WaitForMultipleObjects takes a DWORD of milliseconds: longer waits are made of several.
constexpr std::chrono::milliseconds kLongestWait{std::chrono::hours(24)};
// Pause after a failed accept before the next one.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};
// Each direction's buffer: answers and calls are small, large ones pass in pieces.
constexpr DWORD kPipeBufferBytes = 64 * 1024;

std::string errorText(DWORD error) { return "error " + std::to_string(error); }

// Manual reset, so a set event stays set: one stop is seen by the wait under way and by each later
// test. The operations' events are therefore reset by hand before each use. The handle is null
// when Windows makes no event.
ownedHandle manualEvent() { return ownedHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr)); }

}  // namespace

// Fills the members in the order they depend on each other: the attributes point to the
// descriptor, which points to mAcl's bytes. Nothing is copied, so the object must stay where it
// is, and alive, as long as instances are created with it.
outcome adminPipeSecurity::build() {
  for (WELL_KNOWN_SID_TYPE kind : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(kind, nullptr, sid.data(), &size)) {
      return outcome::failure("a well-known SID cannot be made (" + errorText(GetLastError()) +
                              ")");
    }
    sid.resize(size);
    mSids.push_back(std::move(sid));
  }
  // The host's own user, as on Linux, unless it runs as LocalSystem.
  std::vector<BYTE> self;
  outcome read = thisProcessUser(self);
  if (!read) return read;
  if (!EqualSid(self.data(), mSids.front().data())) mSids.push_back(std::move(self));

  DWORD size = sizeof(ACL);
  // An ACCESS_ALLOWED_ACE already holds the first DWORD of its SID, hence the subtraction. For
  // LocalSystem (a SID of 12 bytes) and the Administrators (16) this gives 8 + (12 - 4 + 12) + (12
  // - 4 + 16) = 52 bytes.
  for (auto& sid : mSids)
    size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid.data());
  mAcl.assign(size, 0);
  auto* acl = reinterpret_cast<ACL*>(mAcl.data());
  if (!InitializeAcl(acl, size, ACL_REVISION)) {
    return outcome::failure("the access list cannot be made (" + errorText(GetLastError()) + ")");
  }
  for (auto& sid : mSids) {
    if (!AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid.data())) {
      return outcome::failure("an access entry cannot be added (" + errorText(GetLastError()) +
                              ")");
    }
  }
  if (!InitializeSecurityDescriptor(&mDescriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&mDescriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&mDescriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return outcome::failure("the security descriptor cannot be made (" + errorText(GetLastError()) +
                            ")");
  }
  mAttributes = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &mDescriptor, FALSE};
  return outcome::success();
}

// The members are set in the order of their declaration, and mDeadline needs the registry and the
// key before it. Joining the registry comes last, when the event its callback sets exists.
guardedPipe::guardedPipe(HANDLE pipe, std::string name, unsigned long clientPid,
                         std::shared_ptr<connectionRegistry> registry)
    : mRegistry(std::move(registry)),
      mPipeOwner(pipe),
      mPipe(pipe),
      mKey(reinterpret_cast<THRIFT_SOCKET>(pipe)),
      mPeer("the admin pipe " + name + " (pid " + std::to_string(clientPid) + ")"),
      mIoDone(manualEvent()),
      mInterrupt(manualEvent()),
      mDeadline(*mRegistry, mKey) {
  HANDLE interrupt = mInterrupt.get();
  // Stopping or closing to make room sets the event: every wait below ends.
  mRegistry->add(mKey, connectionChannel::admin, [interrupt] { SetEvent(interrupt); });
}

guardedPipe::~guardedPipe() { close(); }

void guardedPipe::close() {
  if (mPipe == nullptr) return;
  // Out of the registry first: once closed, the handle's value may be the
  // next connection's, and the registry never sets an event closed below.
  mRegistry->remove(mKey);
  // Whatever was written stays readable for the client; the instance goes.
  mPipeOwner.reset();
  mPipe = nullptr;
}

// Ends an operation that ReadFile or WriteFile began, whether it is still pending or completed at
// once, as its event is set in both cases. The OVERLAPPED lives in the caller's frame and the
// system writes to it, so no path returns before the operation is over.
guardedPipe::ending guardedPipe::finish(OVERLAPPED& operation, DWORD& bytes, DWORD timeoutMs,
                                        DWORD& error) {
  HANDLE waits[2] = {operation.hEvent, mInterrupt.get()};
  DWORD woken = WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
  if (woken == WAIT_OBJECT_0) {
    if (GetOverlappedResult(mPipe, &operation, &bytes, FALSE)) return ending::done;
    error = GetLastError();
    return ending::failed;
  }
  // Cancelled before the buffer is handed back; a cancel ends at once.
  CancelIoEx(mPipe, &operation);
  // The operation may have completed just before the cancel; its bytes then count as done instead
  // of being lost.
  if (GetOverlappedResult(mPipe, &operation, &bytes, TRUE)) return ending::done;
  error = GetLastError();
  return woken == WAIT_TIMEOUT ? ending::timedOut : ending::interrupted;
}

uint32_t guardedPipe::read(uint8_t* buf, uint32_t len) {
  for (;;) {
    if (mPipe == nullptr) throw TTransportException(TTransportException::NOT_OPEN);
    // Tested before each read because finish() looks at the operation first: with data always
    // waiting, a set interrupt would go unnoticed.
    if (WaitForSingleObject(mInterrupt.get(), 0) == WAIT_OBJECT_0) {
      throw TTransportException(TTransportException::INTERRUPTED);
    }
    std::chrono::milliseconds left = mDeadline.left(mPeer);
    OVERLAPPED operation{};
    operation.hEvent = mIoDone.get();
    ResetEvent(operation.hEvent);
    DWORD error = ERROR_SUCCESS;
    if (!ReadFile(mPipe, buf, len, nullptr, &operation)) error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return 0;
    if (error != ERROR_SUCCESS && error != ERROR_IO_PENDING) {
      throw TTransportException(TTransportException::UNKNOWN,
                                "reading the admin pipe failed (" + errorText(error) + ")");
    }
    DWORD got = 0;
    // With 30 hours left, the wait is cut to 24; it times out, the loop asks the deadline again
    // and waits the other 6.
    switch (
        finish(operation, got, static_cast<DWORD>(std::min(left, kLongestWait).count()), error)) {
      case ending::done:
        mDeadline.received(got);
        return got;
      case ending::timedOut:
        continue;  // the deadline says whether it is over
      case ending::interrupted:
        throw TTransportException(TTransportException::INTERRUPTED);
      case ending::failed:
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return 0;
        throw TTransportException(TTransportException::UNKNOWN,
                                  "reading the admin pipe failed (" + errorText(error) + ")");
    }
  }
}

// Sends the whole buffer or throws. Each pass sends what the pipe takes and has the full 30
// seconds to itself, so a long reply may take longer in all. After a throw, part of the reply may
// already be with the client.
void guardedPipe::write(const uint8_t* buf, uint32_t len) {
  while (len > 0) {
    if (mPipe == nullptr) throw TTransportException(TTransportException::NOT_OPEN);
    OVERLAPPED operation{};
    operation.hEvent = mIoDone.get();
    ResetEvent(operation.hEvent);
    DWORD error = ERROR_SUCCESS;
    if (!WriteFile(mPipe, buf, len, nullptr, &operation)) error = GetLastError();
    if (error != ERROR_SUCCESS && error != ERROR_IO_PENDING) {
      throw TTransportException(TTransportException::END_OF_FILE,
                                "writing the admin pipe failed (" + errorText(error) + ")");
    }
    DWORD written = 0;
    switch (finish(operation, written, kSendTimeoutMs, error)) {
      case ending::done:
        break;
      case ending::timedOut:
        throw TTransportException(TTransportException::TIMED_OUT, "the reply was not taken");
      case ending::interrupted:
        throw TTransportException(TTransportException::INTERRUPTED);
      case ending::failed:
        throw TTransportException(TTransportException::END_OF_FILE,
                                  "writing the admin pipe failed (" + errorText(error) + ")");
    }
    buf += written;
    len -= written;
  }
}

guardedPipeServer::guardedPipeServer(std::string name, std::shared_ptr<connectionRegistry> registry)
    : mName(std::move(name)),
      mRegistry(std::move(registry)),
      mConnected(manualEvent()),
      mStop(manualEvent()) {}

guardedPipeServer::~guardedPipeServer() { close(); }

// The first-instance flag makes Windows refuse the creation when the name is in use, so later
// instances must go without it. The failure value becomes null because null is what the callers
// test for. mSecurity must have been built, which listen() does.
HANDLE guardedPipeServer::createInstance(bool first) {
  DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  HANDLE pipe = CreateNamedPipeA(
      mName.c_str(), openMode,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0, mSecurity.attributes());
  return pipe == INVALID_HANDLE_VALUE ? nullptr : pipe;
}

// Order matters: the access list has to exist before the first instance takes it. In the test for
// the name only ERROR_FILE_NOT_FOUND means free; a pipe whose instances are all busy fails as
// well, with another error.
void guardedPipeServer::listen() {
  outcome built = mSecurity.build();
  if (!built) throw TTransportException(TTransportException::NOT_OPEN, built.why());
  if (!mConnected || !mStop) {
    throw TTransportException(TTransportException::NOT_OPEN, "no event for the pipe's waits");
  }
  // A pipe of the name is there already: never joined. Asked first for the
  // reason's sake (and because wine does not refuse the first instance's
  // flag); the flag makes the refusal hold against a pipe made in between.
  if (WaitNamedPipeA(mName.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND) {
    throw TTransportException(TTransportException::NOT_OPEN,
                              mName + " exists already: another process serves that pipe");
  }
  HANDLE first = createInstance(true);
  if (first == nullptr) {
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_ALREADY_EXISTS || error == ERROR_PIPE_BUSY) {
      throw TTransportException(
          TTransportException::NOT_OPEN,
          mName + " exists already: another process serves that pipe (" + errorText(error) + ")");
    }
    throw TTransportException(TTransportException::NOT_OPEN,
                              mName + ": the pipe cannot be created (" + errorText(error) + ")");
  }
  mListening.reset(first);
}

// The event is not reset again, so accepting is over for good. It ends the wait for a client only;
// connections in use end through the registry's own callback.
void guardedPipeServer::interrupt() {
  if (mStop) SetEvent(mStop.get());
}

void guardedPipeServer::close() { mListening.reset(); }

bool guardedPipeServer::waitForClient() {
  OVERLAPPED operation{};
  operation.hEvent = mConnected.get();
  ResetEvent(operation.hEvent);
  HANDLE pipe = mListening.get();
  DWORD error = ERROR_SUCCESS;
  if (!ConnectNamedPipe(pipe, &operation)) error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    HANDLE waits[2] = {operation.hEvent, mStop.get()};
    DWORD bytes = 0;
    // No time limit: a stop ends it.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &operation);
      // Waits until the cancel has taken effect, since operation is on this stack frame and the
      // throw leaves it.
      GetOverlappedResult(pipe, &operation, &bytes, TRUE);
      throw TTransportException(TTransportException::INTERRUPTED);
    }
    error = GetOverlappedResult(pipe, &operation, &bytes, FALSE) ? ERROR_SUCCESS : GetLastError();
  }
  // Connected between the instance's creation and the call: as good.
  if (error == ERROR_SUCCESS || error == ERROR_PIPE_CONNECTED) return true;
  // ERROR_NO_DATA: the client came and went already.
  if (error != ERROR_NO_DATA) {
    mRegistry->line("accepting a connection on the admin pipe " + mName + " failed (" +
                    errorText(error) + "), accepting again");
  }
  // Dropping it makes acceptImpl() create a fresh one; an instance whose client has gone takes no
  // other until it is disconnected.
  mListening.reset();
  return false;
}

// Loops until a client passes both the identity check and the registry's cap; whoever fails is
// dropped and the next one awaited, so a refusal does not end the accepting.
std::shared_ptr<TTransport> guardedPipeServer::acceptImpl() {
  for (;;) {
    if (mRegistry->stopping() || WaitForSingleObject(mStop.get(), 0) == WAIT_OBJECT_0) {
      throw TTransportException(TTransportException::INTERRUPTED);
    }
    if (!mListening) {
      mListening.reset(createInstance(false));
      if (!mListening) {
        mRegistry->line("no new instance of the admin pipe " + mName + " (" +
                        errorText(GetLastError()) + "), trying again");
        mRegistry->pause(kAcceptRetryPause);
        continue;
      }
    }
    if (!waitForClient()) continue;
    // The next client finds an instance at once.
    ownedHandle client(mListening.release());
    // A failure here does not cost this client its connection: mListening stays null and the next
    // pass tries again, with the pause.
    mListening.reset(createInstance(false));

    unsigned long pid = 0;
    processIdentity who;
    outcome known =
        GetNamedPipeClientProcessId(client.get(), &pid)
            ? identifyProcess(pid, who)
            : outcome::failure("its process is not known (" + errorText(GetLastError()) + ")");
    if (!known || !(who.system || who.administrator || who.thisUser)) {
      // Closed before a byte of it is read.
      mRegistry->line("connection on the admin pipe " + mName + " refused: " +
                      (known ? describeProcess(pid, who) +
                                   " is not LocalSystem, an administrator or the host's own user"
                             : "a client whose identity cannot be read: " + known.why()));
      DisconnectNamedPipe(client.get());
      continue;
    }
    // Built before it is admitted, because the constructor puts the key that admit() is asked
    // about in the registry.
    auto connection = std::make_shared<guardedPipe>(client.release(), mName, pid, mRegistry);
    // Past the cap: dropping it closes it.
    if (!mRegistry->admit(connection->connectionKey())) continue;
    return connection;
  }
}

}  // namespace host
}  // namespace vorn

#endif
