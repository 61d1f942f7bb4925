// The upload dispatcher's receiving side: what the task managers' answers do
// to the records, and the recovery from failures (retries, read errors,
// space shortage, records stuck in a failure state).
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/dll_factory/locale_resources.h"
#include "common/utils/hex_convert.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_links.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/local_change_journal.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/path_key.h"
#include "engine/upload/upload_dispatcher.h"
#include "platform/error/win32_error.h"
#include "platform/fs/file_system.h"
#include "platform/text/utf.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

constexpr uint32_t kTipTitleId = 15809;
constexpr uint32_t kTipTextBeforeId = 15815;
constexpr uint32_t kTipTextAfterId = 15816;
constexpr uint32_t kTipShowMs = 5000;
constexpr uint32_t kTipType = 17;

// Stores the storage file id in the local half of `path`'s journal entry.
void set_local_django_id(comp_tree& tree,
                         const server_path& path,
                         const std::string& id) {
  tree.update_entry(path, [&](file_journal_entry& e, bool found) {
    if (!found)
      return false;
    e.local.django_id = id;
    return true;
  });
}

}  // namespace

upload_file_record* upload_dispatcher::copy_back(task* t) {
  // A cancelled task's record was removed: a record queued under its key
  // since is another upload of the path (new content), which the late
  // answer must not overwrite (it would wait as "uploading" with no task).
  record* r = nullptr;
  if (t->is_cancelled() || !queue_.find(t->task_key(), &r))
    return nullptr;
  const task::progress_figures figures = t->progress();
  *r = static_cast<const record&>(*t);
  r->bytes_done = figures.bytes_done;
  r->bytes_sent = figures.bytes_sent;
  return r;
}

upload_item upload_dispatcher::item_of(const record& r) const {
  upload_item item;
  item.path = r.path;
  item.path_key = r.path_key;
  item.version_key = r.version_key;
  item.gcid = r.gcid;
  item.storage_file_id = r.storage_file_id;
  item.size = r.size;
  item.blocks = r.blocks;
  return item;
}

void upload_dispatcher::finish_same_content(std::string_view gcid,
                                            const std::string& file_id) {
  std::vector<upload_item> items;
  for (record* w : select(record::UP_SAME_CONTENT)) {
    if (w->gcid != gcid)
      continue;
    w->bytes_done = w->size;
    w->state = record::UP_STORED;
    w->stored_without_transfer = true;
    // The commit waits for a storage id in the journal: the waiter's content
    // is the one just stored under this id.
    w->storage_file_id = file_id;
    set_local_django_id(tree(), w->path, file_id);
    items.push_back(item_of(*w));
  }
  if (!items.empty())
    links_->uploads_finished(items, nullptr);
}

void upload_dispatcher::leave_space_short() {
  if (!space_short_)
    return;
  space_short_ = false;
  links_->upload_space_restored();
  arm_schedule_timer(kSchedulePeriodMs);
}

void upload_dispatcher::enter_space_short() {
  space_short_ = true;
  arm_schedule_timer(kSpaceShortPeriodMs);
}

void upload_dispatcher::finish(task* t) {
  if (t->is_cancelled()) {
    destroy_task(t);
    return;
  }
  leave_space_short();
  if (record* r = copy_back(t)) {
    links_->upload_finished(item_of(*r));
    r->state = record::UP_STORED;
    finish_same_content(r->gcid, r->storage_file_id);
  }
  destroy_task(t);
  prompt(kPromptSchedule);  // a running task less
}

// --- Storage task managers ---

void upload_dispatcher::on_instant_upload_done(
    std::unique_ptr<std::vector<upload_in_sec>> list) {
  links_->note_instant_upload(upload_dispatcher_links::kInstantSuccess);
  instant_gate_.succeed();
  instant_token_missing_ = false;
  uint32_t next = kPromptInstant;
  if (!list) {
    prompt(next);
    return;
  }
  // An answer item belongs to the record asked for its content under its
  // version: the content set holds each gcid for one record at most, so the
  // gcid finds the one candidate, and the version key tells whether the
  // record still stands for the version asked (a record whose version moved
  // on stays asked and is asked again). Without the gcid, files of one
  // request with equal version keys could take each other's answers.
  std::unordered_map<std::string_view, record*> asked;
  for (record* r : select(record::UP_INSTANT_ASKED))
    asked.emplace(r->gcid, r);
  std::vector<upload_item> stored;
  for (const upload_in_sec& item : *list) {
    auto match = asked.find(item.gcid);
    if (match == asked.end())
      continue;
    record* r = match->second;
    if (r->state != record::UP_INSTANT_ASKED ||
        r->version_key != item.version_digest)
      continue;
    if (item.stored == 1) {
      set_local_django_id(tree(), r->path, item.storage_file_id);
      r->storage_file_id = item.storage_file_id;
      stored.push_back(item_of(*r));
      r->bytes_done = r->size;
      r->state = record::UP_STORED;
      r->stored_without_transfer = true;
      finish_same_content(r->gcid, r->storage_file_id);
    } else {
      const bool large = r->size > kSmallFileMax;
      r->state = large ? record::UP_NEEDS_FILE_ID : record::UP_READY;
      if (large)
        next |= kPromptFileId;
      add_waiting(r->size);
    }
  }
  if (!stored.empty())
    links_->uploads_finished(stored, nullptr);
  // Small files ready by now go when a batch is full or when this answer
  // was the last one on its way (the gathering pass decides). While a batch
  // is out they wait for its outcome, which schedules again: no pass over
  // the queue per answer meanwhile.
  if (!batch_in_flight_ && queue_.any_in(record::UP_READY))
    next |= kPromptSchedule;
  prompt(next);
}

void upload_dispatcher::on_instant_upload_failed(int32_t code) {
  instant_gate_.fail();
  instant_token_missing_ = code == kNoTokenCode;
  if (code == upload_dispatcher_links::kInstantFailed72 ||
      code == upload_dispatcher_links::kInstantFailed73) {
    links_->note_instant_upload(
        static_cast<upload_dispatcher_links::instant_event>(code));
  }
  if (code == kNoTokenCode)
    instant_gate_.succeed();
  else
    links_->upload_failed();
}

void upload_dispatcher::on_file_id_done(const std::u16string& server_path_text,
                                        const std::string& id) {
  file_id_gate_.succeed();
  uint32_t next = kPromptFileId;
  if (record* r = best(record::UP_FILE_ID_ASKED)) {
    r->state = record::UP_READY;
    r->storage_file_id = id;
    next |= kPromptSchedule;
  }
  set_local_django_id(tree(), server_path(server_path_text), id);
  prompt(next);
}

void upload_dispatcher::on_file_id_failed(int32_t) {
  file_id_gate_.fail();
  links_->upload_failed();
}

void upload_dispatcher::on_commit_done(
    std::unique_ptr<DjangoFileMetaData> meta) {
  commit_gate_.succeed();
  prompt(kPromptCommit);
  if (!meta)
    return;
  task* t = find_task_by_file_id(meta->id);
  if (!t)
    return;
  if (t->is_cancelled()) {
    destroy_task(t);
    return;
  }
  record* r = best(record::UP_COMMIT_ASKED);
  if (!r)
    return;
  uint8_t decoded[20] = {};
  const bool readable =
      meta->gcid.size() == 40 &&
      hex_to_bytes_checked(decoded, sizeof decoded, meta->gcid);
  const bool agrees =
      readable &&
      r->gcid == std::string(reinterpret_cast<const char*>(decoded), 20) &&
      meta->size >= 0 && r->size == static_cast<uint64_t>(meta->size) &&
      meta->chunkNumber >= 0 &&
      r->blocks.size() == static_cast<size_t>(meta->chunkNumber);
  if (agrees)
    finish(t);
  else
    ReUploadFile(r);
}

void upload_dispatcher::on_commit_failed(const std::string& file_id,
                                         int32_t code) {
  commit_gate_.fail();
  if (task* t = find_task_by_file_id(file_id)) {
    if (t->is_cancelled())
      destroy_task(t);
  }
  if (code == kCommitRefused) {
    if (record* r = best(record::UP_COMMIT_ASKED))
      ReUploadFile(r);
  }
}

// --- Upload task manager ---

void upload_dispatcher::on_blocks_sent(task* t) {
  if (t->is_cancelled()) {
    destroy_task(t);
    return;
  }
  if (record* r = copy_back(t)) {
    r->state = record::UP_BLOCKS_SENT;
    prompt(kPromptCommit);
  }
}

void upload_dispatcher::on_upload_error(task* t, const void* handler) {
  if (t->is_cancelled()) {
    destroy_task(t);
    post_task_message(io_up_task_mgr::kStopHandler,
                      reinterpret_cast<uintptr_t>(handler));
    return;
  }
  if (record* r = copy_back(t)) {
    r->state = record::UP_UPLOAD_ERROR;
    add_waiting(r->size);
  }
  destroy_task(t);
  links_->upload_failed();
}

void upload_dispatcher::on_capacity_short(task* t, const void* handler) {
  if (t->is_cancelled()) {
    destroy_task(t);
    post_task_message(io_up_task_mgr::kStopHandler,
                      reinterpret_cast<uintptr_t>(handler));
    return;
  }
  if (record* r = copy_back(t)) {
    links_->upload_space_short(item_of(*r));
    r->state = record::UP_SPACE_SHORT;
    r->state_time = platform::tick_count();
    add_waiting(r->size);
    enter_space_short();
    free_space_ = r->size;
  }
  destroy_task(t);
}

void upload_dispatcher::OnReadFileError(task* t, bool locked, bool not_found) {
  if (t->is_cancelled()) {
    destroy_task(t);
    return;
  }
  file_journal_entry entry;
  const bool has_entry = get_entry(t->path, &entry);
  if (not_found) {
    const bool is_dir = entry.local.dir == 1 ||
                        (entry.local.dir == 255 && entry.updated.dir == 1);
    if (tree().links().is_ignored_by_selective_sync(t->path, is_dir)) {
      file_request gone;
      gone.kind = kRequestRemoved;
      gone.has_source = true;
      gone.path = has_entry ? entry.path.str() : std::u16string();
      links_->post_change_request(gone);
      const dll_factory::locale_resources* strings =
          dll_factory::locale_resources::GetInstance();
      links_->show_tip(strings->LoadString(kTipTitleId),
                       strings->LoadString(kTipTextBeforeId) +
                           platform::utf8_to_utf16(t->local_path()) +
                           strings->LoadString(kTipTextAfterId),
                       kTipShowMs, kTipType);
    }
  }
  record* r = copy_back(t);
  if (!r) {
    destroy_task(t);
    return;
  }
  if (locked)
    mark_entry_state(tree(), links_->journal_notices(), r->path, true);
  ++r->read_errors;

  record* twin = nullptr;
  for (record* w : select(record::UP_SAME_CONTENT)) {
    if (w->gcid != r->gcid)
      continue;
    if (!twin || w->read_errors < twin->read_errors)
      twin = w;
    if (twin->read_errors == 0)
      break;
  }
  if (twin) {
    if (twin->read_errors != 0) {
      twin->state = record::UP_READY;
      add_waiting(r->size);
    } else {
      twin->state = record::UP_NEW;
    }
    r->state = record::UP_SAME_CONTENT;
  } else {
    r->state = record::UP_READ_ERROR;
    add_waiting(r->size);
  }
  r->state_time = platform::tick_count();
  destroy_task(t);
  schedule();
}

void upload_dispatcher::on_task_cancelled(task* t) {
  if (t->is_cancelled())
    destroy_task(t);
}

void upload_dispatcher::on_batch_finished() {
  batch_in_flight_ = false;
  // What became ready while the batch was out goes in the next one.
  prompt(kPromptSchedule);
}

void upload_dispatcher::on_batch_file_stored(task* t) {
  if (!t->is_cancelled())
    set_local_django_id(tree(), t->path, t->storage_file_id);
}

void upload_dispatcher::on_upload_finished(task* t) {
  finish(t);
}

void upload_dispatcher::on_batch_stored(const std::vector<task*>& tasks) {
  // First what the next batch waits for: the files leave "uploading" and
  // their tasks go, and the next batch is chosen and handed to the frame
  // thread, which reads and sends it while this turn goes on. Then the
  // storage ids go to the journal in one write (not one each), before
  // anything else runs on this thread (the commit scan reads them there),
  // and the stored files are reported with their records as written.
  std::vector<server_path> paths;
  std::vector<std::string> ids;
  std::vector<upload_item> finished;
  // For each finished item, the index of its path in `paths`.
  std::vector<size_t> finished_path;
  paths.reserve(tasks.size());
  ids.reserve(tasks.size());
  finished.reserve(tasks.size());
  finished_path.reserve(tasks.size());
  for (task* t : tasks) {
    if (t->is_cancelled()) {
      destroy_task(t);
      continue;
    }
    // The answer names the files the cloud stored by their content; one it
    // does not name was sent with other bytes than those hashed (the file
    // was replaced between its hashing and the batch's read, as when the
    // user moves it away and another file to its path). Nothing is stored
    // for it: the file is hashed again, and a file waiting on the same
    // content takes over. Taken as stored, it and its waiters would have
    // no storage id, and their commits would wait for one for ever.
    if (t->storage_file_id.empty()) {
      record* r = copy_back(t);
      destroy_task(t);
      if (r)
        ReUploadFile(r);
      continue;
    }
    paths.push_back(t->path);
    ids.push_back(t->storage_file_id);
    leave_space_short();
    if (record* r = copy_back(t)) {
      finished.push_back(item_of(*r));
      finished_path.push_back(paths.size() - 1);
      r->state = record::UP_STORED;
    }
    destroy_task(t);
  }
  batch_in_flight_ = false;
  // The pass on_batch_finished prompts, run now.
  if (!space_short_ && is_running() && !queue_.empty())
    schedule(true);

  std::vector<file_journal_entry> written_records;
  if (!paths.empty()) {
    std::vector<bool> written;
    tree().update_entries(
        paths,
        [&](size_t i, file_journal_entry& e, bool found) {
          if (!found)
            return false;
          e.local.django_id = ids[i];
          return true;
        },
        &written, &written_records);
    for (size_t i = 0; i < written_records.size(); ++i) {
      if (i >= written.size() || !written[i])
        written_records[i] = file_journal_entry();
    }
  }
  for (const upload_item& item : finished)
    finish_same_content(item.gcid, item.storage_file_id);
  if (finished.empty())
    return;
  std::vector<file_journal_entry> records(finished.size());
  for (size_t i = 0; i < finished.size(); ++i) {
    if (finished_path[i] < written_records.size())
      records[i] = std::move(written_records[finished_path[i]]);
  }
  links_->uploads_finished(finished, &records);
}

void upload_dispatcher::request_rehash(const std::string& local) {
  file_request request;
  request.kind = kRequestChanged;
  request.path = platform::utf8_to_utf16(local);
  links_->post_change_request(request);
}

void upload_dispatcher::ReUploadFile(record* r) {
  local_path local;
  if (!server_to_local_path(r->path, &local))
    return;
  file_request request;
  request.kind = kRequestChanged;
  request.path = local.str();
  server_path back;
  if (local_to_server_path(local, &back)) {
    const local_path stored = links_->stored_local_path(back);
    if (!stored.empty()) {
      // The content lives in a copy elsewhere: the request names the cloud
      // item and the copy.
      request.has_source = true;
      request.path = back.str();
      request.source_path = stored;
    }
  }
  // The record goes first: the change intake may withdraw the path's upload
  // while it takes the request, and a record removed there is gone here.
  remove_record(r);
  links_->post_change_request(request);
}

// --- Retries and recovery ---

bool upload_dispatcher::recover_stalled() {
  bool any = false;
  const uint32_t now = platform::tick_count();
  for (record* r : select(record::UP_READ_ERROR | record::UP_SPACE_SHORT)) {
    if (static_cast<uint32_t>(now - r->state_time) <= kStallMs)
      continue;
    file_journal_entry entry;
    if (get_entry(r->path, &entry)) {
      if (r->state == record::UP_READ_ERROR) {
        local_path local;
        if (server_to_local_path(r->path, &local)) {
          std::unique_ptr<platform::readable_file> file;
          const uint32_t opened = platform::current_file_system().open_for_read(
              platform::utf16_to_utf8(local.str()), &file);
          if (opened == platform::kErrorAccessDenied)
            continue;
          if (opened == platform::kErrorFileNotFound ||
              opened == platform::kErrorPathNotFound) {
            // The file went (deleted, or moved away) since it was queued:
            // reading it again can never succeed. The upload ends and the
            // change intake records the path's removal, as the next scan
            // would.
            file_request removed;
            removed.kind = kRequestRemoved;
            removed.path = local.str();
            remove_record(r);  // first: the intake may withdraw it too
            links_->post_change_request(removed);
            continue;
          }
          // Another file there now (a download put the cloud's version in
          // place, or the user replaced it): the record's content is gone
          // and its blocks can never be read again. The path is hashed
          // anew instead of the record being retried for ever.
          platform::file_stat st;
          if (opened == platform::kErrorSuccess &&
              platform::current_file_system().stat(
                  platform::utf16_to_utf8(local.str()), &st) ==
                  platform::kErrorSuccess &&
              st.size != r->size) {
            ReUploadFile(r);
            continue;
          }
        }
      }
      reset_entry_state(tree(), links_->journal_notices(), r->path);
    }
    r->state = record::UP_READY;
    any = true;
  }
  return any;
}

void upload_dispatcher::retry_failed_uploads() {
  if (!is_running() || queue_.empty() ||
      !queue_.any_in(record::UP_UPLOAD_ERROR))
    return;
  std::vector<record*> small;
  std::vector<record*> large;
  for (record* r : select(record::UP_UPLOAD_ERROR)) {
    if (r->size <= kSmallFileMax) {
      if (small.size() <= kBatchFiles)
        small.push_back(r);
    } else {
      large.push_back(r);
    }
  }
  if (!small.empty())
    start_batch(small, false);
  for (record* r : large) {
    file_journal_entry entry;
    const bool has_entry = get_entry(r->path, &entry);
    // A record the test gives up moves to read error (and waits for the
    // stalled-record recovery, not for a task); its size stays in the
    // waiting bytes, where it has been since its upload error.
    const bool due = task::retry_due(*r, has_entry ? &entry : nullptr);
    if (r->state == record::UP_READ_ERROR)
      r->state_time = platform::tick_count();
    else if (due)
      start_single(r, true);
  }
}

}  // namespace engine
