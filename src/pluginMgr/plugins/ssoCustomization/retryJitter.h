// Full jitter for the retry list's pauses: each pause is a random length
// between none and the back-off, so that the retries of a fleet whose posts
// failed together (an endpoint's outage) do not come back together.
#pragma once

#include <cstdint>
#include <functional>

namespace vorn {
namespace ssoCustomization {

// A number from 0 to upTo, both included, evenly spread. Tests lend one of
// their own (seeded, or fixed).
using randomSource = std::function<int64_t(int64_t upTo)>;

// A source seeded once from the system's random device; safe from any thread.
randomSource systemRandomSource();

// A pause from 0 to backoffMs: the source's answer, kept to that range.
int64_t fullJitterMs(int64_t backoffMs, const randomSource& random);

}  // namespace ssoCustomization
}  // namespace vorn
