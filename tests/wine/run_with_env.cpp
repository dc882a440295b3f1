// Test runner for Wine, which otherwise replaces LOCALAPPDATA, PATH and the like
// with its own values. Usage:
//   run_with_env [NAME=value | -NAME]... [--cwd DIR] [--timeout-ms N | --detach [--copies N]] -- program [args]
// Sets or unsets the variables, starts the program (a full path), then either
// waits for it (exit code passed on; 124 and the child killed on timeout) or,
// with --detach, prints the child's process id and returns at once. --copies
// starts N copies suspended and then lets them all go at once, one id a line.
//   run_with_env --kill PID  ends a process started with --detach.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring quoteForCommandLine(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Each copy is created suspended, so that none runs before all exist.
int startCopies(const std::wstring& program, const std::wstring& commandLine, const wchar_t* cwd, int copies) {
  std::vector<PROCESS_INFORMATION> started;
  for (int n = 0; n < copies; ++n) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = commandLine;
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, cwd,
                        &startup, &process)) {
      std::fprintf(stderr, "run_with_env: cannot start (error %lu)\n", GetLastError());
      return 3;
    }
    started.push_back(process);
  }
  for (PROCESS_INFORMATION& process : started) ResumeThread(process.hThread);
  for (PROCESS_INFORMATION& process : started) {
    std::printf("%lu\n", process.dwProcessId);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  std::fflush(stdout);
  return 0;
}

int killProcess(const wchar_t* pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(_wtoi(pid)));
  if (process == nullptr) return 1;
  TerminateProcess(process, 0);
  WaitForSingleObject(process, 5000);
  CloseHandle(process);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"--kill") == 0) return killProcess(argv[2]);
  DWORD timeout = 60000;
  bool detach = false;
  int copies = 1;
  const wchar_t* cwd = nullptr;
  int i = 1;
  for (; i < argc && std::wcscmp(argv[i], L"--") != 0; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--timeout-ms" && i + 1 < argc) {
      timeout = static_cast<DWORD>(_wtoi(argv[++i]));
    } else if (arg == L"--detach") {
      detach = true;
    } else if (arg == L"--copies" && i + 1 < argc) {
      copies = _wtoi(argv[++i]);
    } else if (arg == L"--cwd" && i + 1 < argc) {
      cwd = argv[++i];
    } else if (arg.size() > 1 && arg[0] == L'-') {
      SetEnvironmentVariableW(arg.substr(1).c_str(), nullptr);
    } else if (size_t eq = arg.find(L'=', 1); eq != std::wstring::npos) {
      SetEnvironmentVariableW(arg.substr(0, eq).c_str(), arg.substr(eq + 1).c_str());
    }
  }
  if (i + 1 >= argc) return 2;
  std::wstring program = argv[i + 1];
  std::wstring commandLine;
  for (int j = i + 1; j < argc; ++j) commandLine += (j > i + 1 ? L" " : L"") + quoteForCommandLine(argv[j]);
  if (detach && copies > 1) return startCopies(program, commandLine, cwd, copies);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd, &startup,
                      &process)) {
    std::fprintf(stderr, "run_with_env: cannot start (error %lu)\n", GetLastError());
    return 3;
  }
  CloseHandle(process.hThread);
  if (detach) {
    std::printf("%lu\n", process.dwProcessId);
    std::fflush(stdout);
    CloseHandle(process.hProcess);
    return 0;
  }
  DWORD exitCode = 124;
  if (WaitForSingleObject(process.hProcess, timeout) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &exitCode);
  } else {
    TerminateProcess(process.hProcess, 124);
  }
  CloseHandle(process.hProcess);
  return static_cast<int>(exitCode);
}
