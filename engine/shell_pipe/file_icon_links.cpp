#include "engine/shell_pipe/file_icon_links.h"

namespace engine {

file_icon_links::~file_icon_links() = default;

bool file_icon_links::get_zembra_path(std::u16string*) {
  return false;
}
bool file_icon_links::get_account(uint64_t*, std::string*) {
  return false;
}
bool file_icon_links::is_ignored_by_selective_sync(const server_path&, bool) {
  return false;
}
std::u16string file_icon_links::web_site_host() {
  return u"127.0.0.1";
}
void file_icon_links::notify_click_share_dir(server_path) {}
void file_icon_links::post_tip(int32_t, std::u16string, std::u16string) {}
void file_icon_links::notify_icon_changed(std::vector<server_path>) {}

}  // namespace engine
