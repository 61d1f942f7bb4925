// CBEncodeData: the property bag a download's state is kept in before it is
// written to its ".cfg" file. The bag is one bencode dictionary; its member
// "name" names the document, and the other members are numbers, byte strings
// and two structured forms:
//
//   range list    {"sz": count, "rl": [{"ad": filler, "ps": position + P,
//                                       "le": length + L}, ...]}
//   block records {"sz": count, "vi": 0 or 1,
//                  "lt": [{"br": {"ad": filler, "ps": .., "le": ..},
//                          "pd": filler,
//                          "bi": {"vs": state,
//                                 "sp": {"sa": 20-byte id, "bn": number}}},
//                         ...]}
//
// P and L are the fixed addends below; the fillers are random numbers that
// are written and never read. "sp" is written only when "vi" is 1, that is
// when the first record's id is not the unknown id (twenty ASCII "0"s).
//
// Reading turns a member of another type into an empty one of the asked type
// (get_string leaves an empty string stored), as bencoding::var does. The
// bag decodes integers in the digits-only form: a number with a sign or any
// stray character fails the whole text, so a damaged file starts afresh.
//
//   CBEncodeData bag("qd");
//   bag.set_int64("fz", 4096);
//   bag.set_ranges("un", missing);
//   std::string bytes;
//   bag.encode(&bytes);
//
// Thread-safety: none; one owner at a time (the frame thread, or a caller's
// thread for a bag of its own).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "common/values/bencoding.h"
#include "common/values/range_queue.h"
#include "platform/com/com.h"

namespace p2sp {

// One block of a download's block map, keyed by the block's byte range. Only
// the state, the number and the id are kept in the bag.
struct block_entry {
  uint32_t state = 0;
  range_queue ranges;  // the block's own range (not stored)
  uint32_t block_number = 0;
  std::string bcid;   // 20 bytes
  bool flag = false;  // not stored
};
// Ordered by position, then length.
using data_blocks = std::map<byte_range, block_entry>;

// The id of a block whose id is not known: twenty ASCII "0" characters.
extern const char kUnknownBcid[21];

class CBEncodeData {
 public:
  // Added to every stored position and length.
  static constexpr int64_t kPositionAddend = 20090;
  static constexpr int64_t kLengthAddend = 1207;
  // Fillers are drawn from 0 to kFillerSpan - 1.
  static constexpr int64_t kFillerSpan = 32768;

  // An empty dictionary whose "name" is `name`. The fillers' generator is
  // seeded with the current time in seconds: two bags made within the same
  // second draw the same fillers.
  explicit CBEncodeData(const std::string& name);
  CBEncodeData(const CBEncodeData&) = delete;
  CBEncodeData& operator=(const CBEncodeData&) = delete;
  virtual ~CBEncodeData();

  HRESULT set_name(const std::string& name);                 // 0
  HRESULT get_name(std::string* name);                       // 0
  HRESULT set_int64(const std::string& key, int64_t value);  // 0
  // E_FAIL when the key is absent, E_UNEXPECTED when it holds no integer
  // (`*value` is left alone in both cases), else 0.
  HRESULT get_int64(const std::string& key, int64_t* value);
  HRESULT set_string(const std::string& key, const std::string& bytes);  // 0
  // E_FAIL when the key is absent, else 0 (an empty text for a member that
  // held no string, which now holds an empty one).
  HRESULT get_string(const std::string& key, std::string* bytes);

  // The whole dictionary as bencode. 0.
  HRESULT encode(std::string* text);
  // Replaces the dictionary by the one `text` begins with (what follows it is
  // not read). E_FAIL, with the bag emptied (no "name" either), when the text
  // does not begin with a whole dictionary.
  HRESULT decode(const std::string& text);

  // Stores the set as a range list under `key`. E_INVALIDARG (nothing
  // stored) when a position or length is too large to store with its addend
  // (2^63 - 1 at most), as the open-length marker is.
  HRESULT set_ranges(const std::string& key, const range_queue& ranges);
  // Adds every stored range to `*ranges` (touching ranges merge). E_FAIL when
  // the key is absent; E_UNEXPECTED, with `*ranges` unchanged, when an item
  // is damaged (a number below its addend).
  HRESULT get_ranges(const std::string& key, range_queue* ranges);

  // Stores the map under `key`; nothing at all for an empty map. The ranges
  // must fit as for set_ranges (else E_INVALIDARG, nothing stored).
  HRESULT set_block_records(const std::string& key, const data_blocks& blocks);
  // Reads the records into `*blocks` (a record replaces one of the same
  // range). With "vi" 0 every id is kUnknownBcid and every number 0. E_FAIL
  // when the key is absent; E_UNEXPECTED, with `*blocks` unchanged, when an
  // item is damaged (a range as for get_ranges, a state or number that is not
  // a 32-bit value, an id that is not 20 bytes).
  HRESULT get_block_records(const std::string& key, data_blocks* blocks);

  // The dictionary itself, for tests and for readers of further members.
  bencoding::var& root() { return *root_; }

 private:
  int64_t filler();
  bool member(const std::string& key, bencoding::var** out);

  std::unique_ptr<bencoding::var> root_;  // a dictionary
  std::minstd_rand random_;
};

}  // namespace p2sp
