#pragma once

#include <cstdint>
#include <map>

namespace vorn {

// The result codes shared with the host's other components and their messages.
class tErrCodeMap : public std::map<int32_t, const char*> {
 public:
  // The one table of the process, built on first use (also when two threads
  // arrive at once) and kept until the process ends.
  static const tErrCodeMap& instance();

 private:
  tErrCodeMap();
};

// The message of code, or the empty string when the table has no row for it.
const char* getErrMsg(int32_t code);

}  // namespace vorn
