// A Unix-domain datagram socket that never waits: what the service manager's
// notifications and the journal's native protocol are sent through. Windows
// has neither: there nothing opens and nothing is sent.
#pragma once

#include <string>

namespace vorn {
namespace host {

class unixDatagram {
 public:
  unixDatagram();
  ~unixDatagram();
  unixDatagram(const unixDatagram&) = delete;
  unixDatagram& operator=(const unixDatagram&) = delete;

  bool isOpen() const { return mFd >= 0; }
  // Sends data as one datagram to the socket at path ("@name": the abstract
  // namespace). False when it was not taken whole at once (no such socket, a
  // full queue, a datagram too large): the caller keeps its data.
  bool sendTo(const std::string& path, const std::string& data);

 private:
  int mFd = -1;
};

// True when standard error is the journal's stream: JOURNAL_STREAM names its
// device and inode, as systemd sets it for a service's output.
bool standardErrorIsTheJournal();

}  // namespace host
}  // namespace vorn
