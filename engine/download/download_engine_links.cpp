/*
 * Joins the download queue and the sync dispatcher through two adapters, one for each direction.
 * Calls from the download side go on to the dispatcher, the download handler, the string resources
 * or the I/O thread, and a null dispatcher or handler turns them into no-ops or empty answers.
 * Calls from the dispatcher go straight to the queue, which is used without a check, and its
 * figures and records are converted to the dispatcher's types on the way.
 */
#include "engine/download/download_engine_links.h"

#include <algorithm>

#include "common/dll_factory/locale_resources.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/download/download_task_manager.h"
#include "engine/network/io_thread.h"

namespace engine {

namespace {

// Both post_download_message overloads send this one message; the kind travels beside it and tells
// the cases apart.
constexpr uint32_t kDownloadEngineLinksDownloadMessage = 104;

}  // namespace

download_engine_links::download_engine_links(sync_dispatcher* dispatcher,
                                             do_dl_handler* handler)
    : dispatcher_(dispatcher), handler_(handler) {}

void download_engine_links::report_download_event() {
  if (dispatcher_)
    dispatcher_->report_event_e1124();
}

void download_engine_links::rebuild_status() {
  if (dispatcher_)
    dispatcher_->BuildStatusJson();
}

void download_engine_links::update_icon_state(const server_path& path,
                                              uint32_t bits) {
  if (dispatcher_)
    dispatcher_->links().update_icon_state(path.str(), bits);
}

std::u16string download_engine_links::load_string(uint32_t id) {
  dll_factory::locale_resources* r =
      dll_factory::locale_resources::GetInstance();
  return r ? r->LoadString(id) : std::u16string();
}

std::u16string download_engine_links::computer_name() {
  std::u16string name;
  if (dispatcher_)
    dispatcher_->get_computer_name(&name);
  return name;
}

// False means either that there is no handler or that the handler declined the file; the caller
// cannot tell which.
bool download_engine_links::add_file(const dl_file_item& item,
                                     uint8_t kind,
                                     const server_path& path) {
  return handler_ && handler_->add_file(item, kind, path);
}

void download_engine_links::add_batch(batch_tiny_dl_item* batch) {
  if (handler_)
    handler_->add_batch(batch);
}

void download_engine_links::cancel_file(const server_path& path, bool quiet) {
  if (handler_)
    handler_->cancel_file(path, quiet);
}

void download_engine_links::clear_handler() {
  if (handler_)
    handler_->clear();
}

// The handler takes speed before received, the other way round from this method, and also fills a
// third value that is dropped here. Without a handler the result is false and both outputs keep
// their old values.
bool download_engine_links::get_progress(const std::string& key,
                                         uint64_t* received,
                                         int64_t* speed) {
  int64_t third = 0;
  return handler_ && handler_->get_progress(key, speed, received, &third);
}

uint64_t download_engine_links::total_download_speed() {
  // The engine:: prefix is needed: without it the name would find this method and call itself
  // without end.
  return engine::total_download_speed();
}

void download_engine_links::post_download_message(int kind) {
  io_thread::PostMessage(kDownloadEngineLinksDownloadMessage,
                         static_cast<uintptr_t>(kind), nullptr);
}

bool download_engine_links::post_download_message(int kind, void* payload) {
  // Only S_OK counts as posted, so any other code gives false and tells the caller that the
  // payload was not sent.
  return io_thread::PostMessage(kDownloadEngineLinksDownloadMessage,
                                static_cast<uintptr_t>(kind), payload) == S_OK;
}

// --- The dispatcher's side ---------------------------------------------------

download_dispatcher_side::download_dispatcher_side(download_task_manager* queue)
    : queue_(queue) {}

uint32_t download_dispatcher_side::download_file_count() const {
  return queue_->total_size();
}

// The queue counts in unsigned 64 bits. A value of 2^63 or more would turn negative in the cast,
// so it is capped at INT64_MAX first.
int64_t download_dispatcher_side::download_bytes_left() const {
  return static_cast<int64_t>(
      std::min<uint64_t>(queue_->remaining_bytes(), INT64_MAX));
}

int64_t download_dispatcher_side::download_speed() const {
  return static_cast<int64_t>(
      std::min<uint64_t>(queue_->download_speed(), INT64_MAX));
}

uint32_t download_dispatcher_side::download_blocked_count() const {
  return queue_->count_blocked();
}

bool download_dispatcher_side::download_disk_full() const {
  return queue_->disk_full_notice();
}

// Paths and targets are matched by index, and targets may be the shorter list: with three paths
// and one target, the last two get a default destination. Both lists handed to the queue therefore
// have the same length.
void download_dispatcher_side::hand_downloads(
    std::vector<std::u16string> paths,
    std::vector<download_target> targets) {
  std::vector<server_path> queued;
  std::vector<dl_destination> destinations;
  for (size_t i = 0; i < paths.size(); ++i) {
    queued.emplace_back(std::move(paths[i]));
    dl_destination d;
    if (i < targets.size()) {
      d.path = local_path(targets[i].text);
      // An empty target path sets open_with to 1 whatever the target's own value is. The path has
      // to be assigned first, as this line tests it.
      d.open_with = d.path.empty() ? 1 : targets[i].first;
    }
    destinations.push_back(std::move(d));
  }
  queue_->add_downloads(&queued, &destinations, false);
}

// Adds to what the map already holds; an entry with the same key is overwritten. The limit is
// passed to the queue.
void download_dispatcher_side::add_download_items(sync_file_map* out,
                                                  uint32_t limit) {
  dl_report_map records;
  queue_->list_downloads(&records, limit);
  for (const auto& [key, r] : records) {
    // The braces zero the fields that are not set below.
    SyncFileDetails details{};
    details.status = static_cast<int32_t>(r.status);
    // A longer path is cut to kMaxPath characters. The terminator then goes to index kMaxPath at
    // most, so details.path needs room for one more than that.
    const size_t n = std::min(r.local_path.size(), dl_report_record::kMaxPath);
    std::copy_n(r.local_path.data(), n, details.path);
    details.path[n] = 0;
    details.total_size = static_cast<int64_t>(r.size);
    details.transferred_size = static_cast<int64_t>(r.received);
    details.speed = r.speed;
    (*out)[key] = details;
  }
}

void download_dispatcher_side::pause_downloads() {
  queue_->pause();
}

void download_dispatcher_side::stop_downloads() {
  queue_->stop();
}

// A running download of exactly kLargeDownload counts as large too.
bool download_dispatcher_side::large_download_running() const {
  return queue_->has_running_at_least(kLargeDownload);
}

}  // namespace engine
