#include "engine/content_manager/file_change_links.h"

namespace engine {

file_change_links::~file_change_links() = default;

local_path file_change_links::stored_local_path(const server_path&) {
  return local_path();
}

void file_change_links::remove_stored_local_path(const server_path&) {}

void file_change_links::note_free_space() {}

void file_change_links::take_local_change(const local_change_record&) {}

void file_change_links::build_status_json() {}

void file_change_links::update_icon_state(const file_journal_entry&, uint32_t) {
}

void file_change_links::local_changes_settled(
    const std::vector<file_journal_entry>&,
    const std::vector<server_path>&) {}

void file_change_links::show_tip(const std::u16string&,
                                 const std::u16string&,
                                 uint32_t,
                                 uint32_t) {}

void file_change_links::take_changed_paths(const std::vector<server_path>&) {}

void file_change_links::release_download(const server_path&) {}

bool file_change_links::settle_with_local(const server_path&) {
  return true;
}

void file_change_links::take_download_check(const HashInfo&) {}

bool file_change_links::store_signatures(const std::string&,
                                         const file_signature_record&,
                                         bool) {
  return true;
}

void file_change_links::add_removal_request(const server_path&) {}

void file_change_links::report_unreadable(const server_path&,
                                          const local_path&) {}

file_change_links& neutral_file_change_links() {
  static file_change_links links;
  return links;
}

}  // namespace engine
