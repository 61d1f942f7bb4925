// The replies of the account, web and storage requests (engine/web/): the
// first byte picks the reader, the rest is the reply body. Each reader
// answers within its documented codes, never reports a refusal as success,
// and reads the same body the same way twice.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/web/access_token_handlers.h"
#include "engine/web/phone_handlers.h"
#include "engine/web/public_link_handlers.h"
#include "engine/web/share_link_handlers.h"
#include "engine/web/web_commands.h"
#include "fuzz/fuzz_input.h"

namespace {

using engine::Access_Token_Info;

// A storage-service envelope whose data must be an object with a text "id".
class probe_cmd : public engine::django_cmd {
 protected:
  int build_request(nlohmann::ordered_json&) override { return 0; }
  int parse_data(const nlohmann::json& data) override {
    // The order of the tests matters: indexing a const json object by a key it lacks is undefined,
    // so contains must pass first. {"id":""} gives 0, since an empty text will do; {"id":5} gives
    // 1.
    return data.is_object() && data.contains("id") && data["id"].is_string()
               ? 0
               : 1;
  }
  void reset_fields() override {}
};

template <class Cmd>
int decode_twice(const std::string& body) {
  // Two fresh objects, so nothing the first decode leaves behind can sway the second.
  Cmd a, b;
  int32_t ea = 0, eb = 0;
  const int ra = a.decode(body, ea);
  const int rb = b.decode(body, eb);
  FUZZ_CHECK(ra == rb);
  FUZZ_CHECK(ra != 12);
  return ra;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  // The selector has to be taken before rest(), or it would become part of the body.
  const uint8_t which = in.byte();
  const std::string body = in.rest();
  // The remainder covers 0 to 11, so each byte value lands on a case: 3 and 15 both pick case 3.
  switch (which % 12) {
    case 0: {
      Access_Token_Info a, b;
      const int32_t r = engine::parse_token_reply(body, a);
      FUZZ_CHECK(r == 0 || r == 11 || r == 20);
      FUZZ_CHECK(engine::parse_token_reply(body, b) == r);
      FUZZ_CHECK(a.access_token == b.access_token && a.cc_id == b.cc_id);
      if (r == 0)
        FUZZ_CHECK(a.cc_id.empty() && !a.access_token.empty());
      break;
    }
    case 1: {
      engine::vcmd_create_share_link c;
      const int32_t r = engine::parse_share_link_reply(body, c);
      // Checked in both directions: a 0 without succ at 1 fails, and so does succ at 1 beside
      // another result.
      FUZZ_CHECK((r == 0) == (c.succ == 1));
      break;
    }
    case 2: {
      engine::vcmd_send_phone_sms c;
      const int32_t r = engine::parse_sms_reply(body, c);
      if (r == 0)
        FUZZ_CHECK(c.status.size() > 0 && !c.message.empty());
      break;
    }
    case 3: {
      const int32_t r = engine::parse_register_phone_reply(body);
      FUZZ_CHECK(r != 0 && r != 2 && r != 10201 && r != 10246);
      break;
    }
    case 4:
      // No result is checked here; the call only has to return on whatever body it gets.
      engine::parse_phone_code_reply(body);
      break;
    case 5: {
      const auto r = engine::parse_public_link_open_reply(body);
      if (r.code == 0)
        FUZZ_CHECK(!r.share_key.empty());
      break;
    }
    case 6: {
      const auto r = engine::parse_public_link_close_reply(body);
      // A message may come only with a nonzero code, though such a code may also come without one.
      FUZZ_CHECK(r.code != 0 || r.message.empty());
      break;
    }
    case 7:
      decode_twice<engine::vcmd_get_shared_list>(body);
      break;
    case 8:
      decode_twice<engine::vcmd_shared_invite>(body);
      break;
    case 9: {
      engine::vcmd_search_node c;
      int32_t e = 0;
      // The list must be as long as the total it reports. A negative total counts as 0 before the
      // cast, as -1 would turn into a huge size_t: 3 needs three entries, -1 needs none.
      if (c.decode(body, e) == 0)
        FUZZ_CHECK(c.fList.size() ==
                   static_cast<size_t>(c.totalNum > 0 ? c.totalNum : 0));
      break;
    }
    case 10:
      decode_twice<engine::vcmd_account_details>(body);
      break;
    case 11:
      // The probe has no decode of its own, so this runs the one it inherits, with parse_data
      // above judging the data.
      decode_twice<probe_cmd>(body);
      break;
  }
  return 0;
}
