/*
 * Logs a handful of engine events through note() and keeps the memory that two of them hand over,
 * the upload list and the membership block. Both land as raw pointers in owned_ under owned_lock_,
 * and the destructor frees them. Upload texts are also copied out, so tests can compare them by
 * value.
 */
#include "engine/facade/test/recording_sink.h"

#include <cstdlib>

namespace engine {

namespace engine_test {

recording_sink::~recording_sink() {
  // Each entry must be one distinct malloc block, since it is released with a single std::free. No
  // lock is taken, so events must have stopped before the sink is destroyed.
  for (void* p : owned_)
    std::free(p);
}

std::vector<const void*> recording_sink::owned() const {
  std::lock_guard<std::mutex> hold(owned_lock_);
  return std::vector<const void*>(owned_.begin(), owned_.end());
}

std::vector<std::vector<std::u16string>> recording_sink::upload_lists() const {
  std::lock_guard<std::mutex> hold(owned_lock_);
  return uploads_;
}

void recording_sink::heard(const std::string& line) {
  // Runs with owned_lock_ free, so the hook may call owned() or upload_lists() without deadlock.
  if (on_event)
    on_event(this, line);
}

void recording_sink::take_paths(plexa_text_list* list) {
  // A null list leaves both containers alone, while a list with count 0 adds an empty entry to
  // uploads_.
  if (!list)
    return;
  std::vector<std::u16string> texts;
  for (uint32_t i = 0; i < list->count; ++i)
    texts.push_back(list->texts[i]);
  // The texts are copied before locking, so the lock covers just the two appends.
  std::lock_guard<std::mutex> hold(owned_lock_);
  uploads_.push_back(texts);
  owned_.push_back(list);
}

void recording_sink::take_membership(uint8_t* block) {
  if (!block)
    return;
  std::lock_guard<std::mutex> hold(owned_lock_);
  owned_.push_back(block);
}

// The tests check that the engine hands these over intact.
HRESULT recording_sink::OnGetWebLoginUrl(int32_t result,
                                         uint32_t session_key_length,
                                         const char* session_key,
                                         int64_t user_id,
                                         uint32_t authcode_length,
                                         const char* authcode,
                                         uint32_t login_name_length,
                                         const char* login_name) {
  // Building each string from pointer and length keeps embedded NULs and needs no terminator.
  return note("OnGetWebLoginUrl", result,
              std::string(session_key, session_key_length), user_id,
              std::string(authcode, authcode_length),
              std::string(login_name, login_name_length));
}

HRESULT recording_sink::OnFileUploadCompleted(transfer_result_list* list) {
  return note("OnFileUploadCompleted", list);
}

HRESULT recording_sink::OnFileDownloadCompleted(transfer_result_list* list) {
  return note("OnFileDownloadCompleted", list);
}

HRESULT recording_sink::OnAccountDetails(int32_t result,
                                         BSTR email,
                                         BSTR phone,
                                         int64_t user_id,
                                         int32_t email_state,
                                         int32_t phone_state,
                                         uint8_t* membership,
                                         BSTR nickname) {
  note("OnAccountDetails", result, email, phone, user_id, email_state,
       phone_state, membership, nickname);
  take_membership(membership);
  return S_OK;
}

HRESULT recording_sink::OnUploadCloudFiles(plexa_text_list* paths) {
  note("OnUploadCloudFiles", paths);
  take_paths(paths);
  return S_OK;
}

}  // namespace engine_test

}  // namespace engine
