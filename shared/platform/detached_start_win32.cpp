// Detached starts on Windows: CreateProcessW, hidden, with NUL as the only
// handles it inherits.
#include "detached_start.hpp"
#include "win32_support.hpp"

#include "../command_line.hpp"

namespace platform {
namespace {

using win32::Handle;

Handle openNullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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

bool startDetached(const std::string& program, const std::vector<std::string>& arguments) {
  std::optional<std::wstring> application = win32::widen(program);
  std::optional<std::wstring> commandLine = win32::widen(command_line::build(arguments));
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
