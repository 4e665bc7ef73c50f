// How many descriptors (files and sockets) the process may hold open.
#pragma once

namespace vorn {
namespace ssoCustomization {

// The soft limit on POSIX; 0 where sockets have no such limit (Windows).
long long openDescriptorLimit();

}  // namespace ssoCustomization
}  // namespace vorn
