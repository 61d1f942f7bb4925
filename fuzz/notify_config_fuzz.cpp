// The notification pop-up program's reading of "json.dat" (the user id, the
// bar and the message document) and of the history's numbers, on any bytes.
// The first byte picks how many history ids (taken from the next bytes) the
// document is read against. What is taken is sorted by start time and holds
// no id of the history; the same bytes read the same way twice.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tools/notify/atl_ini_ext.h"
#include "tools/notify/notify_config.h"
#include "tools/notify/notify_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  std::vector<int32_t> shown;
  for (int n = in.byte() % 4; n > 0; --n)
    shown.push_back(static_cast<int32_t>(in.u32()));
  const std::string content = in.bytes(in.size());

  // The history's number reading agrees with the C library's within range.
  const std::string head = content.substr(0, 40);
  if (head.find('\0') == std::string::npos) {
    errno = 0;
    const long long c = std::strtoll(head.c_str(), nullptr, 10);
    const int32_t ours = notify::ReadHistoryNumber(head);
    if (errno == 0 && c >= INT32_MIN && c <= INT32_MAX) {
      FUZZ_CHECK(ours == c);
    } else {
      FUZZ_CHECK(ours == 0);
    }
  }

  std::string user, json;
  if (!notify::SplitNotifyConfig(content, &user, &json))
    return 0;
  FUZZ_CHECK(user.find('|') == std::string::npos);
  FUZZ_CHECK(user.size() + 1 + json.size() == content.size());
  std::vector<notify::NotifyMessage> messages, again;
  const bool ok = notify::ParseNotifyMessages(json, shown, &messages);
  FUZZ_CHECK(notify::ParseNotifyMessages(json, shown, &again) == ok);
  FUZZ_CHECK(messages.size() == again.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    FUZZ_CHECK(std::find(shown.begin(), shown.end(), messages[i].msgid) ==
               shown.end());
    if (i)
      FUZZ_CHECK(messages[i - 1].starttime <= messages[i].starttime);
  }
  return 0;
}
