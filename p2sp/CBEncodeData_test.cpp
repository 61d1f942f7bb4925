/*
 * Pins down the stored format of the bag by comparing what it writes with literal bencode, and
 * what it accepts by feeding it literal documents, sound and damaged. Fillers differ from run to
 * run, so tests that look at the text either mask them or use bags without any. Failed reads start
 * from outputs that already hold something, which shows whether a refusal left them alone. A
 * change that breaks a literal here also breaks documents already saved in that form.
 */
#include "p2sp/CBEncodeData.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

namespace p2sp {

namespace {

// The encoded bag with every filler written as "*".
std::string masked(CBEncodeData& bag) {
  std::string text;
  EXPECT_EQ(bag.encode(&text), 0);
  // The pattern keeps the key in group 1 and swaps only the number, so positions and lengths stay
  // visible. It expects digits alone, which holds because fillers are drawn from 0 upwards.
  static const std::regex filler("(2:(ad|pd))i[0-9]+e");
  return std::regex_replace(text, filler, "$1i*e");
}

// Touching ranges would merge into one, so lists passed here need gaps wherever a test counts on
// separate items.
range_queue ranges_of(std::initializer_list<byte_range> list) {
  range_queue q;
  for (const byte_range& r : list)
    q.add_range(r);
  return q;
}

// The entry's own range and flag stay at their defaults, since the bag stores neither.
block_entry entry(uint32_t state, uint32_t number, std::string bcid) {
  block_entry e;
  e.state = state;
  e.block_number = number;
  e.bcid = std::move(bcid);
  return e;
}

// Exactly 20 bytes each, the only id length that reads back; different letters make a swapped id
// show up.
const std::string kA(20, 'A'), kB(20, 'B'), kC(20, 'C');

// Each document as the bag writes it, written out by hand from its layout:
// keys in byte order, positions + 20090, lengths + 1207.
TEST(CBEncodeData, WritesTheDocumentLayout) {
  struct row {
    // fill is a plain function pointer, so the lambdas below cannot capture; they reach kA, kB and
    // kC because those are at namespace scope.
    const char* name;
    void (*fill)(CBEncodeData&);
    std::string expected;
  } rows[] = {
      {"numbers, texts and a range list",
       [](CBEncodeData& b) {
         b.set_int64("fz", 4096);
         b.set_string("gid", "abc");
         // Range {20, 5} becomes ps 20 + 20090 = 20110 and le 5 + 1207 = 1212. The members come
         // out as fz, gid, name, un, whatever the order of the calls.
         b.set_ranges("un", ranges_of({{0, 10}, {20, 5}}));
       },
       "d2:fzi4096e3:gid3:abc4:name2:qd2:und2:rlld2:adi*e2:lei1217e2:psi20090e"
       "ed2:adi*e2:lei1212e2:psi20110eee2:szi2eee"},
      {"empty range list",
       [](CBEncodeData& b) { b.set_ranges("re", range_queue()); },
       "d4:name2:qd2:red2:rlle2:szi0eee"},
      {"block records with ids",
       [](CBEncodeData& b) {
         data_blocks m;
         m[{0, 4194304}] = entry(2, 0, kA);
         // Position 4194304 + 20090 gives 4214394 and length 100 + 1207 gives 1307; the first
         // record's length becomes 4194304 + 1207 = 4195511.
         m[{4194304, 100}] = entry(0, 1, kB);
         b.set_block_records("bl", m);
       },
       "d2:bld2:ltld2:bid2:spd2:bni0e2:sa20:" + kA +
           "e2:vsi2ee2:brd2:adi*e2:lei4195511e2:psi20090ee2:pdi*eed2:bid2:spd2:"
           "bni1e2:sa20:" +
           kB +
           "e2:vsi0ee2:brd2:adi*e2:lei1307e2:psi4214394ee2:pdi*eee2:szi2e2:"
           "vii1e"
           "e4:name2:qde"},
      {"first id unknown: no ids at all",
       [](CBEncodeData& b) {
         data_blocks m;
         m[{0, 10}] = entry(0, 0, kUnknownBcid);
         // The first record alone decides for the whole map, so this record's id and its number 3
         // are left out too, and only its state 2 is written.
         m[{10, 5}] = entry(2, 3, kC);
         b.set_block_records("bl", m);
       },
       "d2:bld2:ltld2:bid2:vsi0ee2:brd2:adi*e2:lei1217e2:psi20090ee2:pdi*eed2:"
       "bid2:vsi2ee2:brd2:adi*e2:lei1212e2:psi20100ee2:pdi*eee2:szi2e2:vii0ee4:"
       "name2:qde"},
      {"empty block map: nothing",
       [](CBEncodeData& b) { b.set_block_records("bl", data_blocks()); },
       "d4:name2:qde"},
  };
  for (const row& r : rows) {
    CBEncodeData bag("qd");
    r.fill(bag);
    EXPECT_EQ(masked(bag), r.expected) << r.name;
  }
}

// Whatever the fillers hold, the ranges and records read back unchanged.
TEST(CBEncodeData, RangesAndRecordsRoundTripWhateverTheFillers) {
  // The position 2^40 does not fit in 32 bits, so a narrowing anywhere on the way out or back
  // would show.
  const range_queue ranges = ranges_of({{0, 10}, {20, 5}, {1ull << 40, 7}});
  data_blocks blocks;
  blocks[{0, 4194304}] = entry(2, 0, kA);
  blocks[{4194304, 100}] = entry(0, 1, kB);
  CBEncodeData bag("qd");
  ASSERT_EQ(bag.set_ranges("un", ranges), 0);
  ASSERT_EQ(bag.set_block_records("bl", blocks), 0);
  std::string text;
  bag.encode(&text);
  static const std::regex filler("(2:(ad|pd))i[0-9]+e");
  // 0 and 32767 are the ends of the range fillers are drawn from; 123456789 lies far outside it,
  // so a reader that checked fillers would fail here.
  for (const char* other : {"0", "32767", "123456789"}) {
    // The "i" between "$1" and the digits also keeps them from being read as part of the group
    // number.
    const std::string changed =
        std::regex_replace(text, filler, std::string("$1i") + other + "e");
    // Built under another name so that the check for "qd" below proves decode replaced the name as
    // well.
    CBEncodeData read("other");
    ASSERT_EQ(read.decode(changed), 0) << other;
    range_queue got;
    EXPECT_EQ(read.get_ranges("un", &got), 0);
    EXPECT_EQ(got, ranges) << other;
    data_blocks got_blocks;
    EXPECT_EQ(read.get_block_records("bl", &got_blocks), 0);
    // This must stop the test on a mismatch, because the operator[] below would quietly insert a
    // default entry for a missing range.
    ASSERT_EQ(got_blocks.size(), 2u);
    for (const auto& [range, e] : blocks) {
      const block_entry& g = got_blocks[range];
      EXPECT_EQ(g.state, e.state);
      EXPECT_EQ(g.block_number, e.block_number);
      EXPECT_EQ(g.bcid, e.bcid);
    }
    std::string name;
    read.get_name(&name);
    EXPECT_EQ(name, "qd");
  }
}

TEST(CBEncodeData, RecordsWithoutIdsReadBackAsUnknown) {
  data_blocks blocks;
  blocks[{0, 10}] = entry(0, 0, kUnknownBcid);
  blocks[{10, 5}] = entry(2, 3, kC);
  CBEncodeData bag("qd");
  bag.set_block_records("bl", blocks);
  data_blocks got;
  got[{10, 5}] = entry(9, 9, kA);  // replaced by the stored record
  ASSERT_EQ(bag.get_block_records("bl", &got), 0);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& [range, e] : got) {
    // Number 3 and id kC went in with the second block, but without ids neither is stored, so both
    // blocks read back alike here.
    EXPECT_EQ(e.bcid, std::string(kUnknownBcid));
    EXPECT_EQ(e.block_number, 0u);
  }
  // The state does survive without ids: 2 from the stored record, not the 9 put in beforehand.
  EXPECT_EQ(got[byte_range(10, 5)].state, 2u);
}

TEST(CBEncodeData, TypedReads) {
  CBEncodeData bag("qd");
  // 77 and "old" are marks: still finding them after a failed read proves the output was not
  // touched.
  int64_t n = 77;
  std::string s = "old";
  range_queue q;
  data_blocks m;
  EXPECT_EQ(bag.get_int64("fz", &n), E_FAIL);
  EXPECT_EQ(bag.get_string("gid", &s), E_FAIL);
  EXPECT_EQ(bag.get_ranges("un", &q), E_FAIL);
  EXPECT_EQ(bag.get_block_records("bl", &m), E_FAIL);
  EXPECT_EQ(n, 77);
  EXPECT_EQ(s, "old");

  bag.set_string("fz", "text");
  // A member of the wrong type gives a different error from an absent one, so callers can tell the
  // two apart.
  EXPECT_EQ(bag.get_int64("fz", &n), E_UNEXPECTED);
  EXPECT_EQ(n, 77);
  // Setting a key again replaces the value and its type; the text stored above is gone.
  bag.set_int64("fz", 1ll << 40);
  EXPECT_EQ(bag.get_int64("fz", &n), 0);
  EXPECT_EQ(n, 1ll << 40);

  // A string read of an integer gives an empty text and leaves one stored.
  bag.set_int64("gid", 5);
  EXPECT_EQ(bag.get_string("gid", &s), 0);
  EXPECT_EQ(s, "");
  EXPECT_EQ(bag.get_int64("gid", &n), E_UNEXPECTED);

  bag.set_name("other");
  EXPECT_EQ(bag.get_name(&s), 0);
  EXPECT_EQ(s, "other");
}

// Text that is not a whole dictionary, or holds a number with a sign or a
// stray character, empties the bag; bytes after the dictionary are not read.
TEST(CBEncodeData, DecodeRefusesDamage) {
  struct row {
    std::string text;
    HRESULT result;
  } rows[] = {
      {"d2:fzi10e4:name2:qde", 0},
      {"d2:fzi10e4:name2:qdetrailing bytes", 0},
      {"d2:fzi-5e4:name2:qde", E_FAIL},  // written as minus five
      {"d2:fzi1x2e4:name2:qde", E_FAIL},
      {"d2:fzi10e4:name2:qd", E_FAIL},  // cut short
      {"i5e", E_FAIL},
      {"", E_FAIL},
  };
  for (const row& r : rows) {
    CBEncodeData bag("before");
    // This member must vanish in every row, after a good decode as well as a refused one, since
    // decode never merges into the old content.
    bag.set_int64("x", 1);
    EXPECT_EQ(bag.decode(r.text), r.result) << r.text;
    std::string out;
    bag.encode(&out);
    // "de" is an empty dictionary: after a refusal even the name "before" is gone.
    EXPECT_EQ(out, r.result == 0 ? "d2:fzi10e4:name2:qde" : "de") << r.text;
  }
  CBEncodeData bag("qd");
  // set_int64 takes a negative number and encode writes it, but decode refuses the whole text, so
  // a value that has to be read back must not be negative.
  bag.set_int64("fz", -5);
  std::string text;
  bag.encode(&text);
  EXPECT_EQ(text, "d2:fzi-5e4:name2:qde");
  EXPECT_EQ(CBEncodeData("x").decode(text), E_FAIL);
}

// A damaged item is refused whole and leaves the caller's set alone.
TEST(CBEncodeData, DamagedItemsAreRefused) {
  // Decodes to position 20090 - 20090 = 0 and length 1217 - 1207 = 10, so rows using it can fail
  // only through their other parts.
  const std::string good_item = "d2:adi1e2:lei1217e2:psi20090ee";
  struct row {
    const char* name;
    std::string document;
    bool blocks;
  } rows[] = {
      {"position below its addend", "d2:und2:rlld2:adi1e2:lei1217e2:psi5eeeee",
       false},
      {"length below its addend", "d2:und2:rlld2:adi1e2:lei12e2:psi20090eeeee",
       false},
      {"item that is no dictionary", "d2:und2:rlli5eeee", false},
      {"id of 19 bytes",
       "d2:bld2:ltld2:bid2:spd2:bni0e2:sa19:" + std::string(19, 'A') +
           "e2:vsi2ee2:br" + good_item + "ee2:vii1eee",
       true},
      {"number past 32 bits",
       "d2:bld2:ltld2:bid2:spd2:bni4294967296e2:sa20:" + kA + "e2:vsi2ee2:br" +
           good_item + "ee2:vii1eee",
       true},
      {"no range", "d2:bld2:ltld2:bid2:vsi2eeee2:vii0eee", true},
  };
  for (const row& r : rows) {
    CBEncodeData bag("qd");
    // The documents are well-formed bencode and decode accepts them; the damage comes to light
    // only when the member is read as ranges or records. 4294967296, for example, is 2^32, one
    // more than a 32-bit number can hold.
    ASSERT_EQ(bag.decode(r.document), 0) << r.name;
    if (r.blocks) {
      data_blocks m;
      // The entry put in first shows that a refusal neither adds to the map nor clears it.
      m[{1, 1}] = entry(1, 1, kA);
      EXPECT_EQ(bag.get_block_records("bl", &m), E_UNEXPECTED) << r.name;
      EXPECT_EQ(m.size(), 1u) << r.name;
    } else {
      range_queue q = ranges_of({{100, 1}});
      EXPECT_EQ(bag.get_ranges("un", &q), E_UNEXPECTED) << r.name;
      EXPECT_EQ(q, ranges_of({{100, 1}})) << r.name;
    }
  }
}

TEST(CBEncodeData, RangesTooLargeToStoreAreRefused) {
  CBEncodeData bag("qd");
  EXPECT_EQ(
      bag.set_ranges("un", range_queue(byte_range(0, byte_range::open_length))),
      E_INVALIDARG);
  data_blocks m;
  // Adding 20090 to this position would wrap round to 20084 in unsigned 64-bit arithmetic, which
  // looks storable, so a test of the sum alone would not catch it.
  m[{UINT64_MAX - 5, 1}] = entry(0, 0, kA);
  EXPECT_EQ(bag.set_block_records("bl", m), E_INVALIDARG);
  std::string text;
  bag.encode(&text);
  // Neither key appears, not even with an empty list.
  EXPECT_EQ(text, "d4:name2:qde");
}

// The generator is seeded with the time in seconds.
TEST(CBEncodeData, BagsOfOneSecondDrawTheSameFillers) {
  // Three ranges draw three fillers from each bag, so the start of the sequence is compared, not
  // just one number; the texts are left unmasked for that reason.
  const range_queue ranges = ranges_of({{0, 1}, {5, 1}, {9, 1}});
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Reading the clock on both sides of the constructors proves, when the readings agree, that
    // both seeds came from the same second. The later calls may cross into the next one without
    // harm, as the seed is already taken.
    const std::time_t before = std::time(nullptr);
    CBEncodeData a("qd"), b("qd");
    const std::time_t after = std::time(nullptr);
    if (before != after)
      continue;  // the second changed in between; try again
    a.set_ranges("un", ranges);
    b.set_ranges("un", ranges);
    std::string ta, tb;
    a.encode(&ta);
    b.encode(&tb);
    EXPECT_EQ(ta, tb);
    return;
  }
  FAIL() << "the clock's second changed on every attempt";
}

}  // namespace

}  // namespace p2sp
