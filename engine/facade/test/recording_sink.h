// recording_sink: an IPlexaEvents sink for the engine's tests, the host
// program's sink (tools::host_event_sink: one line "OnName(args)" per event,
// in order, waitable) with what a test compares kept as the engine gave it:
// texts with their line breaks, the web log-in event's session key and
// authorization code, transfer lists as "ptr"/"null". What an event hands
// over (the upload list, the membership block) is kept, so that a test can
// tell two sinks' copies apart, and freed with the sink. An `on_event` hook,
// when set, runs after each record on the raising thread (to unadvise from
// inside an event, say).
//
// Thread-safety: events may arrive on any thread; the log is locked.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/plexa.h"
#include "tools/plexa_host/host_event_sink.h"

namespace engine {

namespace engine_test {

class recording_sink : public tools::host_event_sink {
 public:
  recording_sink() : host_event_sink(/*keep_breaks=*/true) {}
  ~recording_sink() override;

  std::vector<std::string> events() const { return lines(); }
  // The upload lists and membership blocks handed over so far (their
  // addresses, to tell copies apart) and the upload lists' texts.
  std::vector<const void*> owned() const;
  std::vector<std::vector<std::u16string>> upload_lists() const;

  std::function<void(recording_sink*, const std::string& line)> on_event;

  HRESULT OnGetWebLoginUrl(int32_t result,
                           uint32_t session_key_length,
                           const char* session_key,
                           int64_t user_id,
                           uint32_t authcode_length,
                           const char* authcode,
                           uint32_t login_name_length,
                           const char* login_name) override;
  HRESULT OnFileUploadCompleted(transfer_result_list* list) override;
  HRESULT OnFileDownloadCompleted(transfer_result_list* list) override;
  HRESULT OnAccountDetails(int32_t result,
                           BSTR email,
                           BSTR phone,
                           int64_t user_id,
                           int32_t email_state,
                           int32_t phone_state,
                           uint8_t* membership,
                           BSTR nickname) override;
  HRESULT OnUploadCloudFiles(plexa_text_list* paths) override;

 protected:
  void heard(const std::string& line) override;

 private:
  void take_paths(plexa_text_list* list);
  void take_membership(uint8_t* block);

  mutable std::mutex owned_lock_;
  std::vector<void*> owned_;  // guarded by owned_lock_; freed at the end
  std::vector<std::vector<std::u16string>> uploads_;  // guarded by owned_lock_
};

}  // namespace engine_test

}  // namespace engine
