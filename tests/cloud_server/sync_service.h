// The binary sync service's commands, answered from the test cloud's state:
// accounts and credentials (server_state) and the cloud tree (account_store).
//
//   17 log-in by token   a live access token -> a new session (16 raw bytes)
//                        and the account block; once after a test asked
//                        (login_answers): status 10232 (open the service)
//                        or 10233 (a merge offer with its accounts)
//   18 active site       a live session of the header's account
//   19 merge / adjust    told apart by the body: exactly 16 bytes is a merge
//    4 authcode          a session -> a one-use code (16 raw bytes, 300 s)
//    5 ping              a session -> address 0.0.0.0, space, namespaces
//    6 update            a session -> per namespace the changes after a version
//   13 get_tree          a path and a mode -> the live tree below it
//    7 commit            a session -> items applied to the tree
//   14 photo import      a session -> the import version, folder and hashes
//   15 set config        a session -> the import folder stored
//
// A command whose session is not live, or whose header names another
// account, gets status 10301; a body that does not parse gets status 1 (the
// commit reply with its fields, which the client reads whatever the status).
//
// Thread-safety: answer() may run on any connection thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cloud {

struct route_env;
struct sync_frame;

// An account offered in a log-in answer 10233.
struct login_offer {
  uint64_t id = 0;
  uint32_t kind = 0;  // 2: the account itself; else a partner account
  std::string texts[3];
};

// What the next log-in by token of an account is answered.
struct login_answer {
  uint16_t status = 0;  // 10232 or 10233
  uint64_t value = 0;   // the reply's final value
  std::vector<login_offer> offers;
};

// The answers tests asked for, each used by one log-in.
class login_answers {
 public:
  void set(uint64_t user, login_answer answer);
  std::optional<login_answer> take(uint64_t user);
  void clear();

 private:
  std::mutex lock_;
  std::map<uint64_t, login_answer> answers_;  // guarded by lock_
};

// The env's answers, made on first use.
login_answers& login_answers_of(route_env& env);

class sync_service {
 public:
  explicit sync_service(route_env& env);

  // The reply body to the request `in`; *account gets the account id for the
  // reply header (0 when the request names no live account).
  std::string answer(const sync_frame& in, uint64_t* account);
  // Forgets the photo-import state.
  void reset();

 private:
  struct import_state {
    uint32_t version = 0;
    std::string folder =
        "/\xE5\xAF\xBC\xE5\x85\xA5\xE7\x9A\x84\xE7\x85\xA7"
        "\xE7\x89\x87";  // "/导入的照片"
    std::set<std::string> hashes;
  };

  route_env& env_;
  std::mutex lock_;
  std::map<uint64_t, import_state> imports_;  // guarded by lock_
};

}  // namespace cloud
