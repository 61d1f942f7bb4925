#include "engine/assembly/engine_upload_links.h"

#include "common/dll_factory/locale_resources.h"
#include "engine/assembly/assembly_dispatcher.h"
#include "engine/database/file_journal_entry.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/network/io_thread.h"
#include "engine/scan/file_change_transaction.h"
#include "engine/statistics/statistic_records.h"
#include "engine/upload/io_up_task_mgr.h"
#include "engine/upload/upload_file_record.h"
#include "engine/upload/upload_message_router.h"

namespace engine {

namespace {

// The dispatcher acts on space shortage by this code only.
constexpr int32_t kSpaceShort = 102;
constexpr uint32_t kUploadsGoOnText = 10075;
constexpr int32_t kUploadsGoOnKind = 15;

// Posts `payload` (handed over when delivered; an undelivered one stays the
// caller's, who frees it).
template <class T>
bool post(uint32_t code, std::unique_ptr<T>& payload) {
  if (FAILED(io_thread::PostMessage(code, 0, payload.get())))
    return false;
  payload.release();
  return true;
}

// The overlay state "uploaded" of a stored file, and a commit scan on the
// next queue poll. The free space is recomputed on the way, which clears
// the dispatcher's retry mark: it is set again after.
void stored(const upload_item& item) {
  sync_dispatcher* d = dispatcher();
  d->mark_uploaded_path(item.path);
  d->commit_retry = true;
}

static_assert(sync_dispatcher::kUploadStored == upload_file_record::UP_STORED);

}  // namespace

bool engine_upload_links::post_upload_message(uint32_t sub_code,
                                              uintptr_t payload) {
  return SUCCEEDED(io_thread::PostMessage(upload_message_router::kUploadTask,
                                          sub_code,
                                          reinterpret_cast<void*>(payload)));
}

bool engine_upload_links::post_instant_upload(
    std::unique_ptr<std::vector<upload_in_sec>>& list) {
  return post(upload_message_router::kInstantUpload, list);
}

bool engine_upload_links::post_file_id(
    std::unique_ptr<file_id_request>& request) {
  return post(upload_message_router::kFileId, request);
}

bool engine_upload_links::post_commit(std::unique_ptr<std::string>& file_id) {
  return post(upload_message_router::kCommit, file_id);
}

uint64_t engine_upload_links::measured_upload_speed() {
  return io_up_task_mgr::GetInstance()->current_upload_speed();
}

void engine_upload_links::upload_space_short(const upload_item& item) {
  dispatcher()->notify_upload_refused(kSpaceShort, item.path.str());
}

void engine_upload_links::upload_finished(const upload_item& item) {
  stored(item);
  dispatcher()->commit_scan_when_last();
}

void engine_upload_links::uploads_finished(
    const std::vector<upload_item>& items,
    const std::vector<file_journal_entry>* records) {
  sync_dispatcher* d = dispatcher();
  for (size_t i = 0; i < items.size(); ++i) {
    // The record as the queue wrote it tells the overlay state: no read.
    if (records && i < records->size() && !(*records)[i].path.empty() &&
        (*records)[i].path.str() == items[i].path.str()) {
      d->mark_uploaded_entry((*records)[i]);
      d->commit_retry = true;
      continue;
    }
    stored(items[i]);
  }
  // The last uploads stored, their commit goes on the next turn.
  dispatcher()->commit_scan_when_last();
}

void engine_upload_links::upload_space_restored() {
  const dll_factory::locale_resources* strings =
      dll_factory::locale_resources::GetInstance();
  dispatcher()->PostATip(
      kUploadsGoOnKind, std::u16string(),
      strings ? strings->LoadString(kUploadsGoOnText) : std::u16string());
}

void engine_upload_links::upload_failed() {
  dispatcher()->check_cloud_reachable();
}

void engine_upload_links::post_change_request(const file_request& request) {
  auto batch = std::make_unique<std::vector<file_request>>();
  batch->push_back(request);
  file_change_transaction::GetInstance()->add_requests(std::move(batch), false);
}

void engine_upload_links::show_tip(const std::u16string& title,
                                   const std::u16string& text,
                                   uint32_t show_ms,
                                   uint32_t type) {
  dispatcher()->PostATip(static_cast<int32_t>(type), title, text,
                         static_cast<int32_t>(show_ms));
}

void engine_upload_links::note_instant_upload(instant_event event) {
  statistic_upinsec* s = statistic_upinsec::GetInstance();
  switch (event) {
    case kInstantRequest:
      s->count_send();
      break;
    case kInstantSuccess:
      s->count_recv();
      break;
    case kInstantFailed72:
      s->count_timeout();
      break;
    case kInstantFailed73:
      s->count_neterr();
      break;
  }
}

file_change_links& engine_upload_links::journal_notices() {
  return *notices_;
}

}  // namespace engine
