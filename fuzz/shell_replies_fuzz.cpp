// The engine's replies as the file-manager extensions read them
// (shell/common/shell_pipe_client.h): each input is one reply, in a buffer
// of exactly its size. A sync root is read only from bytes that came, is
// never empty and fits the reply; a path state needs a status 0 and reads
// the next byte or 0; a failure leaves the outputs untouched.
#include <vector>

#include "fuzz/fuzz_input.h"
#include "shell/common/shell_pipe_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The decoders read at most the received bytes of a reply buffer.
  std::vector<uint8_t> reply(data, data + size);
  reply.resize(shell::kPipeBufferSize, 0xA5);
  const size_t received = size < reply.size() ? size : reply.size();

  std::u16string root = u"unchanged";
  if (shell::ParseSyncRootReply(reply.data(), received, &root)) {
    FUZZ_CHECK(received >= 5 && data[0] == 1);
    FUZZ_CHECK(!root.empty());
    FUZZ_CHECK(5 + root.size() * 2 <= received);
    for (size_t i = 0; i < root.size(); ++i)
      FUZZ_CHECK(root[i] == char16_t(data[5 + 2 * i] | data[6 + 2 * i] << 8));
  } else {
    FUZZ_CHECK(root == u"unchanged");
  }

  uint8_t state = 0xEE;
  if (shell::ParsePathStateReply(reply.data(), received, &state)) {
    FUZZ_CHECK(received >= 1 && data[0] == 0);
    FUZZ_CHECK(state == (received >= 2 ? data[1] : 0));
  } else {
    FUZZ_CHECK(state == 0xEE);
    FUZZ_CHECK(received == 0 || data[0] != 0);
  }
  return 0;
}
