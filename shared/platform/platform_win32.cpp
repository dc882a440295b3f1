// The product's platform: Win32, UTF-16 at every call.
#include <windows.h>

#include "platform.hpp"
#include "win32_support.hpp"

#include "../command_line.hpp"
#include "../paths.hpp"

namespace platform {
namespace win32 {

std::optional<std::wstring> widen(std::string_view text) {
  if (text.empty()) return std::wstring();
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), size);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

}  // namespace win32

namespace {

using win32::Handle;
using win32::widen;

std::wstring widePath(const std::string& path) { return widen(path).value_or(std::wstring()); }

FsError fsErrorFromLastError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return FsError::notFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return FsError::accessDenied;
    default:
      return FsError::other;
  }
}

Handle openNullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool isPlainFile(const std::string& path) {
  PathStatus status = pathStatus(path);
  return status.error == FsError::none && !status.isDirectory;
}

// One attribute (the inherited-handle list) in an extended start-up information.
struct AttributeList {
  std::string storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;

  explicit AttributeList(HANDLE* handles, size_t count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.resize(size);
    list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
      list = nullptr;
    }
  }
  ~AttributeList() {
    if (list != nullptr) DeleteProcThreadAttributeList(list);
  }
};

}  // namespace

char pathSeparator() { return '\\'; }

std::optional<std::string> environmentValue(const std::string& name) {
  std::optional<std::wstring> wideName = widen(name);
  if (!wideName) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wideName->c_str(), value.data(),
                                           static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return win32::narrow(value);
    }
    value.resize(length);
  }
}

int messageBox(std::string_view caption, std::string_view text, unsigned flags) {
  using MessageBoxFn = int WINAPI(HWND, LPCWSTR, LPCWSTR, UINT);
  auto* show = win32::systemFunction<MessageBoxFn>(L"user32.dll", "MessageBoxW");
  if (show == nullptr) return 0;
  // A text with a zero character cannot be passed whole; it goes as no text.
  std::optional<std::wstring> wideText, wideCaption;
  if (text.find('\0') == std::string_view::npos) wideText = widen(text);
  if (caption.find('\0') == std::string_view::npos) wideCaption = widen(caption);
  return show(nullptr, wideText ? wideText->c_str() : nullptr,
              wideCaption ? wideCaption->c_str() : nullptr, flags);
}

std::int64_t systemMetric(int index) {
  using GetSystemMetricsFn = int WINAPI(int);
  auto* metric = win32::systemFunction<GetSystemMetricsFn>(L"user32.dll", "GetSystemMetrics");
  return metric == nullptr ? 0 : metric(index);
}

PathStatus pathStatus(const std::string& path) {
  // Opening the path (not just reading its attributes) follows links to their target.
  Handle file(CreateFileW(widePath(path).c_str(), 0,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return {fsErrorFromLastError(GetLastError()), false};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return {fsErrorFromLastError(GetLastError()), false};
  return {FsError::none, (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

bool createDirectories(const std::string& path) {
  std::string clean = paths::normalise(path, '\\');
  for (size_t i = 1; i <= clean.size(); ++i) {
    if (i == clean.size() || clean[i] == '\\') CreateDirectoryW(widePath(clean.substr(0, i)).c_str(), nullptr);
  }
  return pathStatus(clean).isDirectory;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  Handle file(CreateFileW(widePath(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::nullopt;
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  for (;;) {
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    if (got == 0) return content;
    content.append(buffer, got);
  }
}

bool writeWholeFile(const std::string& path, std::string_view bytes) {
  Handle file(CreateFileW(widePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

bool removeFile(const std::string& path) { return DeleteFileW(widePath(path).c_str()) != 0; }

std::optional<std::string> findProgramInPath(const std::string& name) {
  // Like the shell, a program in the current directory would be found first unless
  // NoDefaultCurrentDirectoryInExePath is set; such a match is refused, never run.
  if (!environmentValue("NoDefaultCurrentDirectoryInExePath") && isPlainFile(".\\" + name))
    return std::nullopt;
  std::string list = environmentValue("PATH").value_or("");
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string directory = list.substr(start, end - start);
    if (directory.size() >= 2 && directory.front() == '"' && directory.back() == '"')
      directory = directory.substr(1, directory.size() - 2);
    start = end + 1;
    // An entry that depends on a current directory ("bin", "C:", "C:bin", "\\bin")
    // could name anything; it is passed over.
    if (!paths::isFullPath(directory, '\\')) continue;
    std::string candidate = paths::join({directory, name}, '\\');
    if (isPlainFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> urlHandlerArguments(const std::string& url) {
  return {"rundll32.exe", "url.dll,FileProtocolHandler", url};
}

bool startDetached(const std::string& program, const std::vector<std::string>& arguments) {
  std::optional<std::wstring> application = widen(program);
  std::optional<std::wstring> commandLine = widen(command_line::build(arguments));
  if (!application || !commandLine) return false;
  Handle input = openNullDevice(GENERIC_READ);
  Handle output = openNullDevice(GENERIC_WRITE);
  Handle error = openNullDevice(GENERIC_WRITE);
  if (!input.valid() || !output.valid() || !error.valid()) return false;
  HANDLE inherited[3] = {input.get(), output.get(), error.get()};
  AttributeList attributes(inherited, 3);
  if (attributes.list == nullptr) return false;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = error.get();
  startup.lpAttributeList = attributes.list;

  LPWCH environment = GetEnvironmentStringsW();
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(application->c_str(), commandLine->data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                environment, nullptr, &startup.StartupInfo, &process);
  if (environment != nullptr) FreeEnvironmentStringsW(environment);
  if (!started) return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace platform
