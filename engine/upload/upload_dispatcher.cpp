#include "engine/upload/upload_dispatcher.h"

#include <algorithm>
#include <utility>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/hash_pool.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/core/engine_singleton.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/path_key.h"
#include "engine/upload/import_copy.h"
#include "engine/upload/neutral_upload_dispatcher_links.h"
#include "platform/base/location.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

// The server path's extension without its dot, in the system code page.
std::string extension_of(const server_path& path) {
  const std::u16string& p = path.str();
  const size_t slash = p.find_last_of(u'/');
  const size_t dot = p.find_last_of(u'.');
  if (dot == std::u16string::npos ||
      (slash != std::u16string::npos && dot < slash))
    return std::string();
  std::string out;
  platform::utf16_to_code_page(platform::kCodePageAnsi, p.substr(dot + 1),
                               &out);
  return out;
}

}  // namespace

upload_dispatcher::upload_dispatcher(comp_tree* tree, const hash_pool* hashing)
    : tree_(tree), hashing_(hashing), links_(nullptr) {
  set_links(nullptr);
}

upload_dispatcher::~upload_dispatcher() {
  schedule_timer_.stop();
  instant_timer_.stop();
  retry_timer_.stop();
  commit_timer_.stop();
  file_id_timer_.stop();
  prompt_timer_.stop();
  for (task* t : running_)
    delete t;
  running_.clear();
  delete_records();
  content_set_.clear();
}

// The table forgets the records before they go: it tells each of them.
void upload_dispatcher::delete_records() {
  std::vector<record*> records;
  records.reserve(queue_.size());
  queue_.for_each([&records](record* r) { records.push_back(r); });
  queue_.clear();
  for (record* r : records)
    delete r;
}

upload_dispatcher* upload_dispatcher::GetInstance() {
  return engine_singleton<upload_dispatcher>::get();
}

void upload_dispatcher::set_links(upload_dispatcher_links* links) {
  static neutral_upload_dispatcher_links standalone;
  links_ = links ? links : &standalone;
}

comp_tree& upload_dispatcher::tree() const {
  return tree_ ? *tree_ : *comp_tree::GetInstance();
}

bool upload_dispatcher::is_running() const {
  return !paused_ && run_state_ != kStopped && run_state_ != kSuspended;
}

bool upload_dispatcher::get_entry(const server_path& path,
                                  file_journal_entry* entry) const {
  return tree().get_entry(path, entry);
}

bool upload_dispatcher::has_entry(const server_path& path) const {
  return tree().has_entry(normalize_server_path(path));
}

// --- Life cycle ---

void upload_dispatcher::start() {
  if (run_state_ != kCreated)
    return;
  run_state_ = kRunning;
  arm_schedule_timer(kSchedulePeriodMs);
  instant_timer_.start(FROM_HERE_NAMED("upload_dispatcher::instant_upload"),
                       kStepPeriodMs, [this] { on_instant_upload_timer(); });
  retry_timer_.start(FROM_HERE_NAMED("upload_dispatcher::retry"), kStepPeriodMs,
                     [this] { on_retry_timer(); });
  commit_timer_.start(FROM_HERE_NAMED("upload_dispatcher::commit"),
                      kStepPeriodMs, [this] { on_commit_timer(); });
  file_id_timer_.start(FROM_HERE_NAMED("upload_dispatcher::file_id"),
                       kStepPeriodMs, [this] { on_file_id_timer(); });
  post_task_message(io_up_task_mgr::kStart, max_files_);
  free_space_ = UINT64_MAX;
  max_files_ = kMaxFiles;
  post_task_message(io_up_task_mgr::kMaxHandlers, max_files_ + kLargeFileSlots);
  post_task_message(io_up_task_mgr::kMaxPerFile,
                    max_files_ / (max_files_ - kLargeFileSlots));
}

void upload_dispatcher::stop() {
  if (run_state_ == kStopped)
    return;
  schedule_timer_.stop();
  instant_timer_.stop();
  retry_timer_.stop();
  commit_timer_.stop();
  file_id_timer_.stop();
  prompt_timer_.stop();
  prompted_ = 0;
  run_state_ = kStopped;
  // A task the frame thread may still hold is cancelled there and destroyed
  // when its answer comes back; only one it cannot hold (waiting for its
  // commit, or whose cancel found no network thread) goes at once.
  std::vector<task*> keep;
  for (task* t : running_) {
    record* r = nullptr;
    if (!t->is_cancelled() && queue_.find(t->task_key(), &r) &&
        (r->state & (record::UP_BLOCKS_SENT | record::UP_COMMIT_ASKED))) {
      delete t;
      continue;
    }
    if (!t->is_cancelled()) {
      t->mark_cancelled();
      auto key = std::make_unique<std::string>(t->task_key());
      if (!post_task_message(io_up_task_mgr::kCancel,
                             reinterpret_cast<uintptr_t>(key.get()))) {
        delete t;
        continue;
      }
      key.release();
    }
    keep.push_back(t);
  }
  running_.swap(keep);
  delete_records();
  content_set_.clear();
  waiting_bytes_ = 0;
}

void upload_dispatcher::suspend() {
  run_state_ = kSuspended;
  post_task_message(io_up_task_mgr::kSuspend, 0);
}

void upload_dispatcher::resume() {
  if (run_state_ != kSuspended)
    return;
  run_state_ = kRunning;
  post_task_message(io_up_task_mgr::kResume, 0);
}

void upload_dispatcher::pause() {
  paused_ = true;
  post_task_message(io_up_task_mgr::kPause, 0);
}

void upload_dispatcher::unpause() {
  paused_ = false;
  post_task_message(io_up_task_mgr::kUnpause, 0);
}

void upload_dispatcher::arm_schedule_timer(uint32_t period_ms) {
  schedule_period_ms_ = period_ms;
  if (run_state_ == kStopped)
    return;
  schedule_timer_.start(FROM_HERE_NAMED("upload_dispatcher::schedule"),
                        period_ms, [this] { on_schedule_timer(); });
}

void upload_dispatcher::prompt(uint32_t steps) {
  if (run_state_ == kStopped)
    return;
  prompted_ |= steps;
  if (prompt_timer_.is_running())
    return;
  prompt_timer_.start(FROM_HERE_NAMED("upload_dispatcher::prompted_steps"), 0,
                      [this] { run_prompted_steps(); });
}

void upload_dispatcher::run_prompted_steps() {
  const uint32_t steps = prompted_;
  prompted_ = 0;
  if (steps & kPromptInstant)
    on_instant_upload_timer();
  if (steps & kPromptFileId)
    on_file_id_timer();
  if (steps & kPromptCommit)
    on_commit_timer();
  // Space-short mode slows the scheduling on purpose.
  if ((steps & kPromptSchedule) && !space_short_ && is_running() &&
      !queue_.empty())
    schedule(true);
}

bool upload_dispatcher::post_task_message(uint32_t sub_code,
                                          uintptr_t payload) {
  return links_->post_upload_message(sub_code, payload);
}

// --- Selection helpers ---

upload_file_record* upload_dispatcher::best(uint32_t mask) const {
  std::vector<record*> out;
  queue_.select(mask, 1, &out);
  return out.empty() ? nullptr : out.front();
}

std::vector<upload_file_record*> upload_dispatcher::select(uint32_t mask,
                                                           size_t most) const {
  std::vector<record*> out;
  queue_.select(mask, static_cast<int64_t>(most), &out);
  return out;
}

upload_file_record* upload_dispatcher::find(const server_path& path) const {
  record* r = nullptr;
  return queue_.find(make_path_hash(path), &r) ? r : nullptr;
}

uploading_file_state* upload_dispatcher::find_task(
    std::string_view key) const {
  // A cancelled task waits only for the frame thread's answer: the record
  // of the path now (if any) is another one, served by another task.
  for (task* t : running_) {
    if (t->task_key() == key && !t->is_cancelled())
      return t;
  }
  return nullptr;
}

uploading_file_state* upload_dispatcher::find_task_by_file_id(
    const std::string& id) const {
  for (task* t : running_) {
    if (t->storage_file_id == id)
      return t;
  }
  return nullptr;
}

void upload_dispatcher::take_waiting(uint64_t size) {
  waiting_bytes_ = size > waiting_bytes_ ? 0 : waiting_bytes_ - size;
}

std::u16string upload_dispatcher::local_path_of(const server_path& path) const {
  local_path local;
  if (!server_to_local_path(path, &local))
    return std::u16string();
  return local.str();
}

// --- Queueing ---

void upload_dispatcher::drop_changed_files(
    std::vector<server_path>* paths,
    std::vector<const file_journal_entry*>* records,
    std::vector<std::string>* keys,
    std::vector<uint64_t>* generations) {
  if (generations && (!records || generations->size() != paths->size()))
    generations = nullptr;
  if (keys)
    keys->clear();
  if (queue_.empty()) {
    if (keys) {
      keys->reserve(paths->size());
      for (const server_path& path : *paths)
        keys->push_back(make_path_hash(path));
    }
    return;
  }
  std::vector<server_path> kept;
  std::vector<const file_journal_entry*> kept_records;
  std::vector<uint64_t> kept_generations;
  kept.reserve(paths->size());
  kept_records.reserve(paths->size());
  kept_generations.reserve(generations ? paths->size() : 0);
  for (size_t i = 0; i < paths->size(); ++i) {
    server_path& path = (*paths)[i];
    const file_journal_entry* written = records ? (*records)[i] : nullptr;
    std::string key = make_path_hash(path);
    record* r = nullptr;
    if (!queue_.find(key, &r)) {
      kept.push_back(std::move(path));
      kept_records.push_back(written);
      if (generations)
        kept_generations.push_back((*generations)[i]);
      if (keys)
        keys->push_back(std::move(key));
      continue;
    }
    file_journal_entry read;
    if (!written && !get_entry(path, &read))
      continue;  // nothing to queue; the record stays
    const file_journal_entry& entry = written ? *written : read;
    if (r->gcid == entry.local.fj_hash) {
      // Queued already with this content. The version may have moved on (a
      // touch, a save without edits): the record takes it, or the next
      // instant-upload request would find it stale and drop the file, which
      // nothing would queue again.
      r->version_key = entry.local.action_id;
      r->journal_write = 0;  // its other fields are not matched here
      continue;
    }
    remove_record(r);
    kept.push_back(std::move(path));
    kept_records.push_back(written);
    if (generations)
      kept_generations.push_back((*generations)[i]);
    if (keys)
      keys->push_back(std::move(key));
  }
  paths->swap(kept);
  if (records)
    records->swap(kept_records);
  if (generations)
    generations->swap(kept_generations);
}

bool upload_dispatcher::holds_queued(const server_path& path,
                                     std::string_view gcid,
                                     std::string_view version_key) const {
  record* r = nullptr;
  return !queue_.empty() && !gcid.empty() &&
         queue_.find(make_path_hash(path), &r) && r->gcid == gcid &&
         r->version_key == version_key;
}

void upload_dispatcher::add_files(
    std::vector<server_path>* paths,
    std::vector<const file_journal_entry*>* records,
    std::vector<std::string>* keys,
    std::vector<uint64_t>* generations) {
  if (keys && keys->size() != paths->size())
    keys = nullptr;  // not the list's own: each key is made here
  if (generations && (!records || generations->size() != paths->size()))
    generations = nullptr;
  std::vector<server_path> kept;
  std::vector<const file_journal_entry*> kept_records;
  std::vector<uint64_t> kept_generations;
  kept.reserve(paths->size());
  kept_records.reserve(paths->size());
  kept_generations.reserve(generations ? paths->size() : 0);
  bool new_content = false;
  for (size_t i = 0; i < paths->size(); ++i) {
    server_path& path = (*paths)[i];
    const file_journal_entry* written = records ? (*records)[i] : nullptr;
    file_journal_entry read;
    if (!written && !get_entry(path, &read))
      continue;
    const file_journal_entry& entry = written ? *written : read;
    std::string key = keys ? std::move((*keys)[i]) : make_path_hash(path);
    if (queue_.contains(key)) {
      // Callers drop queued paths first; a second record under one key would
      // leave the first one unowned.
      kept.push_back(std::move(path));
      kept_records.push_back(written);
      if (generations)
        kept_generations.push_back((*generations)[i]);
      continue;
    }
    auto r = std::make_unique<record>();
    r->path = path;
    r->path_key = std::move(key);
    r->priority = !links_->stored_local_path(path).empty();
    r->gcid = entry.local.fj_hash;
    r->blocks = entry.local.blocklist;
    r->size =
        entry.local.size < 0 ? 0 : static_cast<uint64_t>(entry.local.size);
    r->version_key = entry.local.action_id;
    r->md5 = entry.local.file_md5;
    // The record's fields are the written record's when it names the path
    // as queued (the ask by hash sends the stored spelling's extension).
    if (written && generations && entry.path == path)
      r->journal_write = (*generations)[i];
    r->all_blocks_to_read = true;  // listed when its first task is made
    if (content_set_.contains(r->gcid)) {
      r->state = record::UP_SAME_CONTENT;
    } else {
      r->state = record::UP_NEW;
      content_set_.insert(r->gcid);
      new_content = true;
    }
    queue_.insert(r.release());
    kept.push_back(std::move(path));
    kept_records.push_back(written);
    if (generations)
      kept_generations.push_back((*generations)[i]);
  }
  paths->swap(kept);
  if (records)
    records->swap(kept_records);
  if (generations)
    generations->swap(kept_generations);
  // A new file is asked for by hash on the loop's next turn, with whatever
  // else was queued by then, rather than on the step's next tick; while a
  // request is out, the files queued meanwhile wait for its answer, which
  // asks for them together. Without a storage token the step's tick asks.
  if (new_content && instant_gate_.may_send() && !instant_token_missing_)
    prompt(kPromptInstant);
}

void upload_dispatcher::remove_record(record* r) {
  if (task* t = find_task(r->path_key)) {
    if (r->state == record::UP_BLOCKS_SENT ||
        r->state == record::UP_COMMIT_ASKED) {
      destroy_task(t);
    } else if (!t->is_cancelled()) {
      t->mark_cancelled();
      auto key = std::make_unique<std::string>(t->task_key());
      if (post_task_message(io_up_task_mgr::kCancel,
                            reinterpret_cast<uintptr_t>(key.get()))) {
        key.release();
      } else {
        destroy_task(t);  // no network thread holds it any more
      }
    }
  }
  bool taken_over = false;
  if (r->state != record::UP_SAME_CONTENT) {
    for (record* w : select(record::UP_SAME_CONTENT)) {
      if (w->gcid != r->gcid)
        continue;
      if (w->read_errors != 0) {
        w->state = record::UP_READY;
        add_waiting(w->size);
      } else {
        w->state = record::UP_NEW;
      }
      taken_over = true;
      break;
    }
  }
  if (r->state & (record::UP_READY | record::UP_UPLOAD_ERROR |
                  record::UP_READ_ERROR | record::UP_SPACE_SHORT))
    take_waiting(r->size);
  // A waiter leaves the content set alone: the gcid belongs to the record it
  // waits for.
  if (!taken_over && r->state != record::UP_SAME_CONTENT)
    content_set_.erase(r->gcid);
  queue_.erase(r->path_key);
  delete r;
}

void upload_dispatcher::destroy_task(task* t) {
  auto it = std::find(running_.begin(), running_.end(), t);
  if (it != running_.end())
    running_.erase(it);
  delete t;
}

void upload_dispatcher::remove_path(const server_path& path, bool reschedule) {
  if (!queue_.empty()) {
    if (record* r = find(path)) {
      leave_space_short();
      remove_record(r);
    }
  }
  if (reschedule && !queue_.empty())
    schedule();
}

void upload_dispatcher::drop_adopted(const server_path& path,
                                     const std::string& gcid) {
  record* r = find(path);
  if (!r || gcid.empty() || r->gcid != gcid)
    return;
  leave_space_short();
  remove_record(r);
  if (!queue_.empty())
    schedule();
}

bool upload_dispatcher::release_committed(const server_path& path,
                                          released_file* out) {
  bool filled = false;
  if (record* r = find(path)) {
    if (out && !r->stored_without_transfer) {
      std::u16string local = local_path_of(path);
      // The caller's field holds 299 characters and a terminator; a longer
      // path is not cut into the name of another file.
      if (local.size() <= kReleasePathChars) {
        out->local_path = std::move(local);
        out->bytes_sent = r->bytes_sent;
        out->reserved = 0;
        filled = true;
      }
    }
    remove_record(r);
  }
  const local_path stored = links_->stored_local_path(path);
  if (!stored.empty())
    remove_import_copy(platform::utf16_to_utf8(stored.str()));
  return filled;
}

// --- Timer steps ---

void upload_dispatcher::on_schedule_timer() {
  if (!is_running() || queue_.empty() || queue_.any_in(record::UP_UPLOAD_ERROR))
    return;
  schedule();
}

void upload_dispatcher::on_instant_upload_timer() {
  if (!is_running() || !instant_gate_.may_send())
    return;
  // One request asks for up to kInstantBatchFiles files (the query takes a
  // list and answers each file it holds): those asked before and not
  // answered first, then new ones, each in service order. A candidate whose
  // request cannot be built is removed; the gate keeps one request in
  // flight, so every file's upload still waits for its own answer.
  auto list = std::make_unique<std::vector<upload_in_sec>>();
  auto take = [&](record* r) {
    // While the journal's last write of the path is the one the record was
    // queued from, the record holds what a read would find.
    if (r->journal_write != 0 && !r->gcid.empty() &&
        tree().holds_write(r->path, r->journal_write)) {
      upload_in_sec& item = list->emplace_back();
      item.gcid = r->gcid.str();
      item.md5 = r->md5.str();
      item.version_digest = r->version_key.str();
      item.size = r->size;
      item.ext = extension_of(r->path);
      r->state = record::UP_INSTANT_ASKED;
      return;
    }
    file_journal_entry entry;
    if (!get_entry(r->path, &entry) ||
        entry.local.action_id != r->version_key ||
        entry.local.fj_hash.empty()) {
      remove_record(r);
      return;
    }
    upload_in_sec& item = list->emplace_back();
    item.gcid = entry.local.fj_hash;
    item.md5 = entry.local.file_md5;
    item.version_digest = entry.local.action_id;
    item.size =
        entry.local.size < 0 ? 0 : static_cast<uint64_t>(entry.local.size);
    item.ext = extension_of(entry.path.empty() ? r->path : entry.path);
    r->state = record::UP_INSTANT_ASKED;
  };
  // Records asked before stay in their state when taken, so they are read
  // once; a removal may let a same-content waiter become new, which the
  // second walk then finds.
  for (record* r : select(record::UP_INSTANT_ASKED, kInstantBatchFiles))
    take(r);
  while (list->size() < kInstantBatchFiles) {
    const std::vector<record*> fresh =
        select(record::UP_NEW, kInstantBatchFiles - list->size());
    if (fresh.empty())
      break;
    for (record* r : fresh)
      take(r);
  }
  if (list->empty())
    return;
  instant_gate_.begin();
  links_->note_instant_upload(upload_dispatcher_links::kInstantRequest);
  links_->post_instant_upload(list);
}

void upload_dispatcher::on_file_id_timer() {
  if (!is_running() || !file_id_gate_.may_send())
    return;
  record* r = best(record::UP_FILE_ID_ASKED);
  if (!r)
    r = best(record::UP_NEEDS_FILE_ID);
  if (!r)
    return;
  file_id_gate_.begin();
  auto request = std::make_unique<file_id_request>();
  request->server_path = r->path.str();
  request->content_key = r->path_key;
  request->size = r->size;
  request->blocks = static_cast<int32_t>(r->blocks.size());
  file_journal_entry entry;
  request->ext =
      extension_of(get_entry(r->path, &entry) ? entry.path : r->path);
  r->state = record::UP_FILE_ID_ASKED;
  links_->post_file_id(request);
}

void upload_dispatcher::on_commit_timer() {
  if (!is_running() || !commit_gate_.may_send())
    return;
  record* r = best(record::UP_COMMIT_ASKED);
  if (!r)
    r = best(record::UP_BLOCKS_SENT);
  if (!r)
    return;
  auto id = std::make_unique<std::string>(r->storage_file_id);
  r->state = record::UP_COMMIT_ASKED;
  commit_gate_.begin();
  links_->post_commit(id);
}

void upload_dispatcher::on_retry_timer() {
  if (!is_running() || queue_.empty() ||
      !queue_.any_in(record::UP_UPLOAD_ERROR))
    return;
  retry_failed_uploads();
}

}  // namespace engine
