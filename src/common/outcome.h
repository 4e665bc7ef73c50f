// What our own helpers report: success, or failure with its reason in words
// fit for a log line. One shape for every helper, so a caller never has to
// wonder whether a reason was written, left empty or is an optional pointer.
// The designed entry points keep their error codes; this is for what sits
// behind them.
#pragma once

#include <string>
#include <utility>

namespace vorn {

class [[nodiscard]] outcome {
 public:
  static outcome success() { return outcome(true, std::string()); }
  static outcome failure(std::string why) { return outcome(false, std::move(why)); }

  bool ok() const { return mOk; }
  explicit operator bool() const { return mOk; }
  // Empty on success.
  const std::string& why() const { return mWhy; }

 private:
  outcome(bool ok, std::string why) : mOk(ok), mWhy(std::move(why)) {}
  bool mOk;
  std::string mWhy;
};

}  // namespace vorn
