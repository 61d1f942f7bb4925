// The storage service's requests that carry no file data: the access
// token, the instant-upload query (upload by content hash), the file id of
// a new upload and the commit of its transaction.
//
//   GET  /rest/1.1/token?appKey=K&timestamp=MS&signature=S   timer 401, 200 s
//   POST /rest/1.2/file/head   form token=T&json=J           timer 402, 20 s
//   GET  /rest/1.0/file/transaction?token=T&size=N&number=B[&ext=E]
//                                                             timer 403, 20 s
//   POST /rest/1.0/file/transaction?token=T&fileId=F          timer 406, 60 s
//
// K and the signing secret are the storage service's application key and
// secret (app_key_store.h, kinds 2 and 3, from service.ini); S is the hex MD5
// of K, MS and the secret. Every value in a query or form is escaped
// (escape_form_value); a value holding CR or LF refuses the request.
//
// Reports, exactly one per request (the handler is idle again when it
// comes):
//
// | case                     | token, file id, commit | instant upload    |
// |--------------------------|------------------------|-------------------|
// | "code" 0                 | success                | success, matches  |
// | "code" not 0             | that code              | success, no match |
// | not understood           | -1                     | success, no match |
// | no token / refused       | 15 (not the token)     | 74                |
// | network, status, timeout | the detail (I/O error, | 73                |
// |                          | -1, HTTP status, 0)    |                   |
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/storage_cmds.h"
#include "engine/storage/storage_handler.h"
#include "engine/storage/storage_links.h"

namespace engine {

class storage_token_source;

inline constexpr int32_t kStorageNoToken = 15;
inline constexpr int32_t kInstantUploadNetwork = 73;
inline constexpr int32_t kInstantUploadNoToken = 74;

class django_get_token_handler : public storage_handler {
 public:
  static constexpr uintptr_t kTimerId = 401;
  static constexpr uint32_t kTimeoutMs = 200000;

  django_get_token_handler(storage_token_results* owner,
                           std::string host,
                           uint16_t port);
  // `now_ms`: milliseconds since 1970, the request's timestamp.
  void send(int64_t now_ms);

  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 protected:
  bool is_timeout_timer(uintptr_t id) const override { return id == kTimerId; }

 private:
  storage_token_results* const owner_;
  cmd_get_django_token cmd_;
};

class DjangoInstantUploadHandler : public storage_handler {
 public:
  static constexpr uintptr_t kTimerId = 402;
  static constexpr uint32_t kTimeoutMs = 20000;

  DjangoInstantUploadHandler(instant_upload_results* owner,
                             storage_token_source* tokens,
                             std::string host,
                             uint16_t port);
  void send(const std::vector<upload_in_sec>& candidates);

  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 protected:
  bool is_timeout_timer(uintptr_t id) const override { return id == kTimerId; }

 private:
  instant_upload_results* const owner_;
  storage_token_source* const tokens_;
  std::vector<upload_in_sec> kept_;
  DjangoInstantUpload cmd_;
};

class django_get_metadata_handler : public storage_handler {
 public:
  static constexpr uintptr_t kTimerId = 403;
  static constexpr uint32_t kTimeoutMs = 20000;

  django_get_metadata_handler(file_id_results* owner,
                              storage_token_source* tokens,
                              std::string host,
                              uint16_t port);
  void send(const file_id_request& request);

  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 protected:
  bool is_timeout_timer(uintptr_t id) const override { return id == kTimerId; }

 private:
  file_id_results* const owner_;
  storage_token_source* const tokens_;
  std::u16string server_path_;
  django_get_metadata cmd_;
};

class django_post_up_transaction_handler : public storage_handler {
 public:
  static constexpr uintptr_t kTimerId = 406;
  static constexpr uint32_t kTimeoutMs = 60000;

  django_post_up_transaction_handler(commit_results* owner,
                                     storage_token_source* tokens,
                                     std::string host,
                                     uint16_t port);
  void send(const std::string& file_id);

  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 protected:
  bool is_timeout_timer(uintptr_t id) const override { return id == kTimerId; }

 private:
  commit_results* const owner_;
  storage_token_source* const tokens_;
  std::string file_id_;
  django_post_up_transaction cmd_;
};

// The current token, or false when there is none (or no source).
bool current_storage_token(storage_token_source* tokens, std::string& token);

}  // namespace engine
