// Seams that wait for the download manager plugin (peerfetch.so) and its
// peer/server download service. Files of 512 KiB and more that get a file
// of their own are fetched through that service only; until the host loads
// it their transfers cannot start, and the download queue keeps them and
// tries again after its usual pause. Smaller files are fetched by the
// engine itself and do not need it.
#include "engine/assembly/not_joined/not_joined.h"
#include "engine/download/io_dl_task_frame.h"

namespace engine {

IP2sp* io_dl_task_frame::p2sp() {
  if (!p2sp_)
    not_joined("peerfetch", "io_dl_task_links::p2sp");
  return p2sp_;
}

}  // namespace engine
