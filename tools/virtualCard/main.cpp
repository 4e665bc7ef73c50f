// virtual-card: puts a virtual smart card into a vpcd reader until it is told
// to leave (SIGTERM or SIGINT).
#include <CLI/CLI.hpp>

#include <csignal>
#include <functional>
#include <cstdio>
#include <unistd.h>

#include "virtualCard.h"

namespace {

// A check for exactly count hex digits.
std::function<std::string(const std::string&)> hexDigits(size_t count) {
  return [count](const std::string& text) {
    bool hex = text.size() == count &&
               text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    // CLI11 reads an empty string as a pass and other text as the error: "12AB" against a count of
    // 8 gives "8 hex digits".
    return hex ? std::string() : std::to_string(count) + " hex digits";
  };
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "virtual-card: a smart card in a vpcd reader (connecting inserts it, exiting pulls it)"};
  int port = 0;
  vorn::virtualCard::cardIdentity identity;
  app.add_option("--port", port, "the reader's card port")->required()->check(CLI::Range(1, 65535));
  app.add_option("--serial", identity.serial,
                 "OpenPGP serial, eight hex digits (none: a card without a readable serial)")
      ->check(hexDigits(8));
  app.add_option("--piv-guid", identity.pivGuid,
                 "PIV CHUID GUID, 32 hex digits (the key number of a card without OpenPGP)")
      ->check(hexDigits(32));
  bool silent = false;
  app.add_flag("--silent", silent, "take every command and never answer one");
  app.add_flag("--trace", identity.trace, "write each command and answer to stderr");
  // Returns from main on --help or a bad option, so the port below is within 1 to 65535.
  CLI11_PARSE(app, argc, argv);
  identity.answersCommands = !silent;

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Must come before insert starts the card's thread, which inherits this mask; a signal arriving
  // early stays pending for sigwait instead of killing the process.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  vorn::virtualCard::card card(identity);
  // Without stayInReader, a connection the reader closes is not reopened, yet the process still
  // waits for its signal.
  if (!card.insert(port)) {
    fprintf(stderr, "virtual-card: no reader listens on port %d\n", port);
    return 1;
  }
  printf("card %s inserted into the reader on port %d\n",
         identity.serial.empty() ? "(no serial)" : identity.serial.c_str(), port);
  // Piped stdout is block-buffered, so without this a waiting parent would not see the line until
  // exit.
  fflush(stdout);
  int received = 0;
  sigwait(&stop, &received);
  // Shuts the socket down and joins the serving thread, so the last line prints after serving has
  // ended.
  card.remove();
  printf("card pulled out\n");
  return 0;
}
