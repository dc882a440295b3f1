// Checks the command-line encoding against the system's own splitter:
// CommandLineToArgvW must give back every argument list unchanged.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "command_line.hpp"
#include "platform/win32_support.hpp"

namespace {

std::vector<std::string> splitBySystem(const std::string& line) {
  // A program name in front, since the first token follows different rules.
  std::wstring wide = L"prog.exe " + platform::win32::widen(line).value();
  int count = 0;
  wchar_t** args = CommandLineToArgvW(wide.c_str(), &count);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(platform::win32::narrow(args[i]));
  LocalFree(args);
  return out;
}

TEST(CommandLineRoundTrip, SystemSplitterRecoversEveryArgument) {
  std::vector<std::vector<std::string>> lists = {
      {""},
      {"a", "", "b"},
      {"with space", "tab\there"},
      {"quote\"inside", "\"", "\"\""},
      {"trailing\\", "trailing space\\", "C:\\my dir\\\\"},
      {"run\\\\\"of\\\\\\\"slashes", "\\\\server\\share"},
      {"--user-data-dir=C:\\Users\\A B\\AppData\\Local\\State\\EdgeProfile"},
      {"url.dll,FileProtocolHandler", "http://127.0.0.1:18820/"},
      {"\xE0\xA6\x86\xE0\xA7\x9F \xE0\xA6\xAC"},
  };
  for (const auto& list : lists) EXPECT_EQ(splitBySystem(command_line::build(list)), list);
}

}  // namespace
