#include "engine/download/download_queue_links.h"

namespace engine {

download_queue_links::~download_queue_links() = default;

download_queue_links& neutral_download_queue_links() {
  static download_queue_links neutral;
  return neutral;
}

}  // namespace engine
