// Seams that wait for the cloud-file operations (the client's listing of
// cloud folders, cloud-only files opened, re-downloaded, deleted or
// uploaded into the cloud, and their command replies). Each method logs
// once, then gives its interface's neutral answer.
#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_download_links.h"
#include "engine/assembly/engine_plexa_links.h"
#include "engine/assembly/engine_tree_links.h"
#include "engine/assembly/not_joined/not_joined.h"
#include "engine/assembly/not_joined/receivers.h"
#include "engine/database/file_journal_entry.h"

#include <set>
#include <utility>
#include <vector>

namespace engine {

namespace {
constexpr char kModule[] = "cloud_operations";
}  // namespace

bool engine_dispatcher_links::get_root(server_path* out) {
  not_joined(kModule, "dispatcher_links::get_root");
  return dispatcher_links::get_root(out);
}

operation_item engine_dispatcher_links::make_operation_item(
    const file_journal_entry& entry,
    const file_journal_entry& root) {
  not_joined(kModule, "dispatcher_links::make_operation_item");
  return dispatcher_links::make_operation_item(entry, root);
}

void engine_dispatcher_links::start_cloud_operations() {
  not_joined(kModule, "dispatcher_links::start_cloud_operations");
  dispatcher_links::start_cloud_operations();
}

void engine_dispatcher_links::resync_cloud_operations() {
  not_joined(kModule, "dispatcher_links::resync_cloud_operations");
  dispatcher_links::resync_cloud_operations();
}

void engine_dispatcher_links::cloud_reply_first(int32_t code,
                                                const cloud_reply& reply,
                                                bool first_flag,
                                                bool second_flag) {
  not_joined(kModule, "dispatcher_links::cloud_reply_first");
  dispatcher_links::cloud_reply_first(code, reply, first_flag, second_flag);
}

void engine_dispatcher_links::cloud_reply_second(int32_t code,
                                                 const cloud_reply& reply,
                                                 bool flag) {
  not_joined(kModule, "dispatcher_links::cloud_reply_second");
  dispatcher_links::cloud_reply_second(code, reply, flag);
}

int32_t engine_dispatcher_links::cloud_reply_third(int32_t code,
                                                   const cloud_reply& reply,
                                                   bool flag) {
  not_joined(kModule, "dispatcher_links::cloud_reply_third");
  return dispatcher_links::cloud_reply_third(code, reply, flag);
}

bool engine_plexa_links::is_cloud_item(const server_path& path) {
  not_joined(kModule, "plexa_links::is_cloud_item");
  return plexa_links::is_cloud_item(path);
}

bool engine_plexa_links::cloud_listing_ready() {
  not_joined(kModule, "plexa_links::cloud_listing_ready");
  return plexa_links::cloud_listing_ready();
}

void engine_plexa_links::build_cloud_listing(const file_journal_entry& folder,
                                             std::vector<cloud_item>* out) {
  not_joined(kModule, "plexa_links::build_cloud_listing");
  plexa_links::build_cloud_listing(folder, out);
}

void engine_plexa_links::convert_to_cloud_file(
    int32_t value,
    std::vector<std::u16string> paths) {
  not_joined(kModule, "plexa_links::convert_to_cloud_file");
  plexa_links::convert_to_cloud_file(value, std::move(paths));
}

void engine_plexa_links::convert_to_sync_file(
    int32_t value,
    std::vector<std::u16string> paths) {
  not_joined(kModule, "plexa_links::convert_to_sync_file");
  plexa_links::convert_to_sync_file(value, std::move(paths));
}

void engine_plexa_links::delete_cloud_files(std::vector<std::u16string> paths) {
  not_joined(kModule, "plexa_links::delete_cloud_files");
  plexa_links::delete_cloud_files(std::move(paths));
}

void engine_plexa_links::cache_cloud_files(std::vector<std::u16string> paths,
                                           const std::u16string& folder) {
  not_joined(kModule, "plexa_links::cache_cloud_files");
  plexa_links::cache_cloud_files(std::move(paths), folder);
}

void engine_plexa_links::check_conflict(std::vector<std::u16string> paths,
                                        const std::u16string& destination) {
  not_joined(kModule, "plexa_links::check_conflict");
  plexa_links::check_conflict(std::move(paths), destination);
}

void engine_plexa_links::add_cloud_file(const server_path& path,
                                        int32_t value) {
  not_joined(kModule, "plexa_links::add_cloud_file");
  plexa_links::add_cloud_file(path, value);
}

std::vector<std::u16string> engine_plexa_links::pending_delete_list() {
  not_joined(kModule, "plexa_links::pending_delete_list");
  return plexa_links::pending_delete_list();
}

std::set<server_path>* engine_plexa_links::pending_delete_set() {
  not_joined(kModule, "plexa_links::pending_delete_set");
  return plexa_links::pending_delete_set();
}

namespace {

class rename_receiver final : public rename_bookkeeping {
 public:
  void set_rename_pending(const std::u16string&, bool) override {
    not_joined(kModule, "rename_bookkeeping::set_rename_pending");
  }
};

}  // namespace

rename_bookkeeping& not_joined_renames() {
  static rename_receiver receiver;
  return receiver;
}

void engine_download_links::open_downloaded_file(const server_path&,
                                                 const local_path&,
                                                 uint8_t,
                                                 bool) {
  not_joined(kModule, "download_queue_links::open_downloaded_file");
}

// The dispatcher's tree handling: a rename the client started, the folder
// under which the cloud-file operations keep cloud-only items, the
// operations waiting for a ping or for the update, and the client's
// listings.
bool engine_tree_links::is_rename_target(const server_path& path) {
  not_joined(kModule, "tree_links::is_rename_target");
  return tree_links::is_rename_target(path);
}

server_path engine_tree_links::cloud_operations_root() {
  not_joined(kModule, "tree_links::cloud_operations_root");
  return tree_links::cloud_operations_root();
}

void engine_tree_links::complete_cloud_operations(int32_t outcome) {
  not_joined(kModule, "tree_links::complete_cloud_operations");
  tree_links::complete_cloud_operations(outcome);
}

void engine_tree_links::tree_update_applied() {
  not_joined(kModule, "tree_links::tree_update_applied");
  tree_links::tree_update_applied();
}

void engine_tree_links::listing_seen(const tree_reply& reply) {
  not_joined(kModule, "tree_links::listing_seen");
  tree_links::listing_seen(reply);
}

void engine_tree_links::report_listing_failure(int32_t kind,
                                               int32_t code,
                                               uint16_t result) {
  not_joined(kModule, "tree_links::report_listing_failure");
  tree_links::report_listing_failure(kind, code, result);
}

}  // namespace engine
