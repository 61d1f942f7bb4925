// The message document of "json.dat" turned into the list of messages to
// show:
//
//   {"platform": "windows",
//    "message": [{"ver": 1, "msgid": 7, "title": "...", "content": "...",
//                 "weburl": "https://...", "imgurl": "...", "msgtime": 0,
//                 "starttime": 100, "endtime": 200}, ...]}
//
// Every member named here must be there with its type, or the whole document
// is refused. A message whose id the shown-message history holds is skipped
// before its other members are looked at. The list comes out sorted by start
// time, earliest first (also after a refusal, which shows nothing anyway).
//
// Numbers: a JSON number is cut toward zero to a signed 64-bit integer, and
// a number outside that range is refused like a member of another type (no
// undefined conversion). The id may also be any unsigned 64-bit number (the
// service's range of ids); it is the low 32 bits of the number, read as
// signed (the history keeps 32-bit ids: 2^32 + 5 is 5, 2^64 - 1 is -1, as the
// service's history prune matches them); the times keep all 64 bits, so a
// time past 2038 still sorts after the earlier ones.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace notify {

struct NotifyMessage {
  int32_t ver = 0;         // kept, not used
  int32_t msgid = 0;       // history and de-duplication
  std::u16string title;    // the pop-up's title
  std::u16string content;  // the pop-up's text
  std::u16string weburl;   // the page a click opens
  int64_t msgtime = 0;     // kept, not used
  int64_t starttime = 0;   // sort key
  int64_t endtime = 0;     // kept, not used
};

// The value of the JSON number `text` would have, as the rules above; false
// when it is outside the signed 64-bit range. Exposed for the tests.
bool TruncateJsonNumber(double value, int64_t* out);

// Appends the messages to show to *messages. Texts are UTF-8 in the file and
// become UTF-16 (bytes that are not UTF-8 become U+FFFD). A document whose
// "platform" is not "windows" gives no message and succeeds. The JSON reader
// refuses text nested deeper than the project's limit.
bool ParseNotifyMessages(std::string_view json_text,
                         const std::vector<int32_t>& shown,
                         std::vector<NotifyMessage>* messages);

}  // namespace notify
