// Holds a file open the way a running program would, so that Windows refuses to
// delete it. Usage:
//   hold_open <file> <ready file> [read | none]
// Opens <file> for reading, sharing reads only (read, the default) or nothing at
// all (none), then creates <ready file> and waits to be ended from outside (at
// most five minutes).
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) return 2;
  DWORD share = FILE_SHARE_READ;
  if (argc == 4) {
    if (std::wcscmp(argv[3], L"none") == 0) {
      share = 0;
    } else if (std::wcscmp(argv[3], L"read") != 0) {
      return 2;
    }
  }
  HANDLE held = CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 3;
  HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(ready);
  WaitForSingleObject(GetCurrentProcess(), 5 * 60 * 1000);
  CloseHandle(held);
  return 0;
}
