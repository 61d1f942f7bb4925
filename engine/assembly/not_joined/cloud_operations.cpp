// Seams of the cloud-file operations still waiting for their other side:
// the replies of the web commands the dispatcher starts for them, new cloud
// files from a template (the journal has no record of a new local file
// without data), the web requests' rename bookkeeping, and the network
// object's operations that wait for a ping or the update. Each method logs
// once, then gives its interface's neutral answer.
#include "engine/assembly/engine_dispatcher_links.h"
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

void engine_plexa_links::add_cloud_file(const server_path& path,
                                        int32_t value) {
  not_joined(kModule, "plexa_links::add_cloud_file");
  plexa_links::add_cloud_file(path, value);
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

// The dispatcher's tree handling: a rename the client started, the
// operations waiting for a ping or for the update, and the listings'
// separate notices (their results reach cloud_oper through
// tree_links::selsync_tree_result and download_tree_result).
bool engine_tree_links::is_rename_target(const server_path& path) {
  not_joined(kModule, "tree_links::is_rename_target");
  return tree_links::is_rename_target(path);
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
