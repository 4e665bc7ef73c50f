/*
 * Runs a function on a new thread that receives the tThread itself, through which it reaches
 * param().
 */
#include "tThread.h"

namespace vorn {

tThread::tThread(const tThreadParam& param)
    : mName(param.name), mParam(param.param), mThreadId(0), mThreadHandle(nullptr) {}

tThread::~tThread() {
  if (mThreadId != 0) join();
}

bool tThread::start(tThreadFunc function) {
  uintptr_t handle = _beginthreadex(nullptr, 0, function, this, 0, &mThreadId);
  mThreadHandle = reinterpret_cast<HANDLE>(handle);
  return true;
}

void tThread::join() {
  if (mThreadHandle == nullptr) return;
  WaitForSingleObject(mThreadHandle, INFINITE);
  CloseHandle(mThreadHandle);
  // Cleared so that a later join, such as the destructor's, returns at once.
  mThreadHandle = nullptr;
}

}  // namespace vorn
