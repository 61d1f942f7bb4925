#include "engine/dispatcher/tree_links.h"

#include "engine/protocol/cmd_plexa_get_tree.h"
#include "engine/protocol/cmd_plexa_ping.h"
#include "engine/update/update_agent.h"

namespace engine {

tree_links::~tree_links() = default;

bool tree_links::journal_entry(const server_path&, file_journal_entry*) {
  return false;
}
bool tree_links::journal_has_children(const file_journal_entry&) {
  return false;
}
bool tree_links::journal_children(const file_journal_entry&,
                                  std::vector<file_journal_entry>* out) {
  out->clear();
  return false;
}
bool tree_links::pending_old_gcid(const server_path&, std::string*) {
  return false;
}
void tree_links::changed_entries(std::vector<file_journal_entry>*) {}
void tree_links::record_server_change_batch(const tree_download_list&) {}
void tree_links::record_server_changes(const tree_download_list&) {}
void tree_links::record_server_deletions(const tree_delete_list&, bool) {}
void tree_links::record_commit_results(const tree_download_list&) {}
void tree_links::apply_server_deletions(const std::vector<server_path>&, bool) {
}
bool tree_links::record_committed_changes(const std::vector<server_path>&) {
  return true;
}
void tree_links::drop_pending_updates_below(const server_path&) {}
void tree_links::announce_local_changes(
    const std::vector<file_journal_entry>&) {}
void tree_links::adopt_shared_folder(const server_path&, int64_t, bool, bool) {}
void tree_links::remove_namespace_and_marks(const server_path&, int64_t) {}
void tree_links::mark_namespace_folder(const local_path&, int64_t) {}
void tree_links::namespaces(std::vector<tree_namespace>*) {}
bool tree_links::find_namespace(int64_t, tree_namespace*) {
  return false;
}
void tree_links::set_namespace_version(int64_t, int32_t) {}
void tree_links::selective_sync_ignore_list(std::vector<std::u16string>*) {}
uint8_t tree_links::intern_url(const std::string&) {
  return kNoTreeUrl;
}
bool tree_links::cloud_info_target(const server_path&, std::u16string*) {
  return false;
}
bool tree_links::set_cloud_info_target(const server_path&,
                                       const std::u16string&) {
  return false;
}
std::string tree_links::import_text(const server_path&) {
  return {};
}
bool tree_links::is_ignored_by_selective_sync(const server_path&, bool) {
  return false;
}
bool tree_links::entry_ignored_by_selective_sync(const file_journal_entry&) {
  return false;
}
bool tree_links::is_rename_target(const server_path&) {
  return false;
}
server_path tree_links::cloud_operations_root() {
  return {};
}
void tree_links::update_list_item(const server_path&) {}
void tree_links::report_listing_failure(int32_t, int32_t, uint16_t) {}
void tree_links::listing_refused(uint8_t) {}
void tree_links::listing_seen(const tree_reply&) {}
void tree_links::selsync_tree_result(int32_t, const tree_reply&, bool) {}
void tree_links::download_tree_result(int32_t, const tree_reply&, bool) {}
std::u16string tree_links::cloud_cache_path(const server_path&) {
  return {};
}
bool tree_links::move_to_cache(const local_path&) {
  return false;
}
void tree_links::cancel_download(const server_path&) {}
void tree_links::clear_info_flags(const std::string&) {}
void tree_links::create_folders(const std::vector<server_path>&) {}
bool tree_links::content_stored(const server_path&) {
  return true;
}

bool tree_links::release_committed(const server_path&, transfer_result*) {
  return false;
}
bool tree_links::send_ping(const std::string&,
                           const std::vector<std::pair<int64_t, int32_t>>&) {
  return false;
}
void tree_links::start_update(const std::string&,
                              const std::vector<update_request_item>&) {}
bool tree_links::send_commit(const std::string&,
                             const std::vector<commit_item>&) {
  return false;
}
void tree_links::complete_cloud_operations(int32_t) {}
void tree_links::tree_update_applied() {}
void tree_links::refresh_usb_server_info() {}
void tree_links::notify_net_disk_status(int64_t, int64_t, int32_t) {}
void tree_links::show_deleted_file_tip(const local_path&) {}
void tree_links::show_deleted_files_tip(uint32_t) {}
void tree_links::show_shared_folders_tip(size_t) {}
void tree_links::refresh_entry_icons(const std::vector<file_journal_entry>&) {}
void tree_links::notify_operation_items(const std::vector<file_journal_entry>&,
                                        uint32_t) {}
void tree_links::record_history(const std::vector<file_journal_entry>&,
                                int32_t) {}
void tree_links::set_icon_state(const file_journal_entry&, uint32_t) {}
void tree_links::show_path_notice(const local_path&) {}

tree_reply tree_reply_from(const cmd_plexa_get_tree_resp& reply) {
  tree_reply out;
  out.result = static_cast<uint16_t>(reply.status());
  out.sub_kind = reply.mode;
  out.bases = reply.names;
  for (const tree_directory& d : reply.directories) {
    tree_group g;
    g.namespace_id = static_cast<int64_t>(d.id);
    g.path = d.path == u"/" ? std::u16string() : d.path;
    for (const tree_item& i : d.items) {
      tree_entry e;
      e.operation = 1;
      e.is_dir = i.first_flag;
      e.base = i.second_flag;
      e.size = static_cast<int64_t>(i.size);
      e.mtime = i.time;
      e.hash = i.hash;
      e.extra = i.extra;
      e.name = i.name;
      g.entries.push_back(std::move(e));
    }
    out.groups.push_back(std::move(g));
  }
  return out;
}

ping_reply ping_reply_from(const cmd_plexa_ping_resp& reply) {
  ping_reply out;
  out.result = reply.status();
  out.address = reply.address;
  out.total_space = static_cast<int64_t>(reply.first_value);
  out.used_space = static_cast<int64_t>(reply.second_value);
  out.email_activated = reply.first_number;
  out.phone_activated = reply.second_number;
  out.membership_changed = reply.third_number;
  for (const ping_state& s : reply.states) {
    ping_namespace n;
    n.id = static_cast<int64_t>(s.first);
    n.version = static_cast<int32_t>(s.second);
    n.kind = s.third;
    n.path = s.text;
    out.namespaces.push_back(std::move(n));
  }
  return out;
}

std::vector<tree_group> tree_groups_from(
    const std::map<uint64_t, update_folder_record>& folders) {
  std::vector<tree_group> out;
  for (const auto& [id, f] : folders) {
    tree_group g;
    g.namespace_id = static_cast<int64_t>(id);
    g.version = static_cast<int32_t>(f.reached_version);
    for (const auto& [key, c] : f.entry_map) {
      tree_entry e;
      e.operation = c.first_flag;
      e.is_dir = c.second_flag;
      e.base = c.third_flag;
      e.size = static_cast<int64_t>(c.value);
      e.mtime = c.time;
      e.hash = c.first_text;
      e.extra = c.second_text;
      e.name = c.name;
      g.entries.push_back(std::move(e));
    }
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace engine
