// The payloads of the frame messages CPlexa posts to itself, and the small
// conversions the engine object's methods share. Internal to the facade.
//
// A payload is made on the caller's thread, owned by the message from the
// moment it is posted, and deleted on the frame thread after its request ran
// (or when the frame discards the message). Every payload derives from
// plexa_payload, so it is deleted through one virtual destructor whatever
// its code.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/facade/plexa_links.h"
#include "interfaces/plexa.h"

namespace engine {

// Internal to the engine object's sources.
namespace facade {

struct plexa_payload {
  plexa_payload() { ++live_; }
  plexa_payload(const plexa_payload&) { ++live_; }
  virtual ~plexa_payload() { --live_; }
  // Payloads alive now (tests look for leaks through it).
  static int live_count() { return live_; }

 private:
  static std::atomic<int> live_;
};

// 7
struct share_accept_record : plexa_payload {
  uint64_t namespace_id = 0;
  int32_t action = 0;
};

// 8
struct share_invite_record : plexa_payload {
  std::u16string folder;
  std::u16string text;
  std::vector<std::u16string> users;
};

// 9 (phone number), 25 (server path of the new folder): one UTF-8 text.
struct text_record : plexa_payload {
  std::string text;
};

// 10
struct register_phone_record : plexa_payload {
  std::string phone;
  std::string password_digest;  // 16 bytes
  std::string code;
};

// 11
struct account_details_record : plexa_payload {
  uint64_t user_id = 0;
};

// 15
struct sms_record : plexa_payload {
  std::string phone;
  int32_t business_type = 0;
  std::string text;
};

// 16
struct link_record : plexa_payload {
  std::u16string path;
  int32_t value = 0;
  bool selector = false;
};

// 17
struct close_link_record : plexa_payload {
  std::string link_id;
  int32_t link_handle = 0;
  bool selector = false;
};

// 19, 23: local paths and the destination's server path.
struct node_list_record : plexa_payload {
  std::vector<std::u16string> paths;
  std::u16string destination;
};

// 20
struct rename_record : plexa_payload {
  std::u16string path;
  std::u16string new_name;
};

// 21
struct search_record : plexa_payload {
  std::vector<std::string> keywords;
  std::string folder;
};

// 22: the pending delete list (local paths).
struct path_list_record : plexa_payload {
  std::vector<std::u16string> paths;
};

// True for the codes whose first parameter is a payload.
bool carries_payload(uint32_t code);

// --- Conversions of the client's arguments ---

// The text, or empty for null.
std::u16string text_of(const char16_t* text);
std::string utf8_of(const char16_t* text);
// A copy of the list (null: empty; a null text: an empty string).
std::vector<std::u16string> copy_list(const plexa_text_list* list);
device_record copy_device(const Msg_System_Base_Info* device);
// The server path of a local path; empty outside the sync folder.
server_path server_path_of(const std::u16string& local);
// Keeps only the paths that have a server path: a node without one would
// name no cloud item (or, read as empty, the cloud root).
std::vector<std::u16string> with_server_path(
    const std::vector<std::u16string>& paths);

// The list as one block from the C heap (header, pointer array, texts) that
// its receiver frees with free(); throws std::bad_alloc when out of memory.
plexa_text_list* new_text_list_block(const std::vector<std::u16string>& texts);

}  // namespace facade

}  // namespace engine
