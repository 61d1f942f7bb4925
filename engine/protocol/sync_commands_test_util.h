// Test helpers of the sync-server commands: reply frames and body fields
// written out as bytes, a summary of a tree reply, a receiver of every
// handler's results that records them, and a waitable task running a
// function.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/worker_threads.h"
#include "engine/protocol/cmd_plexa_authcode.h"
#include "engine/protocol/cmd_plexa_commit.h"
#include "engine/protocol/cmd_plexa_get_tree.h"
#include "engine/protocol/cmd_plexa_login_by_token.h"
#include "engine/protocol/cmd_plexa_merge_account.h"
#include "engine/protocol/cmd_plexa_ping.h"
#include "engine/protocol/cmd_plexa_update.h"
#include "engine/protocol/cmd_plexa_usb_import.h"
#include "engine/protocol/raw_frame_test_util.h"
#include "engine/protocol/sync_command_links.h"
#include "engine/test/sync_thread_call.h"
#include "platform/text/utf.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace sync_commands_test {

using namespace std::string_literals;
using protocol_test::be32;

// The high 32 bits go first, so be64(0x0000000100000002) is be32(1) followed by be32(2).
inline std::string be64(uint64_t v) {
  return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v));
}
// The braces build a string from a list of two characters, high byte first: be16(0x1234) gives the
// bytes 0x12 0x34.
inline std::string be16(uint16_t v) {
  return std::string{static_cast<char>(v >> 8), static_cast<char>(v)};
}
// A length-prefixed string: the byte count, then the bytes with no terminator, so str("s") is
// be32(1) and one byte. Zero bytes inside the text are kept and counted.
inline std::string str(const std::string& s) {
  return be32(static_cast<uint32_t>(s.size())) + s;
}

// A reply frame of `number` with `body`.
inline std::string reply_frame(uint8_t number, const std::string& body) {
  // The s suffix on the literals keeps their embedded zero bytes; as plain C strings they would
  // end at the first zero. The header comes to 39 bytes: 2, then 16 of numbers, 16 of peer id, one
  // zero byte and the 4-byte body length.
  return "\x76"s + static_cast<char>(number) +
         "\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x03"
         "PEERID0123456789"s +
         '\0' + be32(static_cast<uint32_t>(body.size())) + body;
}

// Wraps the body in a frame carrying the reply's own number, so a test only writes out the body.
// The frame is destroyed on return, so nothing read from the reply later may point into it.
inline void decode(ssr_command& reply, const std::string& body) {
  const std::string frame = reply_frame(reply.number(), body);
  reply.decode(frame.data(), static_cast<uint32_t>(frame.size()));
}

// The length goes in as the room available, 65536 bytes, and is read back as the size of the
// encoded body, to which the buffer is then cut.
inline std::string body_of(ssr_command& request) {
  std::string buffer(1 << 16, '\0');
  uint32_t length = static_cast<uint32_t>(buffer.size());
  request.encode_body(buffer.data(), length);
  buffer.resize(length);
  return buffer;
}

// The account block: id, "s", 7, 8, 9, "n".
inline std::string account_bytes(uint64_t id) {
  // Only the id varies; the block is 38 bytes long for any id.
  return be64(id) + str("s") + be32(7) + be64(8) + be64(9) + str("n");
}

inline std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: with a signed char, a byte of 0x80 or more would shift to a
  // negative index. The byte 0xaf gives 10 and 15, so "af".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A summary of a tree reply: "id path[name time f1 f2 size hash extra]".
inline std::string tree_summary(const cmd_plexa_get_tree_resp& r) {
  // A reply with mode 1 and no names or directories comes out as "mode 1 names rejected 0".
  std::string out = "mode " + std::to_string(r.mode) + " names";
  for (const auto& n : r.names)
    out += " " + n;
  for (const auto& d : r.directories) {
    out += " | " + std::to_string(d.id) + " '" +
           platform::utf16_to_utf8(d.path) + "'";
    for (const auto& i : d.items) {
      // The hash is raw bytes and is printed as hex, while the extra text is appended as it
      // stands. The present value closes each item, after the fields listed above.
      out += " [" + platform::utf16_to_utf8(i.name) + " " +
             std::to_string(i.time) + " " + std::to_string(i.first_flag) + " " +
             std::to_string(i.second_flag) + " " + std::to_string(i.size) +
             " " + hex(i.hash) + " " + i.extra + " " +
             std::to_string(i.present) + "]";
    }
  }
  return out + " rejected " + std::to_string(r.rejected);
}

// What the receivers heard, one line per call.
class recorder : public sync_dispatcher_results,
                 public update_agent_results,
                 public usb_import_results,
                 public network_command_results {
 public:
  // The success handlers record code 0 and the failure handlers pass on the code they were given;
  // the detail is a compact text for a test to compare.
  struct event {
    std::string what;
    int32_t code = 0;
    std::string detail;
  };

  // Account 5 with merge entries 6 and 7 and final value 1 is recorded as "5:6,7,:1".
  void notify_login_by_token_success(
      cmd_plexa_login_by_token_resp& r) override {
    std::string ids;
    for (const auto& e : r.merge_list)
      ids += std::to_string(e.account_id) + ",";
    // The session first: a test that sees the event reads it at once.
    {
      // The inner scope releases the lock before add() takes it again; the mutex is not recursive,
      // so holding it across that call would deadlock.
      std::lock_guard hold(lock_);
      session = r.account.first_text;
    }
    add("login", 0,
        std::to_string(r.account.account_id) + ":" + ids + ":" +
            std::to_string(r.final_value));
  }
  void notify_login_by_token_failed(int32_t code,
                                    cmd_plexa_login_by_token_resp* r) override {
    // A failure may come without a reply, and a null one is recorded as "none" instead of a
    // status.
    add("login", code, r ? std::to_string(r->status()) : "none");
  }
  void notify_active_site_success(cmd_plexa_active_site_resp& r) override {
    add("site", 0, std::to_string(r.account.account_id));
  }
  void notify_active_site_failed(int32_t code,
                                 cmd_plexa_active_site_resp* r) override {
    add("site", code, r ? std::to_string(r->status()) : "none");
  }
  void notify_get_tree_success(cmd_plexa_get_tree_resp& r,
                               int32_t tag,
                               const std::u16string& display,
                               uint8_t f1,
                               uint8_t f2) override {
    {
      std::lock_guard hold(lock_);
      tree = tree_summary(r);
    }
    // The two flags are printed side by side as numbers: tag 3, display "a", flags 1 and 0 and
    // mode 2 give "3:a:10:2".
    add("tree", 0,
        std::to_string(tag) + ":" + platform::utf16_to_utf8(display) + ":" +
            std::to_string(f1) + std::to_string(f2) + ":" +
            std::to_string(r.mode));
  }
  // The stored tree summary is left alone here, so after a failure it still describes the last
  // successful reply.
  void notify_get_tree_failed(int32_t code,
                              cmd_plexa_get_tree_resp& r,
                              int32_t tag) override {
    add("tree", code,
        std::to_string(tag) + ":mode " + std::to_string(r.mode) + ":status " +
            std::to_string(r.status()));
  }
  void notify_commit_success(cmd_plexa_commit_resp& r) override {
    std::string results;
    for (const auto& p : r.path_results)
      results += p.path + "=" + std::to_string(p.result) + ",";
    add("commit", 0, std::to_string(r.path_results.size()) + ":" + results);
  }
  void notify_commit_failed(int32_t code,
                            cmd_plexa_commit_resp* r,
                            const cmd_plexa_commit& request) override {
    // The item count comes from the request, so it is known even without a reply: "none:3" for
    // three items.
    add("commit", code,
        std::string(r ? "reply" : "none") + ":" +
            std::to_string(request.items.size()));
  }
  void notify_ping_success(cmd_plexa_ping_resp& r) override {
    std::string states;
    for (const auto& st : r.states)
      states.append(" ").append(platform::utf16_to_utf8(st.text));
    add("ping", 0, r.address + states);
  }
  void notify_ping_failed(int32_t code, cmd_plexa_ping_resp* r) override {
    add("ping", code, r ? std::to_string(r->status()) : "none");
  }
  void notify_merge_account_result(cmd_plexa_merge_account_resp& r) override {
    add("merge", 0, std::to_string(r.account.account_id));
  }
  void notify_merge_account_failed(int32_t code,
                                   cmd_plexa_merge_account_resp* r) override {
    add("merge", code, r ? std::to_string(r->status()) : "none");
  }
  void notify_adjust_account_result(cmd_plexa_adjust_merge_account_resp& r,
                                    uint8_t choice) override {
    add("adjust", 0,
        std::to_string(r.account.account_id) + ":" + std::to_string(choice));
  }
  void notify_adjust_account_failed(int32_t code,
                                    uint64_t account,
                                    uint8_t choice) override {
    add("adjust", code, std::to_string(account) + ":" + std::to_string(choice));
  }
  void on_update_success(cmd_plexa_update_resp& r) override {
    // The hook runs on the calling thread without the lock held, so it may call the recorder's own
    // methods.
    if (on_update)
      on_update(r);
    r.read_changes();
    {
      std::lock_guard hold(lock_);
      // The text is built by appending, so the previous update's text must go first. Key 1 with
      // change "a" at time 10 and key 2 with no changes give "1:a@10 2:".
      update.clear();
      for (const auto& [key, ns] : r.namespaces) {
        update += std::to_string(key) + ":";
        for (const auto& [folded, c] : ns.changes)
          update += platform::utf16_to_utf8(c.name) + "@" +
                    std::to_string(c.time) + " ";
      }
    }
    add("update", 0, std::to_string(r.total_changes));
  }
  void on_update_failed(int32_t code, cmd_plexa_update_resp* r) override {
    add("update", code, r ? std::to_string(r->status()) : "none");
  }
  void on_usb_import_success(cmd_plexa_usb_import_resp& r) override {
    add("usb", 0,
        std::to_string(r.files.size()) + ":" + platform::utf16_to_utf8(r.text));
  }
  void NotifyUpdateUsbInfoFailed(int32_t code, uint16_t status) override {
    add("usb", code, std::to_string(status));
  }
  void on_set_cfg_info_success(cmd_plexa_set_cfg_info_resp&) override {
    add("cfg", 0, "");
  }
  void NotifySetSvrCfgInfoFailed(int32_t code, uint16_t status) override {
    add("cfg", code, std::to_string(status));
  }
  void notify_authcode_success(cmd_plexa_authcode_resp& r,
                               int32_t index) override {
    add("authcode", 0, std::to_string(index) + ":" + r.code);
  }
  void notify_authcode_failed(int32_t code,
                              cmd_plexa_authcode_resp* r,
                              int32_t index) override {
    add("authcode", code,
        std::to_string(index) + ":" +
            (r ? std::to_string(r->status()) : "none"));
  }
  // This is recorded like any other event, so it can be the one exchange_on_sync returns if it
  // arrives first.
  void clear_keepalive_pending() override { add("keepalive", 0, ""); }

  // Returns a copy made under the lock, so a test can walk it while handlers keep adding.
  std::vector<event> events() {
    std::lock_guard hold(lock_);
    return events_;
  }
  // What the last log-in, tree and update replies said (see above).
  std::string session, tree, update;
  // Run with an update's reply before it is read (the update agent asks for
  // the next page there).
  std::function<void(cmd_plexa_update_resp&)> on_update;
  // Takes a pointer to member, as in get(&recorder::tree), and copies that field under the lock.
  // Use it rather than the public field while handlers may still be running.
  std::string get(const std::string recorder::*field) {
    std::lock_guard hold(lock_);
    return this->*field;
  }
  // With nothing recorded yet it returns "nothing" with code -1, which no success handler records.
  event last() {
    std::lock_guard hold(lock_);
    return events_.empty() ? event{"nothing", -1, ""} : events_.back();
  }

 private:
  // Takes the lock itself, so a caller must not already hold it.
  void add(std::string what, int32_t code, std::string detail) {
    std::lock_guard hold(lock_);
    events_.push_back({std::move(what), code, std::move(detail)});
  }
  // Guards the events and the session, tree and update texts, but not on_update, which should be
  // set before handlers can run.
  std::mutex lock_;
  std::vector<event> events_;
};

// Runs `start` on the sync thread and waits for what it makes the recorder
// hear: the first event after the call (an empty event, and a failure, when
// none comes).
inline recorder::event exchange_on_sync(recorder& heard,
                                        const std::function<void()>& start) {
  // Counted before the call, so an event recorded while it is still running is not missed. With 3
  // events already heard, the answer is events[3].
  const size_t before = heard.events().size();
  EXPECT_TRUE(engine_test::run_on_sync_thread(start));
  EXPECT_TRUE(
      test_kit::eventually([&] { return heard.events().size() > before; }));
  // One snapshot serves both the size check and the indexing. Events are only ever appended, so
  // the index stays valid.
  const std::vector<recorder::event> events = heard.events();
  return events.size() > before ? events[before] : recorder::event{};
}

}  // namespace sync_commands_test

}  // namespace engine
