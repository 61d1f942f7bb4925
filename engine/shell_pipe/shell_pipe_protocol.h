// The bytes of the engine's local socket for the file-manager extensions:
// one request message per connection, at most one reply message.
//
// Integers are little-endian; lengths count bytes. Byte 0 picks the request:
//
//   0  path state   [0][L:u32][L bytes: local path, UTF-16LE]
//                   reply [0][state:u32] (low byte: the overlay state)
//   1  sync root    [1]  reply [1][L:u32][the sync root, UTF-16LE]
//   2  account      [2]  reply [3][user id low:u32][high:u32][L:u32][login
//                   text as stored]; no reply without an account
//   3  no-op        [3]  no reply
//   10 command      [10][command:u8][L:u32][L bytes: local path, UTF-16LE]
//                   command 11: reply [10][11][L:u32][web host, UTF-16LE];
//                   other commands: no reply
//   anything else, an empty or over-long message: the error reply [2]
//
// Every length is checked before anything is read under it: 0 < L, L even
// (whole UTF-16 units), and the header and L bytes within the message. A
// path holding a NUL unit is refused. Replies are exactly as long as their
// content.
//
// Thread-safety: free functions without state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// Longest request message read; a longer one gets the error reply.
inline constexpr size_t kShellPipeMessageMax = 4096;

enum shell_pipe_opcode : uint8_t {
  shell_request_path_state = 0,
  shell_request_sync_root = 1,
  shell_request_account = 2,
  shell_request_no_op = 3,
  shell_request_command = 10,
};

// Reply bytes 0 of the account and error replies.
inline constexpr uint8_t kShellReplyAccount = 3;
inline constexpr uint8_t kShellReplyError = 2;

// Context-menu commands (byte 1 of request 10).
enum shell_command : uint8_t {
  shell_command_share_folder = 11,
  shell_command_view_on_web = 12,
  shell_command_get_link = 13,
  shell_command_file_express = 14,
  shell_command_history = 15,
  shell_command_upload = 16,
};

struct shell_pipe_request {
  enum kind_t {
    malformed,  // the error reply
    path_state,
    sync_root,
    account,
    no_op,
    menu_command,
    bad_menu_command,  // a request 10 whose length does not hold: no reply
  };
  kind_t kind = malformed;
  uint8_t command = 0;
  std::u16string path;
};

// Decodes one request message of `size` bytes (size 0: an empty message).
shell_pipe_request decode_shell_request(const uint8_t* data, size_t size);

std::vector<uint8_t> encode_path_state_reply(uint32_t state);
std::vector<uint8_t> encode_sync_root_reply(const std::u16string& root);
std::vector<uint8_t> encode_account_reply(uint64_t user_id,
                                          const std::string& login_text);
std::vector<uint8_t> encode_web_host_reply(const std::u16string& host);
std::vector<uint8_t> encode_error_reply();

// The requests, as an extension writes them.
std::vector<uint8_t> encode_path_request(uint8_t opcode,
                                         const std::u16string& path);
std::vector<uint8_t> encode_command_request(uint8_t command,
                                            const std::u16string& path);

}  // namespace engine
