// The upload side's stored local paths: the source of a file uploaded from
// outside its place in the sync folder, which the engine database keeps
// under the file's server path.
#include "engine/assembly/engine_file_change_links.h"
#include "engine/assembly/engine_upload_links.h"
#include "engine/database/database_sync.h"

namespace engine {

namespace {

local_path stored_source(const server_path& path) {
  return local_path(DatabaseSync::GetInstance()->get_local_path(path.str()));
}

}  // namespace

local_path engine_file_change_links::stored_local_path(
    const server_path& path) {
  return stored_source(path);
}

void engine_file_change_links::remove_stored_local_path(
    const server_path& path) {
  DatabaseSync::GetInstance()->clear_upload_path(path.str());
}

local_path engine_upload_links::stored_local_path(const server_path& path) {
  return stored_source(path);
}

}  // namespace engine
