// The notifications service's readers of its servers' replies
// (notifications/message_document.h): the item reply, the user-group and the
// incremental-data replies, and the display-window filter over a document
// read from the same bytes. The first byte chooses the reader's view of the
// rest. Whatever the bytes: a readable item becomes a document whose file
// form reads back to the same item and is shown by the pop-up program under
// the same id, a negative id reads as 0, the filter keeps only messages
// inside their window, and the same bytes always read the same way.
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "notifications/message_document.h"
#include "tools/notify/notify_messages.h"

using namespace notifications;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const int64_t now = static_cast<int64_t>(in.u32());
  const std::string body = in.rest();

  notification_item item;
  if (read_item_reply(body, &item)) {
    const document doc = make_item_document(item);
    const std::string text = write_document(doc);
    document back;
    FUZZ_CHECK(read_json_object(text, &back));
    FUZZ_CHECK(back == doc);
    FUZZ_CHECK(write_document(back) == text);
    document windowed = doc;
    const size_t kept = filter_to_window(windowed, now);
    FUZZ_CHECK(kept == (item.sended_at < now && now < item.expired_at ? 1u
                                                                        : 0u));
    // The pop-up program shows what the service writes, under the id whose
    // low 32 bits the service's history prune matches.
    std::vector<notify::NotifyMessage> shown;
    FUZZ_CHECK(notify::ParseNotifyMessages(text, {}, &shown));
    FUZZ_CHECK(shown.size() == 1);
    FUZZ_CHECK(shown[0].msgid ==
               static_cast<int32_t>(static_cast<uint32_t>(item.id)));
    // A negative id saturates at 0.
    document reply;
    FUZZ_CHECK(read_json_object(body, &reply));
    const auto data = reply.find("data");
    if (data != reply.end() && data->is_object()) {
      const auto id = data->find("id");
      const bool negative =
          id != data->end() &&
          ((id->is_number_integer() && !id->is_number_unsigned() &&
            id->get<int64_t>() < 0) ||
           (id->is_number_float() && id->get<double>() < 0));
      if (negative)
        FUZZ_CHECK(item.id == 0);
    }
  }
  notification_item again;
  FUZZ_CHECK(read_item_reply(body, &again) ==
             read_item_reply(body, &item));

  int32_t error = 0, up = 0, down = 0;
  std::vector<std::string> attributes;
  const bool group = read_user_group_reply(body, &error, &attributes);
  const bool incremental = read_incremental_reply(body, &error, &up, &down);
  document doc;
  const bool object = read_json_object(body, &doc);
  FUZZ_CHECK(group == object && incremental == object);
  if (object) {
    const size_t kept = filter_to_window(doc, now);
    FUZZ_CHECK(kept == message_array(doc).size());
    for (const document& m : message_array(doc)) {
      FUZZ_CHECK(member_int64(m, "starttime") < now);
      FUZZ_CHECK(now < member_int64(m, "endtime"));
    }
  }
  return 0;
}
