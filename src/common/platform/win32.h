// The Win32 and C runtime calls the plug-in is written against.
// On Windows these are the real headers; elsewhere a small stand-in of our own
// (win32_posix.cpp) provides exactly these calls with the semantics we rely on.
#pragma once

#ifdef _WIN32

#include "windowsHeaders.h"
#include <direct.h>
#include <io.h>
#include <process.h>
#include <shlobj.h>
#include <stdlib.h>

#else  // POSIX stand-in

#include <cstddef>
#include <cstdint>
#include <cstdio>

#define __stdcall
#define WINAPI

typedef void* HANDLE;
typedef void* HWND;
typedef unsigned long DWORD;
typedef long LONG;
typedef int BOOL;
// 32 bits, as on Windows: FAILED() tests its sign bit.
typedef int32_t HRESULT;
typedef size_t SIZE_T;
typedef void* LPVOID;

#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 0x102u
#define WAIT_FAILED 0xFFFFFFFFu
#define HEAP_ZERO_MEMORY 0x00000008u
#define S_OK ((HRESULT)0)
#define E_FAIL ((HRESULT)0x80004005u)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0

// A re-entrant lock: the owning thread may enter again and must leave as often.
struct CRITICAL_SECTION {
  void* impl;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);

// Starts a thread running at once; the handle is joined by WaitForSingleObject
// and released by CloseHandle. Returns 0 when the thread cannot be created.
uintptr_t _beginthreadex(void* security, unsigned stackSize,
                         unsigned(__stdcall* startAddress)(void*), void* arglist, unsigned initFlag,
                         unsigned* thrdaddr);
// Joins a thread handle: INFINITE waits for the thread to end; another timeout
// only reports whether it has ended already (the plug-in waits without limit).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);

LONG InterlockedIncrement(LONG volatile* addend);
LONG InterlockedDecrement(LONG volatile* addend);
void Sleep(DWORD milliseconds);

HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID mem);

// The calling thread's last system error code (its errno here).
DWORD GetLastError();

int _access(const char* path, int mode);
// Flushes an open file's data to the disk.
int _commit(int fd);
int _fileno(FILE* file);
// Renames existing over newName; with MOVEFILE_WRITE_THROUGH it returns only
// once the rename itself is on the disk.
#define MOVEFILE_REPLACE_EXISTING 0x1u
#define MOVEFILE_WRITE_THROUGH 0x8u
BOOL MoveFileExA(const char* existing, const char* newName, DWORD flags);
// 64-bit file positions.
int _fseeki64(FILE* file, long long offset, int origin);
long long _ftelli64(FILE* file);
int _mkdir(const char* path);
long long _atoi64(const char* text);

// CSIDL_COMMON_APPDATA: the value of the environment variable ProgramData when
// set (as Windows sets %ProgramData%), /var/lib otherwise; with
// CSIDL_FLAG_CREATE the folder is created when missing.
HRESULT SHGetFolderPathA(HWND owner, int folder, HANDLE token, DWORD flags, char* path);

#endif  // _WIN32
