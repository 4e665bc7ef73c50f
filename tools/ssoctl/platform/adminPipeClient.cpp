/*
 * Connects to the host's admin pipe on Windows, checks who serves it and then carries Thrift's
 * bytes over it with a time limit. The constructor does the connecting and checking, so an object
 * that exists has passed both. read() and write() each start an overlapped operation and leave its
 * end to finish(). They share the event mIoDone, so only one operation may be under way at a time.
 */
#include "platform/adminPipeClient.h"

#ifdef _WIN32

#include <chrono>

#include <thrift/transport/TTransportException.h>

#include "platform/processIdentity.h"

namespace vorn {
namespace ssoctl {

using apache::thrift::transport::TTransportException;

namespace {

std::string errorText(DWORD error) { return "error " + std::to_string(error); }

// Every failure of the constructor leaves through here as NOT_OPEN, which callers can catch as a
// Thrift exception.
[[noreturn]] void refuse(const std::string& why) {
  throw TTransportException(TTransportException::NOT_OPEN, why);
}

}  // namespace

// The event is manual-reset and starts unsignalled, so read() and write() reset it before each
// operation.
adminPipeClient::adminPipeClient(const std::string& name, int timeoutMs)
    : mIoDone(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      mTimeoutMs(static_cast<DWORD>(timeoutMs)) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // FILE_FLAG_OVERLAPPED is what lets finish() limit each wait, and SECURITY_IDENTIFICATION
    // counts only together with SECURITY_SQOS_PRESENT.
    HANDLE pipe = CreateFileA(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      mPipeOwner.reset(pipe);
      mPipe = pipe;
      break;
    }
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND)
      refuse(name + " is not there (is sso-customization running?)");
    if (error == ERROR_ACCESS_DENIED) {
      refuse(name +
             ": access denied (the admin pipe is for LocalSystem and the Administrators: "
             "run ssoctl from an elevated prompt)");
    }
    if (error != ERROR_PIPE_BUSY) refuse(name + " cannot be opened (" + errorText(error) + ")");
    // Every instance taken: wait for one, within the time limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // This test also keeps a zero from reaching WaitNamedPipeA, which would take it as the pipe's
    // default wait rather than no wait.
    if (left.count() <= 0) refuse(name + ": every instance is busy");
    // The result is not needed: another client may take the freed instance first, so the loop
    // tries to open the pipe again and the deadline decides when to give up.
    WaitNamedPipeA(name.c_str(), static_cast<DWORD>(left.count()));
  }
  if (!mIoDone) refuse("no event for the pipe's waits");

  unsigned long pid = 0;
  // The system names the server's process, so the check does not rest on anything the server says
  // of itself.
  if (!GetNamedPipeServerProcessId(mPipe, &pid)) {
    DWORD error = GetLastError();
    close();
    refuse("the server of " + name + " is not known (" + errorText(error) +
           "): no credentials are sent to it");
  }
  host::processIdentity who;
  outcome known = host::identifyProcess(pid, who);
  // who is looked at only when identifyProcess succeeded. One of the three identities is enough.
  if (!known || !(who.system || who.administrator || who.thisUser)) {
    close();
    refuse(known
               ? "the server of " + name + " runs as " + host::describeProcess(pid, who) +
                     ", neither LocalSystem, an administrator nor this user: no credentials "
                     "are sent to it"
               : "the server of " + name + " (pid " + std::to_string(pid) +
                     ") cannot be identified: " + known.why() + "; no credentials are sent to it");
  }
}

void adminPipeClient::close() {
  mPipeOwner.reset();
  // isOpen(), read() and write() go by mPipe, so it must be cleared together with its owner.
  mPipe = nullptr;
}

bool adminPipeClient::finish(OVERLAPPED& operation, DWORD& bytes, DWORD& error) {
  if (WaitForSingleObject(operation.hEvent, mTimeoutMs) == WAIT_OBJECT_0) {
    if (GetOverlappedResult(mPipe, &operation, &bytes, FALSE)) return true;
    error = GetLastError();
    return false;
  }
  // The OVERLAPPED and the buffer belong to the caller and may vanish once this returns. The
  // cancel is therefore followed by a blocking GetOverlappedResult, which returns when the system
  // has let go of both. An operation that completed just before the cancel still counts as a
  // success.
  CancelIoEx(mPipe, &operation);
  if (GetOverlappedResult(mPipe, &operation, &bytes, TRUE)) return true;
  error = WAIT_TIMEOUT;
  return false;
}

uint32_t adminPipeClient::read(uint8_t* buf, uint32_t len) {
  if (mPipe == nullptr) throw TTransportException(TTransportException::NOT_OPEN);
  OVERLAPPED operation{};
  operation.hEvent = mIoDone.get();
  ResetEvent(operation.hEvent);
  DWORD error = ERROR_SUCCESS;
  // A read that completes at once signals the event too, so finish() collects its byte count just
  // as it does for a pending one.
  if (!ReadFile(mPipe, buf, len, nullptr, &operation)) error = GetLastError();
  DWORD got = 0;
  if (error == ERROR_SUCCESS || error == ERROR_IO_PENDING) {
    error = ERROR_SUCCESS;
    if (finish(operation, got, error)) return got;
  }
  // The other end has closed the pipe: zero bytes is how a Thrift transport reports the end of the
  // stream.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return 0;
  if (error == WAIT_TIMEOUT) {
    throw TTransportException(TTransportException::TIMED_OUT, "no answer within the time limit");
  }
  throw TTransportException(TTransportException::UNKNOWN,
                            "reading the admin pipe failed (" + errorText(error) + ")");
}

void adminPipeClient::write(const uint8_t* buf, uint32_t len) {
  // A write may take only part of the buffer, so the loop goes on with the rest. Each round gets
  // the full time limit anew.
  while (len > 0) {
    if (mPipe == nullptr) throw TTransportException(TTransportException::NOT_OPEN);
    OVERLAPPED operation{};
    operation.hEvent = mIoDone.get();
    ResetEvent(operation.hEvent);
    DWORD error = ERROR_SUCCESS;
    if (!WriteFile(mPipe, buf, len, nullptr, &operation)) error = GetLastError();
    DWORD written = 0;
    if (error == ERROR_SUCCESS || error == ERROR_IO_PENDING) {
      error = ERROR_SUCCESS;
      if (finish(operation, written, error)) {
        buf += written;
        len -= written;
        continue;
      }
    }
    throw TTransportException(
        error == WAIT_TIMEOUT ? TTransportException::TIMED_OUT : TTransportException::END_OF_FILE,
        "writing the admin pipe failed (" + errorText(error) + ")");
  }
}

}  // namespace ssoctl
}  // namespace vorn

#endif
