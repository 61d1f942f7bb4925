// The storage service's request objects: what each request puts in its
// JSON parameters and what it reads from the "data" of the reply envelope
// (django_cmd). The handlers that send them are in storage_handlers.h and
// upload_data_handlers.h.
//
// Outcome of a reply (storage_outcome): 0 success, the service's non-zero
// "code", or -1 when the body is not a JSON object with a numeric "code"
// or its "data" lacks what the request needs. A body without "code" is
// never a success: a "{}" answer to a chunk head would otherwise skip
// sending a block the service does not hold.
//
// Thread-safety: an object belongs to the handler that owns it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/storage_records.h"
#include "engine/web/django_cmd.h"

namespace engine {

// The value reported for a reply that was not understood.
inline constexpr int32_t kStorageReplyUnreadable = -1;

int32_t storage_outcome(django_cmd& cmd, const std::string& body);

// Lower-case hex, two digits a byte.
std::string storage_hex(const std::string& bytes);

// The token request's signature: hex MD5 of key, time text and secret.
std::string storage_token_signature(const std::string& key,
                                    const std::string& time_text,
                                    const std::string& secret);

// Reads one file object of an instant-upload or multipart reply; "gcid"
// comes from "ext"/"zembra"/"gcid" or, failing that, a top-level "gcid".
django_file_info read_file_info(const nlohmann::json& object);

class cmd_get_django_token : public django_cmd {
 public:
  std::string token;
  int64_t expireTime = 0;
  int64_t createTime = 0;
  int64_t currentTime = 0;

 protected:
  int build_request(nlohmann::ordered_json&) override { return 0; }
  // A reply without a token text or without both times is not a token.
  int parse_data(const nlohmann::json& data) override;
  void reset_fields() override;
};

class DjangoInstantUpload : public django_cmd {
 public:
  // Read by build_request; the handler keeps the list.
  const std::vector<upload_in_sec>* candidates = nullptr;
  std::vector<django_file_info> files;

 protected:
  // [{"ext","gcid","md5"}, ...] in candidate order.
  int build_request(nlohmann::ordered_json& request) override;
  int parse_data(const nlohmann::json& data) override;
  void reset_fields() override { files.clear(); }
};

class django_get_metadata : public django_cmd {
 public:
  int32_t chunkNumber = 0;
  int64_t createTime = 0;
  std::string id;
  int64_t size = 0;
  int32_t status = 0;

 protected:
  int build_request(nlohmann::ordered_json&) override { return 0; }
  // Members are decimal texts; a reply without an "id" is not understood.
  int parse_data(const nlohmann::json& data) override;
  void reset_fields() override;
};

class django_post_up_transaction : public django_cmd {
 public:
  DjangoFileMetaData meta;

 protected:
  int build_request(nlohmann::ordered_json&) override { return 0; }
  // A reply without an "id" is not understood.
  int parse_data(const nlohmann::json& data) override;
  void reset_fields() override { meta = DjangoFileMetaData(); }
};

class django_post_chunk : public django_cmd {
 protected:
  int build_request(nlohmann::ordered_json&) override { return 0; }
  int parse_data(const nlohmann::json&) override { return 0; }
  void reset_fields() override {}
};

class django_multipart_upload : public django_cmd {
 public:
  std::vector<django_file_info> files;

 protected:
  int build_request(nlohmann::ordered_json&) override { return 0; }
  int parse_data(const nlohmann::json& data) override;
  void reset_fields() override { files.clear(); }
};

}  // namespace engine
