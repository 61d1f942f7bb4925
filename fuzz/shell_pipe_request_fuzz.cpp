// A request message of the engine's local socket for the file-manager
// extensions, read as the server reads it: each input is one message, in a
// buffer of exactly its size. What decodes must lie within the message and,
// written again as an extension writes it, give back the message's bytes.
#include <cstring>
#include <vector>

#include "engine/shell_pipe/shell_pipe_protocol.h"
#include "fuzz/fuzz_input.h"

using engine::shell_pipe_request;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> message(data, data + size);
  const shell_pipe_request r =
      engine::decode_shell_request(message.data(), message.size());
  if (size == 0 || size > engine::kShellPipeMessageMax)
    FUZZ_CHECK(r.kind == shell_pipe_request::malformed);
  std::vector<uint8_t> again;
  switch (r.kind) {
    case shell_pipe_request::path_state:
      again =
          engine::encode_path_request(engine::shell_request_path_state, r.path);
      break;
    case shell_pipe_request::menu_command:
      again = engine::encode_command_request(r.command, r.path);
      break;
    default:
      FUZZ_CHECK(r.path.empty());
      break;
  }
  if (!again.empty()) {
    FUZZ_CHECK(!r.path.empty());
    for (char16_t c : r.path)
      FUZZ_CHECK(c != 0);
    FUZZ_CHECK(again.size() <= size);
    FUZZ_CHECK(std::memcmp(again.data(), message.data(), again.size()) == 0);
  }
  // The replies are as long as their content.
  FUZZ_CHECK(engine::encode_sync_root_reply(r.path).size() ==
             5 + 2 * r.path.size());
  return 0;
}
