#include "notice_box.hpp"

#include "platform/message_box.hpp"

void messageBox(std::string_view caption, std::string_view text, unsigned flags) {
  platform::messageBox(caption, text, flags);
}
