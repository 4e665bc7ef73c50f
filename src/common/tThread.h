#pragma once

#include <string>

#include "platform/win32.h"

namespace vorn {

// The form _beginthreadex requires; the argument is the tThread that runs it.
typedef unsigned(__stdcall* tThreadFunc)(void*);

struct tThreadParam {
  std::string name;
  void* param;
};

// A named worker thread, joined without time limit on join or destruction.
class tThread {
 public:
  explicit tThread(const tThreadParam& param);
  ~tThread();

  // Starts the thread with the tThread itself as argument; answers true in every case.
  bool start(tThreadFunc function);
  // Waits for the thread and releases its handle; returns at once without a handle.
  void join();

  const std::string& name() const { return mName; }
  void* param() const { return mParam; }
  unsigned threadId() const { return mThreadId; }

  tThread(const tThread&) = delete;
  tThread& operator=(const tThread&) = delete;

 private:
  std::string mName;
  void* mParam;
  unsigned mThreadId;
  HANDLE mThreadHandle;
};

}  // namespace vorn
