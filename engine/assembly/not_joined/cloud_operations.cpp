// Seams that wait for the cloud-file operations (cloud_oper).
#include "engine/assembly/engine_download_links.h"
#include "engine/assembly/not_joined/not_joined.h"

namespace engine {

void engine_download_links::open_downloaded_file(const server_path&,
                                                 const local_path&,
                                                 uint8_t,
                                                 bool) {
  not_joined("cloud_operations", "download_queue_links::open_downloaded_file");
}

}  // namespace engine
