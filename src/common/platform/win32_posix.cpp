// POSIX stand-in for the Win32 calls declared in win32.h.
#include "platform/win32.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

// Carries the function and its argument into the new thread. _beginthreadex allocates it and
// threadTrampoline frees it, or _beginthreadex itself when no thread was created.
struct threadStart {
  unsigned(__stdcall* function)(void*);
  void* argument;
};

// What a thread HANDLE points at.
struct threadHandle {
  pthread_t thread;
  // A pthread may be joined only once: this lets a second wait succeed at once and tells
  // CloseHandle not to detach.
  bool joined;
};

void* threadTrampoline(void* raw) {
  // Copied out first so that the heap block is freed before the function runs, however long that
  // takes. The function's result is dropped.
  threadStart start = *static_cast<threadStart*>(raw);
  delete static_cast<threadStart*>(raw);
  start.function(start.argument);
  return nullptr;
}

// Starts at 1 because tThread takes an id of 0 to mean that no thread was started.
std::atomic<unsigned> gNextThreadId{1};

// Only its address is used, as a heap handle that is not null; HeapAlloc and HeapFree ignore it.
int processHeapToken;

// Creates every missing level of an absolute or relative directory path.
bool makeDirectoryChain(const std::string& path) {
  std::string prefix;
  for (size_t i = 0; i < path.size(); ++i) {
    prefix += path[i];
    // A level ends where a slash follows or the path ends: "/var/lib/x" tries "/var", "/var/lib"
    // and "/var/lib/x" in turn.
    bool atEnd = i + 1 == path.size() || path[i + 1] == '/';
    if (atEnd && !prefix.empty() && prefix != "/" && access(prefix.c_str(), F_OK) != 0) {
      // EEXIST is no failure: another process may have created the level since the access check.
      if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A default mutex need not let its owner lock it again, which callers of a critical section may
  // do.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  auto* mutex = new pthread_mutex_t;
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  cs->impl = mutex;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  auto* mutex = static_cast<pthread_mutex_t*>(cs->impl);
  // The pointer is cleared below, so deleting a second time does nothing.
  if (mutex == nullptr) return;
  pthread_mutex_destroy(mutex);
  delete mutex;
  cs->impl = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
  pthread_mutex_lock(static_cast<pthread_mutex_t*>(cs->impl));
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  pthread_mutex_unlock(static_cast<pthread_mutex_t*>(cs->impl));
}

uintptr_t _beginthreadex(void* /*security*/, unsigned /*stackSize*/,
                         unsigned(__stdcall* startAddress)(void*), void* arglist,
                         unsigned /*initFlag*/, unsigned* thrdaddr) {
  auto* start = new threadStart{startAddress, arglist};
  auto* handle = new threadHandle{};
  int rc = pthread_create(&handle->thread, nullptr, threadTrampoline, start);
  if (rc != 0) {
    delete start;
    delete handle;
    // pthread_create returns its error instead of setting errno; storing it here lets GetLastError
    // report it.
    errno = rc;
    return 0;
  }
  if (thrdaddr != nullptr) *thrdaddr = gNextThreadId.fetch_add(1);
  return reinterpret_cast<uintptr_t>(handle);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto* thread = static_cast<threadHandle*>(handle);
  if (thread == nullptr) return WAIT_FAILED;
  if (thread->joined) return WAIT_OBJECT_0;
  if (milliseconds != INFINITE) {
    // Never blocks, whatever the timeout; a failed try of any kind is reported as WAIT_TIMEOUT.
    if (pthread_tryjoin_np(thread->thread, nullptr) != 0) return WAIT_TIMEOUT;
  } else if (pthread_join(thread->thread, nullptr) != 0) {
    return WAIT_FAILED;
  }
  thread->joined = true;
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE handle) {
  auto* thread = static_cast<threadHandle*>(handle);
  if (thread == nullptr) return 0;
  // A thread nobody joined is detached, so the system reclaims it when it ends. The handle is gone
  // either way and must not be used again.
  if (!thread->joined) pthread_detach(thread->thread);
  delete thread;
  return 1;
}

LONG InterlockedIncrement(LONG volatile* addend) {
  // Gives the value after the addition, as the Windows call does; fetch_add would give the one
  // before.
  return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(LONG volatile* addend) {
  return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

void Sleep(DWORD milliseconds) {
  struct timespec remaining;
  remaining.tv_sec = static_cast<time_t>(milliseconds / 1000);
  // The part below a second, in nanoseconds: 1500 ms gives 1 s and 500000000 ns.
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // A signal ends nanosleep early with the unslept time in remaining, so the loop sleeps only the
  // rest.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

HANDLE GetProcessHeap() { return &processHeapToken; }

LPVOID HeapAlloc(HANDLE /*heap*/, DWORD flags, SIZE_T bytes) {
  // malloc(0) may return null, which a caller could not tell from running out of memory.
  if (bytes == 0) bytes = 1;
  return (flags & HEAP_ZERO_MEMORY) != 0 ? calloc(1, bytes) : malloc(bytes);
}

BOOL HeapFree(HANDLE /*heap*/, DWORD /*flags*/, LPVOID mem) {
  free(mem);
  return 1;
}

DWORD GetLastError() { return static_cast<DWORD>(errno); }

int _access(const char* path, int mode) { return access(path, mode == 0 ? F_OK : mode); }

int _fseeki64(FILE* file, long long offset, int origin) {
  return fseeko(file, static_cast<off_t>(offset), origin);
}

long long _ftelli64(FILE* file) { return static_cast<long long>(ftello(file)); }

int _commit(int fd) { return fsync(fd); }

int _fileno(FILE* file) { return fileno(file); }

BOOL MoveFileExA(const char* existing, const char* newName, DWORD flags) {
  // rename replaces an existing target without asking, so refusing one takes this check
  // beforehand.
  if ((flags & MOVEFILE_REPLACE_EXISTING) == 0 && access(newName, F_OK) == 0) {
    errno = EEXIST;
    return 0;
  }
  if (rename(existing, newName) != 0) return 0;
  if ((flags & MOVEFILE_WRITE_THROUGH) == 0) return 1;
  std::string name(newName);
  size_t slash = name.find_last_of('/');
  // "a.txt" gives ".", "/a.txt" gives "/", and "/x/a.txt" gives "/x".
  std::string directory = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : name.substr(0, slash);
  // The new name lives in the directory, so the directory is what must be synced. A 0 returned
  // from here on means the rename has happened but is not confirmed on disk.
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return 0;
  bool synced = fsync(fd) == 0;
  close(fd);
  return synced ? 1 : 0;
}

// Folders the product creates are open to their owner and group only.
int _mkdir(const char* path) { return mkdir(path, 0750); }

long long _atoi64(const char* text) { return atoll(text); }

HRESULT SHGetFolderPathA(HWND /*owner*/, int folder, HANDLE /*token*/, DWORD /*flags*/,
                         char* path) {
  // The mask drops CSIDL_FLAG_CREATE: 0x8023 becomes 0x23.
  if ((folder & 0xFF) != CSIDL_COMMON_APPDATA || path == nullptr) return E_FAIL;
  const char* programData = getenv("ProgramData");
  std::string folderPath =
      (programData != nullptr && *programData != '\0') ? programData : "/var/lib";
  while (folderPath.size() > 1 && folderPath.back() == '/') folderPath.pop_back();
  // path must hold MAX_PATH characters with the terminator, so the longest folder accepted has
  // 259.
  if (folderPath.size() >= MAX_PATH) return E_FAIL;
  if ((folder & CSIDL_FLAG_CREATE) != 0 && !makeDirectoryChain(folderPath)) return E_FAIL;
  if ((folder & CSIDL_FLAG_CREATE) == 0 && access(folderPath.c_str(), F_OK) != 0) return E_FAIL;
  memcpy(path, folderPath.c_str(), folderPath.size() + 1);
  return S_OK;
}
