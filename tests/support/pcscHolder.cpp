// pcsc-holder READER READY-FILE: another application that holds a reader's
// card exclusively, as GnuPG's scdaemon does unless told to share it. It
// writes READY-FILE once it holds the card and lets go on SIGTERM. A program
// of its own: pcsc-lite's client keeps the first service it found for the
// life of a process, and each test has a service of its own.
#include <winscard.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: pcsc-holder READER READY-FILE\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  SCARDCONTEXT context = 0;
  LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (result != SCARD_S_SUCCESS) {
    fprintf(stderr, "pcsc-holder: no context (0x%08lX)\n", static_cast<unsigned long>(result));
    return 1;
  }
  SCARDHANDLE card = 0;
  // The reader powers the card up a moment after it arrives.
  for (int attempt = 0; attempt < 100; ++attempt) {
    DWORD protocol = 0;
    result = SCardConnect(context, argv[1], SCARD_SHARE_EXCLUSIVE,
                          SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    if (result == SCARD_S_SUCCESS) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (result != SCARD_S_SUCCESS) {
    fprintf(stderr, "pcsc-holder: cannot hold the card (0x%08lX)\n",
            static_cast<unsigned long>(result));
    return 1;
  }
  FILE* ready = fopen(argv[2], "w");
  if (ready != nullptr) {
    fputs("held\n", ready);
    fclose(ready);
  }
  int received = 0;
  sigwait(&stop, &received);
  SCardDisconnect(card, SCARD_LEAVE_CARD);
  SCardReleaseContext(context);
  return 0;
}
