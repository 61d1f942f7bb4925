// The notice feed's and the banner list's replies and the notices store's
// values: the first byte picks the decoder, the rest is its input. Each
// decoder answers within its documented codes, reads the same bytes the same
// way twice, and a decoded stored value encodes and decodes back to itself.
#include <cstdint>
#include <string>

#include "engine/push/activities_store.h"
#include "engine/push/banner_handlers.h"
#include "engine/push/push_msg_activities.h"
#include "fuzz/fuzz_input.h"

namespace {

void feed_reply(const std::string& body) {
  engine::push_msg_activities a, b;
  int32_t ra = -1, rb = -1;
  const int32_t ca = a.parse(body, ra);
  const int32_t cb = b.parse(body, rb);
  FUZZ_CHECK(ca == cb && ra == rb);
  FUZZ_CHECK(ca == 0 || ca == engine::push_msg_activities::kNotJson ||
             ca == ra);
  if (ca != 0)
    FUZZ_CHECK(a.notifications.empty() ||
               ca == engine::push_msg_activities::kNotJson);
  for (const auto& [type, notices] : a.notifications) {
    for (const auto& [id, n] : notices)
      FUZZ_CHECK(n.type == type);
  }
}

void banner_reply(const std::string& body) {
  engine::get_banner_info a, b;
  int32_t ra = -1, rb = -1;
  const int32_t ca = a.parse(body, ra);
  const int32_t cb = b.parse(body, rb);
  FUZZ_CHECK(ca == cb && ra == rb);
  FUZZ_CHECK(a.banners.size() <= 1);
  if (ca != 0)
    FUZZ_CHECK(a.banners.empty());
  for (const engine::banner_item& i : a.banners)
    FUZZ_CHECK(i.image_format == "jpg" || i.image_format == "png");
}

void stored_value(const std::string& value) {
  const engine::activity_notice n =
      engine::activities_store::decode_notice(value);
  FUZZ_CHECK(engine::activities_store::decode_notice(value) == n);
  const std::string again = engine::activities_store::encode_notice(n);
  FUZZ_CHECK(engine::activities_store::decode_notice(again) == n);
  std::string type;
  int64_t id = 0;
  engine::activities_store::split_key(value, &type, &id);
  engine::activities_store::is_expired(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint8_t which = in.byte();
  const std::string rest = in.rest();
  switch (which % 3) {
    case 0:
      feed_reply(rest);
      break;
    case 1:
      banner_reply(rest);
      break;
    default:
      stored_value(rest);
      break;
  }
  return 0;
}
