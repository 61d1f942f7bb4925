#include "engine/download/do_dl_handler.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "common/crypto/block_signature.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/core/engine_singleton.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/path_key.h"
#include "engine/download/batch_tiny_dl_item.h"
#include "engine/download/dl_file_item_ex.h"
#include "engine/download/download_files.h"
#include "engine/download/download_task_manager.h"
#include "engine/download/neutral_download_handler_links.h"
#include "engine/download/tiny_batch_reply.h"
#include "engine/network/io_thread.h"
#include "platform/alloc/blockheap.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr uint32_t kIconBits = 4;
constexpr uint32_t kOperationCancelled = 9;

std::atomic<uint64_t> g_total_download_speed{0};

std::string do_dl_handler_lower_hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace

uint64_t total_download_speed() {
  return g_total_download_speed.load(std::memory_order_relaxed);
}

void set_total_download_speed(uint64_t bytes_per_second) {
  g_total_download_speed.store(bytes_per_second, std::memory_order_relaxed);
}

download_handler_links::~download_handler_links() = default;

do_dl_handler::do_dl_handler() = default;

do_dl_handler::~do_dl_handler() {
  clear();
}

do_dl_handler* do_dl_handler::GetInstance() {
  return engine_singleton<do_dl_handler>::get();
}

void do_dl_handler::set_links(download_handler_links* links) {
  links_ = links;
}

void do_dl_handler::set_journal(comp_tree* journal) {
  journal_ = journal;
}

void do_dl_handler::set_queue(download_task_manager* queue) {
  queue_ = queue;
}

download_handler_links& do_dl_handler::links() const {
  static neutral_download_handler_links standalone;
  return links_ ? *links_ : standalone;
}

download_task_manager* do_dl_handler::queue() const {
  return queue_ ? queue_ : download_task_manager::GetInstance();
}

comp_tree* do_dl_handler::journal() const {
  return journal_ ? journal_ : comp_tree::GetInstance();
}

bool do_dl_handler::add_file(const dl_file_item& record,
                             int kind,
                             const server_path& path,
                             const std::string& item_key) {
  const std::string key = make_path_hash(path);
  if (items_.contains(key))
    return false;
  auto* item = new dl_file_item_ex(record, kind, path);
  item->set_item_key(item_key);
  items_.put(key, item);
  if (!links().post_download_message(0, item)) {
    // Nobody on the network side: keeping the item would refuse every later
    // start of the path, so it goes and the queue retries.
    items_.remove(key);
    delete item;
    return false;
  }
  if (record.download_failures == 0)
    links().count_files_to_download(1);
  return true;
}

bool do_dl_handler::add_batch(batch_tiny_dl_item* batch) {
  links().post_download_message(6, batch);
  return true;
}

bool do_dl_handler::cancel_file(const server_path& path, bool quiet) {
  dl_file_item_ex* item = nullptr;
  if (!items_.find(make_path_hash(path), &item))
    return false;
  if (!quiet)
    links().count_files_to_download(-1);
  item->mark();
  auto* text = new server_path(path);
  if (!links().post_download_message(1, text))
    delete text;
  return true;
}

bool do_dl_handler::get_progress(const std::string& path_hash,
                                 int64_t* speed,
                                 uint64_t* received,
                                 int64_t* third) const {
  *speed = 0;
  *received = 0;
  *third = 0;
  dl_file_item_ex* item = nullptr;
  if (!items_.find(path_hash, &item))
    return false;
  item->get_progress(speed, received);
  return true;
}

void do_dl_handler::clear() {
  for (auto* n = items_.head(); n; n = n->next)
    delete n->value;
  items_.clear();
}

void do_dl_handler::on_refused(const std::string& path_hash, uint64_t size) {
  dl_file_item_ex* item = nullptr;
  if (!items_.find(path_hash, &item))
    return;
  items_.remove(path_hash);
  delete item;
  download_task_manager* q = queue();
  if (q && q->set_item_state(path_hash, dl_file_item::READY))
    q->add_queued_bytes(size);
  if (items_.empty())
    set_total_download_speed(0);
}

void do_dl_handler::on_file_done(const server_path& path) {
  const std::string key = make_path_hash(path);
  dl_file_item_ex* item = nullptr;
  if (items_.find(key, &item)) {
    const dl_file_item_ex::result r = item->get_result();
    if (r.marked == 0) {
      report_statistics(r.result_code, item->item_key());
      download_task_manager* q = queue();
      if (q) {
        q->set_item_hash_info(key, item->get_file().hash);
        q->on_download_finished(r.result_state, r.result_code, path,
                                item->data_path(), r.lan_received,
                                item->blocks());
      }
    } else {
      // The cancelled transfer forgets the cloud version it fetched; a newer
      // one recorded since (the listing that replaced it cancels the old
      // transfer) stays for its own download.
      file_journal_entry entry;
      comp_tree* tree = journal();
      const bool dropped =
          tree && tree->update_entry(
                      path,
                      [&r](file_journal_entry& e, bool found) {
                        if (!found || (!r.content_hash.empty() &&
                                       e.updated.fj_hash != r.content_hash))
                          return false;
                        e.updated.reset();
                        return true;
                      },
                      &entry);
      if (dropped) {
        links().update_icon_state(path, kIconBits);
        links().notify_operation_items({entry}, kOperationCancelled);
      }
    }
    items_.remove(key);
    delete item;
  }
  if (items_.empty())
    set_total_download_speed(0);
}

void do_dl_handler::on_batch_reply(batch_tiny_dl_item* batch,
                                   void* data,
                                   uint32_t length) {
  download_task_manager* q = queue();
  if (!data || length == 0) {
    batch->state = batch_tiny_dl_item::FAILED;
  } else {
    batch->state = batch_tiny_dl_item::REPLIED;
    // The files that pass their checks are written together at the end:
    // one wait for the disk for the batch, not one per file.
    std::vector<new_file_write> writes;
    std::vector<tiny_batch_file*> written;
    bool copy_folder_made = false;
    read_tiny_batch_reply(
        static_cast<const uint8_t*>(data), length,
        [&](const tiny_batch_record& r) {
          auto it = batch->files.find(std::string(r.file_id));
          if (it == batch->files.end())
            return;
          tiny_batch_file& file = it->second;
          if (file.status == tiny_batch_file::CANCELLED) {
            // Not written. The journal is left to the cancel: marking the
            // cloud version as the local one here would record a file that
            // is not on the disk.
            links().update_icon_state(file.path, kIconBits);
            batch->files.erase(it);
            return;
          }
          if (r.length != file.size ||
              compute_block_signature(r.content, r.length, nullptr) !=
                  file.content_hash) {
            file.status = tiny_batch_file::FAILED;
            return;
          }
          local_path target = file.alt_destination;
          if (target.empty() && !server_to_local_path(file.path, &target)) {
            file.status = tiny_batch_file::FAILED;
            return;
          }
          // The cloud's folders may reach the queue after their files; a
          // missing one is made here as a single file's placement makes it,
          // or every file of the batch would come back to be fetched alone.
          if (file.alt_destination.empty() && q &&
              !q->create_parent_folders(target)) {
            file.status = tiny_batch_file::FAILED;
            return;
          }
          // Through a staging file made durable and then renamed, as a
          // single download arrives: a crash never leaves a part file at
          // the target.
          if (q && !copy_folder_made)
            copy_folder_made = make_folder_chain(q->copy_folder());
          new_file_write w;
          w.path = std::move(target);
          w.staging = q ? q->staging_path(make_path_hash(file.path))
                        : local_path(w.path.str() + u".download.fcg");
          w.data = r.content;
          w.length = r.length;
          writes.push_back(std::move(w));
          written.push_back(&file);
        });
    // The reply is whole and checked: the next batch's request goes out
    // now, and the cloud answers it while this one's files reach the disk.
    if (q)
      q->on_batch_replied();
    write_new_files_durably(&writes);
    for (size_t i = 0; i < writes.size(); ++i) {
      written[i]->status = writes[i].written ? tiny_batch_file::WRITTEN
                                             : tiny_batch_file::FAILED;
      written[i]->mtime = writes[i].mtime;
      written[i]->ctime = writes[i].ctime;
    }
  }
  if (data)
    platform::block_free(data);
  if (q)
    q->on_batch_finished(batch);
}

void do_dl_handler::report_statistics(int code, const std::string& text) {
  if (code == 0 || code == 6)
    links().count_finished_download();
  else if (code == 3 || code == 5 || code == 51100)
    links().record_download_failure(code, do_dl_handler_lower_hex(text));
  else
    links().record_download_failure(code, std::string());
}

}  // namespace engine
