/*
 * Asks for a system-wide PC/SC context and gives it straight back, touching no reader or card.
 */
#include "smartCardService.h"

#include <winscard.h>

#include <cstdio>

namespace vorn {
namespace host {

outcome smartCardServiceAnswers() {
  SCARDCONTEXT context{};
  LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (result != SCARD_S_SUCCESS) {
    char code[32];
    // Cut to 32 bits first: where LONG has 64, a negative code would print sixteen digits, not
    // eight.
    snprintf(code, sizeof code, "0x%08lX",
             static_cast<unsigned long>(static_cast<uint32_t>(result)));
    return outcome::failure(std::string("PC/SC ") + code);
  }
  SCardReleaseContext(context);
  return outcome::success();
}

}  // namespace host
}  // namespace vorn
