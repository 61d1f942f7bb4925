// django_cmd: the base of the storage service's JSON requests and replies.
// A subclass builds its request as a JSON value and reads the "data" member
// of the reply; the base writes the request text and reads the envelope
//   {"code": <number>, "msg": "<text>", "data": <value>}.
//
// Result codes of encode() and decode(): 0 success; 11 the reply is not one
// JSON object, has no number "code", or the subclass did not understand its
// data; 12 the request could not be built or written; any other value is the
// server's non-zero "code", truncated toward zero (3.7 reads 3). Members are
// read leniently (json_fields.h): a missing "msg" is the empty text, a
// missing "data" is handed to the subclass as null.
//
// A reply without a numeric "code" is not understood: reading it as 0 would
// turn an answer that says nothing into a success.
//
// Also here: the account package record of the web API's account reply and
// its two readers.
//
// Thread-safety: an object belongs to the thread that runs it; the readers
// are pure functions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace engine {

class django_cmd {
 public:
  static constexpr int kReplyUnreadable = 11;
  static constexpr int kRequestUnbuildable = 12;

  django_cmd();
  django_cmd(const django_cmd&) = delete;
  django_cmd& operator=(const django_cmd&) = delete;
  virtual ~django_cmd();

  // The request text into `out` (replaced): 0, or 12 (`out` unchanged).
  int encode(std::string& out);
  // Reads a reply; `code` receives the server's code whenever it was read.
  int decode(const std::string& reply, int32_t& code);
  // Code -1, message empty, then the subclass's fields.
  void reset();

  int32_t code() const { return code_; }
  const std::string& message() const { return message_; }

 protected:
  // Fills `request`: 0, or non-zero to refuse.
  virtual int build_request(nlohmann::ordered_json& request) = 0;
  // Reads the subclass's fields from the reply's "data" (null when the reply
  // has none): 0, or non-zero when it lacks what is needed.
  virtual int parse_data(const nlohmann::json& data) = 0;
  virtual void reset_fields() = 0;

 private:
  std::unique_ptr<nlohmann::ordered_json> request_;
  std::unique_ptr<nlohmann::json> data_;
  int32_t code_ = -1;
  std::string message_;
};

// The VIP and storage-package figures of an account, as the account reply
// carries them.
struct account_package {
  int32_t vipType = 0;  // the low 32 bits of the 64-bit value sent
  int32_t bVip = 0;
  int32_t bPreVip = 0;
  int64_t growth = 0;
  int32_t daygrow = 0;
  int32_t vipLevel = 0;
  int32_t hisday = 0;
  int32_t delday = 0;
  int32_t monthSpace = 0;
  int32_t monthVip = 0;
  int64_t endTime = 0;
  int32_t bYear = 0;
  int32_t bFile = 0;
  int32_t bFound = 0;
  int32_t bOpenFound = 0;
  int32_t reserved = 0;  // not read
  int32_t spaceType = 0;
};

// Each member is a JSON string holding a decimal number of its width
// ("vipType", "growth" and "endTime" 64-bit, the others 32-bit). The members
// are read in the order of the record; the first one that is missing, not a
// string or not such a number answers false, and no later member is read.
// `object` may be any JSON value (a non-object has no members).
bool read_vip_info(const nlohmann::json& object, account_package& out);
bool read_space_info(const nlohmann::json& object, account_package& out);

}  // namespace engine
