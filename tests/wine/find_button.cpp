// Finds a button of a visible message box under Wine, for a test that then clicks
// it on the X display. Usage:
//   find_button <caption> <button id>
// Prints the button's centre in screen coordinates ("x y") and exits 0, or exits 1
// when no visible box with that caption has that button (yet).
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

struct Search {
  const wchar_t* caption;
  int buttonId;
  HWND button = nullptr;
};

BOOL CALLBACK inspect(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  if (!IsWindowVisible(window) || std::wcscmp(title, search->caption) != 0) return TRUE;
  HWND button = GetDlgItem(window, search->buttonId);
  if (button == nullptr || !IsWindowVisible(button) || !IsWindowEnabled(button)) return TRUE;
  search->button = button;
  return FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  Search search{argv[1], _wtoi(argv[2])};
  EnumWindows(inspect, reinterpret_cast<LPARAM>(&search));
  if (search.button == nullptr) return 1;
  RECT box{};
  GetWindowRect(search.button, &box);
  std::printf("%ld %ld\n", (box.left + box.right) / 2, (box.top + box.bottom) / 2);
  return 0;
}
