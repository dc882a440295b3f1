// Stands in for msedge.exe and rundll32.exe under Wine: appends its own path, its
// command line, then the arguments as the system splits it, to the file named by
// COPPERFINCH_RECORD (UTF-8, one record per start, ended by a line "--end--").
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  wchar_t path[32768];
  if (GetEnvironmentVariableW(L"COPPERFINCH_RECORD", path, 32768) == 0) return 2;
  wchar_t module[32768];
  GetModuleFileNameW(nullptr, module, 32768);
  std::string record = "module:" + utf8(module) + "\ncmdline:" + utf8(GetCommandLineW()) + "\n";
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; i < count; ++i) record += "arg:" + utf8(args[i]) + "\n";
  LocalFree(args);
  DWORD stdinType = GetFileType(GetStdHandle(STD_INPUT_HANDLE));
  record += "stdin-type:" + std::to_string(stdinType) + "\n--end--\n";
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}
