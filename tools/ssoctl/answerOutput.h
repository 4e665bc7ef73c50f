// How ssoctl shows what the host and the plug-in answered.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "ssoCustomization_types.h"

namespace vorn {
namespace ssoctl {

using com::tavi::cbb::pkimid::msgResponse;

// "0x%08x (%d)" of the code, followed by its text when it has one.
std::string errCodeText(int32_t code);

// The answer's code, identity and body: as text, or as JSON.
void printAnswer(const msgResponse& answer, std::ostream& out, bool json = false);

// kExitOk for errCode 0, else kExitRefused.
int answerExit(const msgResponse& answer);

// The plug-in's endpoint list (every member a text) as a table or as JSON
// with numbers; a refused or unreadable answer is shown on err.
int printEndpoints(const msgResponse& answer, bool json, std::ostream& out, std::ostream& err);

// Adds to the host's status the plug-in's count of what its last removal lost
// ("lastRemovalLosses": devNumber, endpoints, refused, dropped), taken from the
// plug-in's endpoint list; the status stays as it is when that has none.
void addRemovalLosses(msgResponse& status, const msgResponse& endpoints);

// The host's status: its JSON, or one "name: value" line per member.
int printStatus(const msgResponse& answer, bool json, std::ostream& out, std::ostream& err);

}  // namespace ssoctl
}  // namespace vorn
