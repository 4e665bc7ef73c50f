// Whether a PC/SC service answers, for plugin-host --check: without one the
// host gets no key removal from any reader.
#pragma once

#include "outcome.h"

namespace vorn {
namespace host {

// Success when a context can be established; otherwise why (the PC/SC code).
outcome smartCardServiceAnswers();

}  // namespace host
}  // namespace vorn
