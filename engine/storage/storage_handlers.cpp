/*
 * Sends the storage requests that carry no file data and turns each ending into a call on the
 * owner. Every send() resets its command and builds a query or form, then either reports failure
 * at once, when the token is missing or a value is refused, or hands the text to start(). The
 * ending then arrives in handle_response or handle_network_error, which call end() before they
 * report. storage_outcome decides between success and failure, except for the instant upload,
 * where its result is ignored. A null owner drops the report, not the request.
 */
#include "engine/storage/storage_handlers.h"

#include "engine/web/app_key_store.h"
#include "engine/web/web_links.h"

namespace engine {

namespace {

constexpr char kAcceptEncoding[] = "Accept-Encoding: gzip,deflate";
constexpr char kNoCache[] = "Cache-Control: no-cache";

// The length is passed explicitly, so a zero byte in the body does not cut the text short.
std::string body_text(const uint8_t* data, uint32_t length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

}  // namespace

bool current_storage_token(storage_token_source* tokens, std::string& token) {
  // Cleared first, so a caller's old text cannot pass for a token when there is no source. An
  // empty token counts as none.
  token.clear();
  return tokens && tokens->get_token(token) && !token.empty();
}

// ---- token

django_get_token_handler::django_get_token_handler(storage_token_results* owner,
                                                   std::string host,
                                                   uint16_t port)
    : storage_handler(std::move(host), port), owner_(owner) {}

void django_get_token_handler::send(int64_t now_ms) {
  cmd_.reset();
  const std::string key = get_app_key(2);
  // Made once and used twice: the timestamp in the query and the one inside the signature have to
  // be the same text.
  const std::string time_text = std::to_string(now_ms);
  query_builder q("/rest/1.1/token");
  q.add("?appKey=", key)
      .add("&timestamp=", time_text)
      .add("&signature=",
           storage_token_signature(key, time_text, get_app_key(3)));
  if (!q.ok()) {
    if (owner_)
      owner_->notify_get_token_failed(kStorageNoToken);
    return;
  }
  const request_target t = target();
  std::string text = compose_get_text(t, q.text());
  // Swaps the compression header for the no-cache one in the composed text. The length is sizeof
  // less 1 to leave out the terminating zero; if the header is not there, the text goes out
  // unchanged.
  const size_t at = text.find(kAcceptEncoding);
  if (at != std::string::npos)
    text.replace(at, sizeof(kAcceptEncoding) - 1, kNoCache);
  start(t, text, kTimerId, kTimeoutMs);
}

// The owner gets the detail, not the code. A time-out therefore arrives as a failure with value 0,
// so the callback, not the number, tells failure from success.
void django_get_token_handler::handle_network_error(int32_t, int32_t detail) {
  end();
  if (owner_)
    owner_->notify_get_token_failed(detail);
}

void django_get_token_handler::handle_response(const uint8_t* data,
                                               uint32_t length) {
  // Ending first kills the timer and makes busy() false before the owner hears of the result.
  end();
  const int32_t code = storage_outcome(cmd_, body_text(data, length));
  if (!owner_)
    return;
  if (code == 0)
    owner_->on_token(cmd_.token, cmd_.createTime, cmd_.expireTime);
  else
    owner_->notify_get_token_failed(code);
}

// ---- instant upload

DjangoInstantUploadHandler::DjangoInstantUploadHandler(
    instant_upload_results* owner,
    storage_token_source* tokens,
    std::string host,
    uint16_t port)
    : storage_handler(std::move(host), port), owner_(owner), tokens_(tokens) {}

void DjangoInstantUploadHandler::send(
    const std::vector<upload_in_sec>& candidates) {
  std::string token;
  std::string json;
  // The command only points at its candidates, so it is given this handler's own copy, which
  // outlives the caller's list and is needed again to match the reply.
  kept_ = candidates;
  cmd_.reset();
  cmd_.candidates = &kept_;
  const bool built = cmd_.encode(json) == 0;
  // A missing token and a failed encode share one report, made from inside send() before any timer
  // is armed.
  if (!current_storage_token(tokens_, token) || !built) {
    if (owner_)
      owner_->notify_django_selkill_failed(kInstantUploadNoToken);
    return;
  }
  query_builder body;
  body.add("token=", token).add("&json=", json);
  if (!body.ok()) {
    if (owner_)
      owner_->notify_django_selkill_failed(kInstantUploadNoToken);
    return;
  }
  const request_target t = target();
  start(t, compose_form_text(t, "/rest/1.2/file/head", body.text()), kTimerId,
        kTimeoutMs);
}

// Both arguments are dropped: every transport failure, a time-out included, becomes the same
// value.
void DjangoInstantUploadHandler::handle_network_error(int32_t, int32_t) {
  end();
  if (owner_)
    owner_->notify_django_selkill_failed(kInstantUploadNetwork);
}

void DjangoInstantUploadHandler::handle_response(const uint8_t* data,
                                                 uint32_t length) {
  end();
  // The service's code is not examined: a refused or unreadable answer
  // simply names no match, and every candidate is uploaded normally.
  storage_outcome(cmd_, body_text(data, length));
  // A request asks for many files: each candidate's hexadecimal is written
  // once, not once per file object of the reply.
  std::vector<std::pair<std::string, std::string>> hex;
  // Entry i of hex belongs to entry i of kept_. With no files the table stays empty, and the loop
  // below that indexes it does not run.
  if (!cmd_.files.empty()) {
    hex.reserve(kept_.size());
    for (const upload_in_sec& c : kept_)
      hex.emplace_back(storage_hex(c.gcid), storage_hex(c.md5));
  }
  for (const django_file_info& f : cmd_.files) {
    for (size_t i = 0; i < kept_.size(); ++i) {
      // Both hashes must match. The search does not stop at a hit, so duplicates are all marked:
      // for candidates A, B, A, a reply naming A marks the first and third. If two file objects
      // match one candidate, the later id stays.
      if (hex[i].first == f.gcid && hex[i].second == f.md5) {
        kept_[i].stored = 1;
        kept_[i].storage_file_id = f.id;
      }
    }
  }
  if (owner_) {
    // The owner receives the whole list, unmatched candidates included, and takes ownership of it.
    owner_->notify_django_selkill_success(
        std::make_unique<std::vector<upload_in_sec>>(std::move(kept_)));
  }
  kept_.clear();
}

// ---- file id

django_get_metadata_handler::django_get_metadata_handler(
    file_id_results* owner,
    storage_token_source* tokens,
    std::string host,
    uint16_t port)
    : storage_handler(std::move(host), port), owner_(owner), tokens_(tokens) {}

void django_get_metadata_handler::send(const file_id_request& request) {
  std::string token;
  // The path is not sent; it is kept so that the success report can say which upload the new id
  // belongs to.
  server_path_ = request.server_path;
  cmd_.reset();
  query_builder q("/rest/1.0/file/transaction");
  const bool have = current_storage_token(tokens_, token);
  q.add("?token=", token)
      .add("&size=", std::to_string(request.size))
      .add("&number=", std::to_string(request.blocks));
  // An empty extension leaves the parameter out altogether rather than sending it blank.
  if (!request.ext.empty())
    q.add("&ext=", request.ext);
  // The query is built even without a token, but it is dropped here and nothing is sent.
  if (!have || !q.ok()) {
    if (owner_)
      owner_->notify_get_django_id_failed(kStorageNoToken);
    return;
  }
  const request_target t = target();
  start(t, compose_get_text(t, q.text()), kTimerId, kTimeoutMs);
}

void django_get_metadata_handler::handle_network_error(int32_t,
                                                       int32_t detail) {
  end();
  if (owner_)
    owner_->notify_get_django_id_failed(detail);
}

void django_get_metadata_handler::handle_response(const uint8_t* data,
                                                  uint32_t length) {
  end();
  const int32_t code = storage_outcome(cmd_, body_text(data, length));
  if (!owner_)
    return;
  // Only the id is passed on; the size, status and times that were parsed stay in the command.
  if (code == 0)
    owner_->notify_get_django_id_success(server_path_, cmd_.id);
  else
    owner_->notify_get_django_id_failed(code);
}

// ---- commit

django_post_up_transaction_handler::django_post_up_transaction_handler(
    commit_results* owner,
    storage_token_source* tokens,
    std::string host,
    uint16_t port)
    : storage_handler(std::move(host), port), owner_(owner), tokens_(tokens) {}

void django_post_up_transaction_handler::send(const std::string& file_id) {
  std::string token;
  // Kept for the failure reports, which name the file by the id asked for; a success report
  // carries the id from the reply inside its metadata.
  file_id_ = file_id;
  cmd_.reset();
  query_builder q("/rest/1.0/file/transaction");
  const bool have = current_storage_token(tokens_, token);
  q.add("?token=", token).add("&fileId=", file_id);
  // Checked before start(), so a refused commit reports at once and arms no timer.
  if (!have || !q.ok()) {
    if (owner_)
      owner_->notify_commit_django_failed(file_id_, kStorageNoToken);
    return;
  }
  const request_target t = target();
  start(t, compose_post_text(t, q.text()), kTimerId, kTimeoutMs);
}

void django_post_up_transaction_handler::handle_network_error(int32_t,
                                                              int32_t detail) {
  end();
  if (owner_)
    owner_->notify_commit_django_failed(file_id_, detail);
}

void django_post_up_transaction_handler::handle_response(const uint8_t* data,
                                                         uint32_t length) {
  end();
  const int32_t code = storage_outcome(cmd_, body_text(data, length));
  if (!owner_)
    return;
  // The owner gets its own copy of the metadata, so the next send() can reset the command without
  // touching it.
  if (code == 0)
    owner_->notify_commit_django_success(
        std::make_unique<DjangoFileMetaData>(cmd_.meta));
  else
    owner_->notify_commit_django_failed(file_id_, code);
}

}  // namespace engine
