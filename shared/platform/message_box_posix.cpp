// The message box of the POSIX stand-in: the terminal.
#include <iostream>
#include <string>

#include "message_box.hpp"

namespace platform {
namespace {

constexpr unsigned kButtonMask = 0x0F;
constexpr unsigned kYesNo = 4;
constexpr int kIdOk = 1, kIdYes = 6, kIdNo = 7;

}  // namespace

int messageBox(std::string_view caption, std::string_view text, unsigned flags) {
  std::cerr << caption << ": " << text << std::endl;
  if ((flags & kButtonMask) != kYesNo) return kIdOk;
  std::cerr << "[yes/no] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return 0;
  return (answer == "y" || answer == "yes") ? kIdYes : kIdNo;
}

}  // namespace platform
