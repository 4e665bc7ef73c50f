#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {
namespace ssoCustomization {

// The files an upload order of days packs: directory + "skf.log", then the
// dated logs (YYYYMMDD_TAVI.log) of the day of now and the days before it,
// stepping back calendar days in local time.
std::vector<std::string> dailyLogFiles(const std::string& directory, int32_t days, int64_t now);

}  // namespace ssoCustomization
}  // namespace vorn
