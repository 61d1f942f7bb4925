#include "engine/content_manager/file_change_manager.h"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/dll_factory/locale_resources.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/file_change_links.h"
#include "engine/content_manager/standalone_file_change_links.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/journal_record.h"
#include "engine/content_manager/local_change_journal.h"
#include "engine/core/engine_singleton.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/journal_entry_states.h"
#include "engine/database/path_key.h"
#include "platform/base/message_loop.h"
#include "platform/error/win32_error.h"
#include "platform/fs/file_system.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

const std::string& no_content_id() {
  static const std::string id(20, '\xFF');
  return id;
}

bool file_present(const local_path& file) {
  platform::file_stat st;
  return !file.empty() && platform::current_file_system().stat(
                              platform::utf16_to_utf8(file.str()), &st) ==
                              platform::kErrorSuccess;
}

}  // namespace

file_change_manager* file_change_manager::GetInstance() {
  return engine_singleton<file_change_manager>::get();
}

file_change_manager::file_change_manager(comp_tree* tree, hash_pool* pool)
    : tree_(tree), pool_(pool), links_(&standalone_file_change_links()) {}

file_change_manager::~file_change_manager() = default;

void file_change_manager::set_links(file_change_links* links) {
  links_ = links ? links : &standalone_file_change_links();
}

comp_tree& file_change_manager::tree() const {
  return tree_ ? *tree_ : *comp_tree::GetInstance();
}

hash_pool& file_change_manager::pool() const {
  return pool_ ? *pool_ : *hash_pool::GetInstance();
}

void file_change_manager::start() {
  retry_timer_.start(FROM_HERE_NAMED("file_change_manager::retry_pending"),
                     kRetryMs, [this] { retry_pending(); });
}

void file_change_manager::stop() {
  retry_timer_.stop();
  save_signatures();
}

void file_change_manager::save_signatures() {
  if (unsaved_signatures_.empty())
    return;
  std::vector<hashed_file_signatures> files;
  files.swap(unsaved_signatures_);
  links_->store_signatures_of_files(files);
  // While many files are hashed, the next full list takes this one's room
  // rather than growing anew; a list saved short (the hashing went idle)
  // gives its room back.
  if (files.size() < kSignatureBatch)
    return;
  files.clear();
  if (unsaved_signatures_.empty())
    unsaved_signatures_.swap(files);
}

void file_change_manager::check_paths(const std::vector<local_path>& paths,
                                      bool force) {
  std::vector<server_path> server_paths;
  for (const local_path& p : paths) {
    server_path s;
    if (local_to_server_path(p, &s))
      server_paths.push_back(std::move(s));
  }
  check_paths(server_paths, force);
}

void file_change_manager::check_paths(const std::vector<server_path>& paths,
                                      bool force) {
  check_paths(paths, force, written_records());
}

void file_change_manager::check_paths(const std::vector<server_path>& paths,
                                      bool force,
                                      const written_records& written) {
  std::vector<journal_content_item> journal_updates;
  // The records just written of the items (those the caller handed with
  // their write's generation), which the journal takes instead of reading
  // them back while nothing wrote them since.
  std::vector<file_journal_entry> as_written;
  std::vector<comp_tree::held_record> held;
  std::vector<server_path> upload;
  file_journal_entry read;
  for (const server_path& given : paths) {
    const file_journal_entry* found = nullptr;
    bool size_from_file = false;
    uint64_t generation = 0;
    if (!written.empty()) {
      const auto it = written.find(journal_key(normalize_server_path(given)));
      if (it != written.end()) {
        found = it->second.record;
        size_from_file = it->second.size_from_file;
        generation = it->second.generation;
      }
    }
    if (!found) {
      if (!tree().get_entry(given, &read))
        continue;
      found = &read;
    }
    const file_journal_entry& e = *found;
    links_->note_free_space();
    const uint8_t s = e.local.state;
    const bool changed = s == kLocalStatePending || s == kLocalStateFailed;
    if (changed && !e.is_dir() && e.local.size != 0) {
      if (!force && !e.local.fj_hash.empty()) {
        upload.push_back(e.path);
        continue;
      }
      // The pool reads this very change already (the first commit scan of a
      // run checks every waiting file again): nothing to add.
      if (pool_holds_change(e.path, e.local.action_id))
        continue;
      HashInfo job;
      job.path = e.path;
      job.second_path = e.path.str();
      job.base_folder = sync_root_path().str();
      job.path_hash = make_path_hash(e.path);
      job.action_id = e.local.action_id;
      job.size = e.local.size < 0 ? 0 : static_cast<uint64_t>(e.local.size);
      job.kind = kHashLocalChange;
      // A new file's record goes with the job in short form (the record
      // read here from the store has no generation and goes without).
      intake_record_of(e, generation, &job.intake);
      if (!pool().add(job, size_from_file && e.local.size > 0) &&
          !hashed_already(job))
        keep_pending(job);
      continue;
    }
    if (s == kLocalStateNone || s == kLocalStateCommitted)
      continue;
    const size_t items = journal_updates.size();
    take_change_without_data(e, &journal_updates);
    if (journal_updates.size() == items)
      continue;
    comp_tree::held_record& kept = held.emplace_back();
    if (generation != 0) {
      as_written.push_back(e);
      kept.generation = generation;
    }
  }
  for (size_t i = 0, k = 0; i < held.size(); ++i) {
    if (held[i].generation != 0)
      held[i].entry = &as_written[k++];
  }
  links_->build_status_json();
  if (!journal_updates.empty())
    update_entries_from_items(tree(), &journal_updates, {}, nullptr, nullptr,
                              nullptr, &held);
  if (!upload.empty())
    links_->take_changed_paths(upload);
}

void file_change_manager::take_change_without_data(
    const file_journal_entry& e,
    std::vector<journal_content_item>* journal_updates) {
  local_change_record record;
  record.path_hash = make_path_hash(e.path);
  if (e.local.state == kLocalStateDeleted) {
    record.kind = kChangeRemoved;
  } else {
    // A folder or an empty file: its content id is known without reading.
    record.kind = kChangeChanged;
    record.hash = no_content_id();
    record.namespace_root = e.is_namespace_root(tree());
    journal_content_item item;
    item.request.path = e.path;
    item.request.path_hash = record.path_hash;
    item.request.hash = no_content_id();
    journal_updates->push_back(std::move(item));
  }
  record.size = 0;
  record.action_id = e.local.action_id;
  record.path = e.path;
  record.is_dir = e.local.dir;
  links_->take_local_change(record);
}

void file_change_manager::upload_paths(const std::vector<server_path>& paths) {
  std::vector<journal_content_item> journal_updates;
  std::vector<server_path> upload;
  for (const server_path& given : paths) {
    file_journal_entry e;
    if (!tree().get_entry(given, &e) || e.is_dir())
      continue;
    const uint8_t s = e.local.state;
    if (s != kLocalStatePending && s != kLocalStateFailed)
      continue;
    if (e.local.size == 0)
      take_change_without_data(e, &journal_updates);
    else if (!e.local.fj_hash.empty())
      upload.push_back(e.path);
    // Content not known yet comes with hashing (check_paths), not here.
  }
  if (!journal_updates.empty())
    update_entries_from_items(tree(), &journal_updates);
  if (!upload.empty())
    links_->take_changed_paths(upload);
}

void file_change_manager::cancel_path(const local_path& path) {
  server_path s;
  if (local_to_server_path(path, &s))
    cancel_path(s);
}

void file_change_manager::cancel_path(const server_path& path) {
  file_journal_entry e;
  if (!tree().get_entry(path, &e))
    return;
  links_->release_download(e.path);
  drop_pending(e.path, nullptr);
  unreadable_.erase(e.path);
  pool().remove(e.path);
}

size_t file_change_manager::waiting_count() const {
  return static_cast<size_t>(std::count_if(
      pending_.begin(), pending_.end(),
      [this](const HashInfo& j) { return !unreadable_.count(j.path); }));
}

void file_change_manager::on_hash_done(const HashInfo& job) {
  complete({&job});
}

void file_change_manager::on_hashes_done(
    const std::vector<const HashInfo*>& jobs) {
  complete(jobs);
}

local_path file_change_manager::local_file_of(const server_path& path) const {
  local_path stored = links_->stored_local_path(path);
  if (!stored.empty())
    return stored;
  local_path file;
  server_to_local_path(path, &file);
  return file;
}

void file_change_manager::keep_pending(const HashInfo& job) {
  const auto [at, added] = pending_at_.emplace(job.path, pending_.size());
  if (added)
    pending_.push_back(job);
  else
    pending_[at->second] = job;
}

void file_change_manager::drop_pending(const server_path& path,
                                       const std::string* action_id) {
  auto at = pending_at_.find(path);
  if (at == pending_at_.end() ||
      (action_id && pending_[at->second].action_id != *action_id))
    return;
  // A dropped job's change has been read (or cancelled): a file held
  // unreadable before no longer counts as one that cannot be synced, also
  // when another report of it was read before the retry came round.
  unreadable_.erase(path);
  // The last job takes the place of the one dropped: the pool orders the
  // jobs it is given, so the list's order does not matter.
  const size_t i = at->second;
  pending_at_.erase(at);
  if (i + 1 != pending_.size()) {
    pending_[i] = std::move(pending_.back());
    pending_at_[pending_[i].path] = i;
  }
  pending_.pop_back();
}

bool file_change_manager::hashed_already(const HashInfo& job) const {
  return job.kind == kHashLocalChange &&
         pool_holds_change(job.path, job.action_id);
}

bool file_change_manager::pool_holds_change(
    const server_path& path,
    const std::string& action_id) const {
  return pool().holds_change(path, action_id);
}

void file_change_manager::hashing_calc_gcid_complete(
    const std::vector<HashInfo>& jobs) {
  std::vector<const HashInfo*> list;
  list.reserve(jobs.size());
  for (const HashInfo& job : jobs)
    list.push_back(&job);
  complete(list);
}

void file_change_manager::complete(const std::vector<const HashInfo*>& jobs) {
  // The hashed jobs' items; the journal is read for them once, as it is
  // written (below).
  std::vector<journal_content_item> journal_updates;
  // The records as written, one per item left in journal_updates: the
  // download check and the upload queue take them as they are.
  std::vector<file_journal_entry> written;
  // Both lists take the room the last completion left (a completion run
  // from within this one finds none) and give it back when this one ends.
  journal_updates.swap(items_room_);
  written.swap(records_room_);
  struct give_back {
    std::vector<journal_content_item>& items;
    std::vector<file_journal_entry>& records;
    file_change_manager* self;
    ~give_back() {
      items.clear();
      records.clear();
      if (items.capacity() > self->items_room_.capacity())
        self->items_room_.swap(items);
      if (records.capacity() > self->records_room_.capacity())
        self->records_room_.swap(records);
    }
  } room{journal_updates, written, this};
  std::vector<const HashInfo*> hashed;
  // The intake's records of the hashed new files, rebuilt from their jobs,
  // which the journal takes in place of reading them back while nothing
  // wrote them since.
  std::vector<file_journal_entry> intake_records;
  std::vector<comp_tree::held_record> held;
  journal_updates.reserve(jobs.size());
  hashed.reserve(jobs.size());
  intake_records.reserve(jobs.size());
  held.reserve(jobs.size());
  for (const HashInfo* finished : jobs) {
    const HashInfo& job = *finished;
    switch (job.result) {
      case kHashDone: {
        journal_content_item item;
        item.check_action_id = true;
        item.action_id = job.action_id;
        item.request.path = server_path(job.second_path);
        item.request.path_hash = job.path_hash;
        item.request.hash = job.gcid;
        item.request.file_md5 = job.file_md5;
        item.request.block_list = block_list_from_hash_info(job);
        comp_tree::held_record& kept = held.emplace_back();
        if (job.intake.generation != 0) {
          record_of_intake(job.intake, item.request.path, job.action_id,
                           &intake_records.emplace_back());
          kept.generation = job.intake.generation;
        }
        journal_updates.push_back(std::move(item));
        hashed.push_back(&job);
        break;
      }
      case 2:  // a code this build's workers never give, kept with the rest
      case kHashNoBuffer:
      case kHashReadFailed:
      case kHashHeld:
      case kHashChanged: {
        const local_path file = local_file_of(job.path);
        if (file_present(file)) {
          // A job of an older change gives way to the newer one, which has
          // a job of its own (queued, running or pending): keeping the old
          // one would put its version back in place of the newer.
          file_journal_entry e;
          if (!tree().get_entry(server_path(job.second_path), &e) ||
              e.local.action_id != job.action_id)
            break;
          if (job.result == kHashHeld) {
            mark_entry_state(tree(), *links_, server_path(job.second_path),
                             true);
            // Told once: the retries that find it still unreadable are
            // silent, and it is no longer work in progress.
            if (unreadable_.insert(job.path).second)
              links_->report_unreadable(job.path, file);
          }
          keep_pending(job);
        } else if (tree().links().is_ignored_by_selective_sync(job.path,
                                                               false)) {
          report_gone_under_excluded(job, file);
        }
        break;
      }
      default:
        break;  // cancelled: dropped
    }
  }

  // Each hashed job's content goes into its record when the record still
  // holds the change of the job's intake (a newer change brings its own). A
  // job of that same change waiting for a retry has nothing to add.
  std::vector<bool> had_old_blocklist(hashed.size(), false);
  std::vector<bool> taken;
  std::vector<uint64_t> generations;
  for (size_t i = 0, k = 0; i < held.size(); ++i) {
    if (held[i].generation != 0)
      held[i].entry = &intake_records[k++];
  }
  if (!journal_updates.empty()) {
    update_entries_from_items(
        tree(), &journal_updates,
        [&](size_t i, const file_journal_entry& e) {
          const HashInfo& job = *hashed[i];
          if (e.local.action_id != job.action_id)
            return;
          drop_pending(job.path, &job.action_id);
          // The details are read only when they name an old block list (the
          // writer spells its keys plainly): a new file's never do.
          std::vector<std::string> old_blocks;
          had_old_blocklist[i] =
              e.local.pending_details.find("old_blocklist") !=
                  std::string::npos &&
              parse_pending_old_blocklist(e.local.pending_details, &old_blocks);
        },
        &taken, &written, &generations, &held);
    // The commit scan's index takes the records as written.
    if (!written.empty())
      links_->take_written_changes(written, generations);
  }
  // The signatures of the files whose records took their content, in order.
  for (size_t i = 0, written = 0; i < taken.size(); ++i) {
    if (!taken[i])
      continue;
    const HashInfo& job = *hashed[i];
    const std::vector<block_base>& blocks =
        journal_updates[written++].request.block_list;
    hashed_file_signatures& file = unsaved_signatures_.emplace_back();
    file.path_hash = job.path_hash;
    file.record.gcid = job.gcid;
    file.had_old_blocklist = had_old_blocklist[i];
    for (size_t b = 0; b < job.blocks.size(); ++b)
      file.record.blocks.push_back(
          {job.blocks[b]->gcid, job.blocks[b]->packed_signatures,
           static_cast<uint32_t>(b),
           static_cast<uint32_t>(blocks[b].get_range().length)});
  }

  // One write of the store for many small files: while more are hashed, the
  // signatures wait for the next ones.
  if (unsaved_signatures_.size() >= kSignatureBatch ||
      pool().is_idle(kHashLocalChange))
    save_signatures();
  if (journal_updates.empty())
    return;
  // Only records that took the new content are uploaded or committed. Each
  // goes on with its record as written; a path listed twice (two jobs of
  // one file in one list) is read again where it is needed, as the later
  // write may have changed what the earlier one left.
  std::vector<server_path> upload;
  std::vector<const file_journal_entry*> records;
  std::vector<uint64_t> record_writes;  // each record's write's generation
  upload.reserve(journal_updates.size());
  records.reserve(journal_updates.size());
  record_writes.reserve(journal_updates.size());
  for (size_t i = 0; i < journal_updates.size(); ++i) {
    upload.push_back(normalize_server_path(journal_updates[i].request.path));
    records.push_back(&written[i]);
    record_writes.push_back(i < generations.size() ? generations[i] : 0);
  }
  std::vector<size_t> by_path(upload.size());
  std::iota(by_path.begin(), by_path.end(), size_t{0});
  std::sort(by_path.begin(), by_path.end(), [&](size_t x, size_t y) {
    const int order = upload[x].str().compare(upload[y].str());
    return order != 0 ? order < 0 : x < y;
  });
  for (size_t k = 1; k < by_path.size(); ++k) {
    if (upload[by_path[k]].str() == upload[by_path[k - 1]].str()) {
      records[by_path[k - 1]] = nullptr;
      records[by_path[k]] = nullptr;
      record_writes[by_path[k - 1]] = 0;
      record_writes[by_path[k]] = 0;
    }
  }
  std::vector<server_path> commit;
  for (size_t i = 0; i < journal_updates.size(); ++i) {
    const journal_content_item& item = journal_updates[i];
    const bool upload_it =
        records[i] ? links_->settle_with_written(item.request.path, *records[i])
                   : links_->settle_with_local(item.request.path);
    if (upload_it)
      continue;
    const server_path path = normalize_server_path(item.request.path);
    auto it = std::find(upload.begin(), upload.end(), path);
    if (it == upload.end())
      continue;
    const size_t k = static_cast<size_t>(it - upload.begin());
    commit.push_back(path);
    file_journal_entry e;
    if (tree().get_entry(path, &e)) {
      upload.erase(it);
      records.erase(records.begin() + static_cast<std::ptrdiff_t>(k));
      record_writes.erase(record_writes.begin() +
                          static_cast<std::ptrdiff_t>(k));
    } else {
      records[k] = nullptr;  // no record: the upload side finds none either
      record_writes[k] = 0;
    }
  }
  if (!commit.empty())
    settle_local_changes(tree(), *links_, commit);
  if (!upload.empty())
    links_->take_hashed_paths(std::move(upload), std::move(records),
                              std::move(record_writes));
}

void file_change_manager::report_gone_under_excluded(const HashInfo& job,
                                                     const local_path& file) {
  // The removal goes to the change batching from a task of its own, after
  // this completion, as any other reported change does.
  file_change_links* links = links_;
  const server_path path = job.path;
  if (platform::message_loop* loop = platform::message_loop::current()) {
    loop->task_runner()->post_task(
        FROM_HERE_NAMED("file_change_manager::hashing_calc_gcid_complete"),
        [links, path] { links->add_removal_request(path); });
  } else {
    links->add_removal_request(path);
  }
  const dll_factory::locale_resources* strings =
      dll_factory::locale_resources::GetInstance();
  links_->show_tip(strings->LoadString(kTipTitleId),
                   strings->LoadString(kTipTextBeforeId) + file.str() +
                       strings->LoadString(kTipTextAfterId),
                   kTipShowMs, kTipType);
}

void file_change_manager::retry_pending() {
  std::vector<HashInfo> jobs;
  jobs.swap(pending_);
  pending_at_.clear();
  std::vector<HashInfo> kept;
  for (HashInfo& job : jobs) {
    if (job.result == kHashHeld) {
      const local_path file = local_file_of(job.path);
      if (file.empty()) {
        unreadable_.erase(job.path);
        continue;  // no place on disk any more: dropped
      }
      std::unique_ptr<platform::readable_file> probe;
      const uint32_t error = platform::current_file_system().open_for_read(
          platform::utf16_to_utf8(file.str()), &probe);
      probe.reset();
      if (error == platform::kErrorSharingViolation ||
          error == platform::kErrorAccessDenied) {
        kept.push_back(std::move(job));
        continue;
      }
      unreadable_.erase(job.path);
      reset_entry_state(tree(), *links_, server_path(job.second_path));
    }
    if (!pool().add(job) && !hashed_already(job))
      kept.push_back(std::move(job));
  }
  // Jobs kept while this ran (none today) stay behind the kept ones.
  for (HashInfo& job : pending_)
    kept.push_back(std::move(job));
  pending_.swap(kept);
  for (size_t i = 0; i < pending_.size(); ++i)
    pending_at_[pending_[i].path] = i;
}

}  // namespace engine
