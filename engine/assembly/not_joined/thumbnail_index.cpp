// Seams that wait for the thumbnails' index and downloader (images of
// synced pictures by content id, fetched from the cloud's image service).
// Each method logs once, then gives its interface's neutral answer.
#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_plexa_links.h"
#include "engine/assembly/not_joined/not_joined.h"
#include "engine/assembly/not_joined/receivers.h"

namespace engine {

namespace {
constexpr char kModule[] = "thumbnail_index";
}  // namespace

void engine_dispatcher_links::give_thumbnails_facade() {
  not_joined(kModule, "dispatcher_links::give_thumbnails_facade");
  dispatcher_links::give_thumbnails_facade();
}

void engine_plexa_links::thumbnail_set_config_path(
    const std::u16string& folder) {
  not_joined(kModule, "plexa_links::thumbnail_set_config_path");
  plexa_links::thumbnail_set_config_path(folder);
}

void engine_plexa_links::request_thumbnail(const std::u16string& path,
                                           int32_t type) {
  not_joined(kModule, "plexa_links::request_thumbnail");
  plexa_links::request_thumbnail(path, type);
}

void engine_plexa_links::get_stored_thumbnail(const server_path& path,
                                              int32_t type) {
  not_joined(kModule, "plexa_links::get_stored_thumbnail");
  plexa_links::get_stored_thumbnail(path, type);
}

namespace {

class thumbnail_receiver final : public thumbnail_results {
 public:
  void on_thumbnail_data(const std::string&, int32_t, std::string) override {
    not_joined(kModule, "thumbnail_results::on_thumbnail_data");
  }
  void on_thumbnail_failed(const std::string&, int32_t) override {
    not_joined(kModule, "thumbnail_results::on_thumbnail_failed");
  }
};

}  // namespace

thumbnail_results& not_joined_thumbnail_results() {
  static thumbnail_receiver receiver;
  return receiver;
}

}  // namespace engine
