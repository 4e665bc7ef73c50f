#include "smartCardService.h"

#include <winscard.h>

#include <cstdio>

namespace vorn {
namespace host {

bool smartCardServiceAnswers(std::string& why) {
  SCARDCONTEXT context{};
  LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (result != SCARD_S_SUCCESS) {
    char code[32];
    snprintf(code, sizeof code, "0x%08lX",
             static_cast<unsigned long>(static_cast<uint32_t>(result)));
    why = std::string("PC/SC ") + code;
    return false;
  }
  SCardReleaseContext(context);
  return true;
}

}  // namespace host
}  // namespace vorn
