// Seams of the cloud-file operations still waiting for their other side:
// the replies of the web commands the dispatcher starts for them (no such
// command is started, and cloud_oper has no handler for their replies), new
// cloud files from a template (the journal has no record of a new local file
// without data, nor the change manager an upload of one path). Each method
// logs once, then gives its interface's neutral answer.
#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_plexa_links.h"
#include "engine/assembly/engine_selsync_links.h"
#include "engine/assembly/not_joined/not_joined.h"
#include "engine/database/file_journal_entry.h"

#include <set>
#include <utility>
#include <vector>

namespace engine {

namespace {
constexpr char kModule[] = "cloud_operations";
}  // namespace

void engine_dispatcher_links::cloud_reply_first(int32_t,
                                                const cloud_reply&,
                                                bool,
                                                bool) {
  not_joined(kModule, "dispatcher_links::cloud_reply_first");
}

void engine_dispatcher_links::cloud_reply_second(int32_t,
                                                 const cloud_reply&,
                                                 bool) {
  not_joined(kModule, "dispatcher_links::cloud_reply_second");
}

int32_t engine_dispatcher_links::cloud_reply_third(int32_t,
                                                   const cloud_reply&,
                                                   bool) {
  not_joined(kModule, "dispatcher_links::cloud_reply_third");
  return 0;
}

void engine_plexa_links::add_cloud_file(const server_path&, int32_t) {
  not_joined(kModule, "plexa_links::add_cloud_file");
}

bool engine_selsync_links::record_cloud_file(const server_path&,
                                             int64_t,
                                             const std::string&,
                                             const std::string&) {
  not_joined(kModule, "selsync_links::record_cloud_file");
  return false;
}

}  // namespace engine
