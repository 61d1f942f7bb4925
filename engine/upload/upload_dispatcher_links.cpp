#include "engine/upload/upload_dispatcher_links.h"

#include "engine/content_manager/file_change_links.h"

namespace engine {

upload_dispatcher_links::~upload_dispatcher_links() = default;

local_path upload_dispatcher_links::stored_local_path(const server_path&) {
  return local_path();
}

bool upload_dispatcher_links::post_upload_message(uint32_t, uintptr_t) {
  return false;
}

bool upload_dispatcher_links::post_instant_upload(
    std::unique_ptr<std::vector<upload_in_sec>>&) {
  return false;
}

bool upload_dispatcher_links::post_file_id(std::unique_ptr<file_id_request>&) {
  return false;
}

bool upload_dispatcher_links::post_commit(std::unique_ptr<std::string>&) {
  return false;
}

uint64_t upload_dispatcher_links::measured_upload_speed() {
  return 0;
}

void upload_dispatcher_links::upload_space_short(const upload_item&) {}
void upload_dispatcher_links::upload_finished(const upload_item&) {}
void upload_dispatcher_links::uploads_finished(
    const std::vector<upload_item>&) {}
void upload_dispatcher_links::upload_space_restored() {}
void upload_dispatcher_links::post_change_request(const file_request&) {}
void upload_dispatcher_links::show_tip(const std::u16string&,
                                       const std::u16string&,
                                       uint32_t,
                                       uint32_t) {}
void upload_dispatcher_links::note_instant_upload(instant_event) {}

file_change_links& upload_dispatcher_links::journal_notices() {
  return neutral_file_change_links();
}

}  // namespace engine
