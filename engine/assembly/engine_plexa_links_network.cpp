// The engine object's links to the network command object: io_thread is
// started with the engine object, and the client's requests reach the
// plugin's io_thread (held_io_thread) on the frame thread, where CPlexa's
// handler runs them; a request made while it is gone goes nowhere.
#include "engine/assembly/engine_plexa_links.h"
#include "engine/facade/CDownloadLibPlugin.h"
#include "engine/network/io_thread.h"

namespace engine {

// The call is pasted after `io->`, so its arguments are evaluated only when held_io_thread
// returned an object. The holder is asked once for each request and the pointer is used at once,
// never stored, because a later request may find another object or none. The do/while makes the
// macro one statement that needs its semicolon. Commas inside the call's own parentheses do not
// split the macro argument, so do_share_accept(namespace_id, action) arrives as one piece. The
// macro is undefined after the last member.
#define ZEMBRA_WITH_IO(call)              \
  do {                                    \
    if (io_thread* io = held_io_thread()) \
      io->call;                           \
  } while (0)

// Works on the object passed in, not on held_io_thread, so it does not depend on the plugin
// already holding one. A null network is skipped, and the engine pointer is handed on unchecked.
void engine_plexa_links::start_io_thread(io_thread* network, CPlexa* engine) {
  if (network)
    network->start(engine);
}

// The macro turns the same name into a member call on io_thread, so this does not call itself. The
// members below follow the same pattern.
void engine_plexa_links::do_get_web_login_url() {
  ZEMBRA_WITH_IO(do_get_web_login_url());
}

// Returns nothing, so a caller that is quitting cannot tell from here whether there was an object
// to stop.
void engine_plexa_links::stop_tasks_for_quit() {
  ZEMBRA_WITH_IO(stop_tasks_for_quit());
}

void engine_plexa_links::set_https_enabled(bool flag) {
  ZEMBRA_WITH_IO(set_https_enabled(flag));
}

void engine_plexa_links::do_get_shared_list() {
  ZEMBRA_WITH_IO(do_get_shared_list());
}

void engine_plexa_links::do_share_accept(uint64_t namespace_id,
                                         int32_t action) {
  ZEMBRA_WITH_IO(do_share_accept(namespace_id, action));
}

void engine_plexa_links::do_share_invite(
    const std::u16string& folder,
    const std::u16string& text,
    const std::vector<std::u16string>& users) {
  ZEMBRA_WITH_IO(do_share_invite(folder, text, users));
}

void engine_plexa_links::do_send_phone_code(const std::string& phone) {
  ZEMBRA_WITH_IO(do_send_phone_code(phone));
}

// The digest is forwarded as received; no hashing happens at this step, so the caller must have
// made it already.
void engine_plexa_links::do_register_phone(const std::string& phone,
                                           const std::string& password_digest,
                                           const std::string& code) {
  ZEMBRA_WITH_IO(do_register_phone(phone, password_digest, code));
}

void engine_plexa_links::do_account_details(uint64_t user_id) {
  ZEMBRA_WITH_IO(do_account_details(user_id));
}

void engine_plexa_links::reconnect_transfers() {
  ZEMBRA_WITH_IO(reconnect_transfers());
}

void engine_plexa_links::do_send_phone_sms(const std::string& phone,
                                           int32_t business_type,
                                           const std::string& text) {
  ZEMBRA_WITH_IO(do_send_phone_sms(phone, business_type, text));
}

void engine_plexa_links::do_share_folder_link(const std::u16string& path) {
  ZEMBRA_WITH_IO(do_share_folder_link(path));
}

void engine_plexa_links::do_move_node(const std::vector<std::u16string>& paths,
                                      const std::u16string& destination) {
  ZEMBRA_WITH_IO(do_move_node(paths, destination));
}

void engine_plexa_links::do_copy_node(const std::vector<std::u16string>& paths,
                                      const std::u16string& destination) {
  ZEMBRA_WITH_IO(do_copy_node(paths, destination));
}

// An empty list is forwarded like a full one, since paths are neither counted nor checked here.
void engine_plexa_links::do_delete_node(
    const std::vector<std::u16string>& paths) {
  ZEMBRA_WITH_IO(do_delete_node(paths));
}

void engine_plexa_links::do_rename_node(const std::u16string& path,
                                        const std::u16string& new_name) {
  ZEMBRA_WITH_IO(do_rename_node(path, new_name));
}

void engine_plexa_links::do_add_cloud_dir(const std::string& server_path_utf8) {
  ZEMBRA_WITH_IO(do_add_cloud_dir(server_path_utf8));
}

void engine_plexa_links::do_search_node(
    const std::vector<std::string>& keywords,
    const std::string& folder) {
  ZEMBRA_WITH_IO(do_search_node(keywords, folder));
}

void engine_plexa_links::do_get_login_captcha(const std::string& address,
                                              int32_t number) {
  ZEMBRA_WITH_IO(do_get_login_captcha(address, number));
}

#undef ZEMBRA_WITH_IO

}  // namespace engine
