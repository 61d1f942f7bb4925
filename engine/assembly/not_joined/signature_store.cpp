// Seams that wait for the signature store's writes: sigstore.db is read
// (SigStoreSqlite::fill_signatures) but nothing stores a file's blocks yet.
#include "engine/assembly/engine_download_links.h"
#include "engine/assembly/engine_file_change_links.h"
#include "engine/assembly/not_joined/not_joined.h"

namespace engine {

bool engine_download_links::store_block_signatures(
    const local_path&,
    const dl_file_item::hash_info&) {
  not_joined("signature_store", "download_queue_links::store_block_signatures");
  return false;
}

// A freshly hashed file's block signatures: kept nowhere, so the journal's
// block list stays the only record of them.
bool engine_file_change_links::store_signatures(const std::string&,
                                                const file_signature_record&,
                                                bool) {
  not_joined("signature_store", "file_change_links::store_signatures");
  return false;
}

}  // namespace engine
