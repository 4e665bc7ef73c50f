// Smaller thread stacks and fewer malloc arenas for the host's many threads: POSIX.
#include <malloc.h>
#include <pthread.h>

#include "threadStacks.h"

namespace vorn {
namespace host {

namespace {

constexpr int kMallocArenas = 8;

// The sanitizers' instrumented frames need the default stacks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace

void useSmallThreadStacks() {
  mallopt(M_ARENA_MAX, kMallocArenas);
  if (kSanitized) return;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0) {
    pthread_setattr_default_np(&attributes);
  }
  pthread_attr_destroy(&attributes);
}

}  // namespace host
}  // namespace vorn
