// The replies of the storage service's requests (engine/storage/): the first
// byte picks the reader, the rest is the reply body. Every reader reads the
// same body the same way twice, the block-list reader never hands out a hash
// that is not 20 bytes nor more hashes than the body could hold, and a reply
// counts as success only with a numeric "code" of 0.
#include <cstdint>
#include <string>

#include "engine/storage/cmd_block_list_searcher.h"
#include "engine/storage/storage_cmds.h"
#include "fuzz/fuzz_input.h"

namespace {

template <class Cmd>
int32_t outcome_twice(const std::string& body) {
  Cmd a, b;
  const int32_t ra = engine::storage_outcome(a, body);
  const int32_t rb = engine::storage_outcome(b, body);
  FUZZ_CHECK(ra == rb);
  // Success only when the service's own code read 0.
  FUZZ_CHECK(ra != 0 || a.code() == 0);
  FUZZ_CHECK(ra == 0 || ra == engine::kStorageReplyUnreadable ||
             ra == a.code());
  return ra;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint8_t which = in.byte();
  const std::string body = in.rest();
  switch (which % 7) {
    case 0: {
      engine::cmd_block_list_searcher_resp resp;
      const bool ok = resp.decode_parameters(
          reinterpret_cast<const uint8_t*>(body.data()), body.size());
      const std::vector<std::string>& hashes = resp.hashes;
      FUZZ_CHECK(ok || hashes.empty());
      FUZZ_CHECK(hashes.size() * 28 <= body.size());
      for (const std::string& h : hashes)
        FUZZ_CHECK(h.size() == 20);
      break;
    }
    case 1: {
      engine::cmd_get_django_token t;
      if (engine::storage_outcome(t, body) == 0)
        FUZZ_CHECK(!t.token.empty());
      outcome_twice<engine::cmd_get_django_token>(body);
      break;
    }
    case 2:
      outcome_twice<engine::DjangoInstantUpload>(body);
      break;
    case 3: {
      engine::django_get_metadata m;
      if (engine::storage_outcome(m, body) == 0)
        FUZZ_CHECK(!m.id.empty());
      outcome_twice<engine::django_get_metadata>(body);
      break;
    }
    case 4:
      outcome_twice<engine::django_post_up_transaction>(body);
      break;
    case 5:
      outcome_twice<engine::django_post_chunk>(body);
      break;
    default:
      outcome_twice<engine::django_multipart_upload>(body);
      break;
  }
  return 0;
}
