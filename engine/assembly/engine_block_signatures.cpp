// The block signatures' writers of the running engine: both sides put the
// blocks of a file they hold into sigstore.db (DatabaseSync), one row per
// block keyed by the block's hash as lower-case hexadecimal text, with the
// block's length as its size and its number in the file as `held`.
//
// A freshly hashed local file gives each block its signature (the packed
// table of its 4 KiB segments). A received file's hash information carries
// its blocks' hashes and ranges but no signatures: its rows are added with
// an empty signature, and only for blocks the store does not know, so a
// signature stored by the hashing is never lost to them.
//
// The rows are written on the store's writer thread (nothing reads them
// while files are hashed or received), so the sync thread hands them over
// and goes on; the store's readers and its closing wait for them.
//
// The store is keyed by block alone: the file's content id, its path key and
// whether it replaced an older block list have no place in it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/utils/hex_convert.h"
#include "engine/assembly/engine_download_links.h"
#include "engine/assembly/engine_file_change_links.h"
#include "engine/database/database_sync.h"
#include "engine/database/sigstore.h"

namespace engine {

namespace {

signature_record block_row(const std::string& block_hash,
                           const std::string& signature,
                           uint32_t length,
                           uint32_t number) {
  signature_record row;
  row.hash = hex_encode_lower(block_hash.data(), block_hash.size());
  row.sig = signature;
  row.size = length;
  row.held = number;
  return row;
}

void add_hashed_rows(const file_signature_record& record,
                     std::vector<signature_record>* rows) {
  for (const block_signature_entry& block : record.blocks)
    rows->push_back(
        block_row(block.block_hash, block.signature, block.length,
                  block.number));
}

}  // namespace

bool engine_file_change_links::store_signatures(
    const std::string&,
    const file_signature_record& record,
    bool) {
  std::vector<signature_record> rows;
  rows.reserve(record.blocks.size());
  add_hashed_rows(record, &rows);
  return DatabaseSync::GetInstance()->store_signatures_later(std::move(rows));
}

// A batch of small files is one transaction of the store, not one each.
bool engine_file_change_links::store_signatures_of_files(
    const std::vector<hashed_file_signatures>& files) {
  size_t blocks = 0;
  for (const hashed_file_signatures& f : files)
    blocks += f.record.blocks.size();
  std::vector<signature_record> rows;
  rows.reserve(blocks);
  for (const hashed_file_signatures& f : files)
    add_hashed_rows(f.record, &rows);
  return DatabaseSync::GetInstance()->store_signatures_later(std::move(rows));
}

bool engine_download_links::store_block_signatures(
    const local_path&,
    const dl_file_item::hash_info& info) {
  std::vector<signature_record> rows;
  rows.reserve(info.blocks.size());
  for (const block_base& block : info.blocks) {
    rows.push_back(block_row(block.get_hash(), std::string(),
                             static_cast<uint32_t>(block.get_range().length),
                             static_cast<uint32_t>(block.get_index())));
  }
  return DatabaseSync::GetInstance()->store_signatures_later(std::move(rows));
}

}  // namespace engine
