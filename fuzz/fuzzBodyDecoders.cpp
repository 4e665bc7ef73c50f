// The four body decoders on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "jsonBodies.h"

using namespace vorn::ssoCustomization;

// The same bytes go to all four decoders, and their results are ignored, so a finding is a crash
// or a sanitizer report, not a wrong value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  std::string a, b, c, d;
  int32_t number = 0, other = 0;
  int64_t wide = 0;
  parseSetURLReq(body, a, number, b);
  parseuploadLogFile(body, a, number, b);
  parseLoginResp(body, wide, a, number, other);
  parseDevNotify(body, a, b, c, d);
  return 0;
}
