// Seams that wait for the host's statistics service (ICtStatistics): the
// engine fills and sweeps its analytics records (engine/statistics/), and
// the network command object hands each one here.
#include "engine/assembly/engine_io_thread_links.h"
#include "engine/assembly/not_joined/not_joined.h"

namespace engine {

bool engine_io_thread_links::add_ct_data(const ct_data&) {
  not_joined("statistics_service", "io_thread_links::add_ct_data");
  return false;
}

}  // namespace engine
