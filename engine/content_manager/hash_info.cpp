/*
 * Writes out the copying of a hashing job, since its atomic members delete the implicit copy
 * operations; construction reuses assignment.
 */
#include "engine/content_manager/hash_info.h"

namespace engine {

HashInfo::HashInfo(const HashInfo& other) {
  *this = other;
}

HashInfo& HashInfo::operator=(const HashInfo& other) {
  if (this == &other)
    return *this;
  // Two separate atomic copies, not one joint snapshot.
  control.store(other.control.load());
  running.store(other.running.load());
  result = other.result;
  path = other.path;
  second_path = other.second_path;
  base_folder = other.base_folder;
  path_hash = other.path_hash;
  action_id = other.action_id;
  gcid = other.gcid;
  file_md5 = other.file_md5;
  // Copies pointers only, so both jobs share the block records.
  block_list = other.block_list;
  size = other.size;
  kind = other.kind;
  local_file = other.local_file;
  return *this;
}

}  // namespace engine
