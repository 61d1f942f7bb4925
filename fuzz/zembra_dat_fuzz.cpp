// The host data file zembra.dat on any bytes. The first byte chooses how the
// rest is used: as the whole file; as its body, behind a correct digest; or
// as a list of texts, each enciphered with the file key the way the writer
// does, so that the reader's walk over sections and entries is reached. A
// file that reads writes back as a file that reads to the same store.
#include <string>

#include "fuzz/fuzz_input.h"
#include "host/archive.h"
#include "host/stat_cipher.h"
#include "host/stat_data.h"

using host::archive_writer;
using host::kDefaultDataFileKey;
using host::kDefaultStatValueKey;
using host::stat_data;
using host::stat_encipher;
using host::stat_md5;

namespace {

std::string with_digest(const std::string& body) {
  archive_writer file;
  file.write_string(stat_md5(body));
  return file.bytes() + body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint8_t mode = in.byte() % 3;
  std::string file;
  if (mode == 0) {
    file = in.rest();
  } else if (mode == 1) {
    file = with_digest(in.rest());
  } else {
    archive_writer body;
    while (!in.empty()) {
      std::string text = in.text();
      body.write_string(
          text.empty() ? text : stat_encipher(text, kDefaultDataFileKey));
    }
    file = with_digest(body.bytes());
  }

  stat_data store(kDefaultDataFileKey, kDefaultStatValueKey);
  stat_data::sections parsed;
  if (!store.parse_file(file, &parsed))
    return 0;
  for (const auto& [name, entries] : parsed) {
    FUZZ_CHECK(name.find("_once") == std::string::npos);
    for (const auto& [key, value] : entries)
      FUZZ_CHECK(!key.empty());
  }
  stat_data::sections again;
  FUZZ_CHECK(store.parse_file(store.serialize(parsed), &again));
  FUZZ_CHECK(again == parsed);
  return 0;
}
