// The message record the client's message box takes (MsgBox::Show): the
// engine sink builds kind-2 records (tips, folder problems, ignored files);
// the notifications sink a kind-1 record (start the notification pop-up).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MsgBoxMessage {
  int32_t kind = 2;
  std::u16string caption;
  std::u16string _text;
  int32_t show_time = 0;  // milliseconds; 0: the message box's default
  std::u16string detail_text;
  std::vector<std::u16string> extra_texts;
  int32_t code = 0;
  int32_t minor_code = 0;
  bool flags[4] = {false, false, false, false};
};
