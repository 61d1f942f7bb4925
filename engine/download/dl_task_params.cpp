/*
 * Flattens one download item into a plain request value and sorts sizes and failure codes by
 * simple comparison. The content hash becomes text once and is reused for the query, so the field
 * and the LAN address agree on the gcid.
 */
#include "engine/download/dl_task_params.h"

#include "engine/download/dl_file_item_ex.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

std::string lower_hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps bytes from 0x80 up non-negative, so the shift yields a valid digit
  // index: 0xab gives 'a', then 'b'.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::u16string base_name(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'/');
  // A path without a slash is its own name; one that ends in a slash gives an empty name.
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

dl_task_params build_dl_task_params(const dl_file_item_ex& item,
                                    const std::string& download_host,
                                    const dl_account& account,
                                    const std::string& lan_base_url) {
  const dl_file_item record = item.get_file();
  dl_task_params p;
  p.server_url = "http://" + download_host + "/rest/1.0/file?";
  p.item_text = record.path_hash;
  p.gcid = lower_hex(record.content_hash);
  p.file_size = record.size;
  p.nsid = record.namespace_id;
  p.relative_path = item.path();
  p.query["DJANGO_UID"] = "uid";
  p.query["DJANGO_ACL"] = "acl";
  p.query["gcid"] = p.gcid;
  p.query["fn"] = platform::utf16_to_utf8(base_name(item.path().str()));
  p.query["userid"] = std::to_string(account.user_id);
  p.item_key = item.item_key();
  p.target_path = record.alt_destination;
  p.to_cache = record.open_with != 0;
  p.file_id = record.storage_id;
  p.lan_base_url = lan_base_url;
  return p;
}

bool dl_data_in_block_cache(const local_path& target_path,
                            bool to_cache,
                            uint64_t size) {
  return target_path.empty() || to_cache || size < kDirectDownloadSize;
}

bool is_server_unavailable(int result, int code) {
  // The code counts only under result 12; the same number with another result is not a missing
  // file.
  if (result != 12)
    return false;
  switch (code) {
    case 1:
    case 3:
    case 5:
    case 6:
    case 8:
    case 9999:
    case 10015:
      return true;
    default:
      return false;
  }
}

}  // namespace engine
