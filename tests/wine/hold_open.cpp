// Holds a file open the way a running program would, so that Windows refuses to
// delete it. Usage:
//   hold_open <file> <ready file>
// Opens <file> for reading, sharing reads only, then creates <ready file> and
// waits to be ended from outside (at most five minutes).
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  HANDLE held =
      CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 3;
  HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(ready);
  WaitForSingleObject(GetCurrentProcess(), 5 * 60 * 1000);
  CloseHandle(held);
  return 0;
}
