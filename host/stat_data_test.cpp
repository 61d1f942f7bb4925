/*
 * Exercises the statistics store through real files in a fresh folder per test. A typical run
 * fills one store, saves it, and then either reads the bytes on disk or loads them into a second
 * store that stands for the next process start. Where the exact format matters, the bytes are
 * checked or built with libcrypto's own MD5 and AES, so a mistake shared by the store's writer and
 * reader would still show. Damaged input is made by changing or cutting such files by hand.
 */
#include "host/stat_data.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/utils/base64.h"
#include "host/archive.h"
#include "host/stat_cipher.h"
#include "platform/fs/test_folder_test_util.h"

namespace host {

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Deciphers one archive string of the data file with libcrypto directly, so
// that the store's own cipher path is checked against an independent one:
// base-64, AES-128-ECB without padding, then "%08X" length, text, blanks.
std::string independent_decipher(const std::string& content, const char* key) {
  std::string raw = base64_decode(content);
  EXPECT_EQ(raw.size() % 16, 0u);
  std::string plain(raw.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                     reinterpret_cast<const unsigned char*>(key), nullptr);
  // With padding on, libcrypto would hold back the last block and expect padding bytes that this
  // format does not have. With it off, the one update call yields the whole text and no final call
  // is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(&plain[0]), &n,
                    reinterpret_cast<const unsigned char*>(raw.data()),
                    static_cast<int>(raw.size()));
  EVP_CIPHER_CTX_free(ctx);
  size_t len = std::stoul(plain.substr(0, 8), nullptr, 16);
  // The plain text is rounded up to whole 16-byte blocks: "v" gives 8 + 1 = 9 bytes and one block
  // with 7 blanks, while a 9-byte text gives 17 and takes two.
  EXPECT_EQ(plain.size(), (8 + len + 15) / 16 * 16);
  for (size_t i = 8 + len; i < plain.size(); ++i)
    EXPECT_EQ(plain[i], ' ');
  return plain.substr(8, len);
}

class StatDataTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_test_folder(); }
  // Ends in a slash because LoadFile appends the file name directly.
  std::string folder() const { return dir_.string() + "/"; }
  fs::path file() const { return dir_ / kStatDataFileName; }
  // Constructs the store directly instead of through acquire(), so a test can have several over
  // one folder and needs no settings store.
  std::unique_ptr<stat_data> fresh() {
    return std::make_unique<stat_data>(kDefaultDataFileKey,
                                       kDefaultStatValueKey);
  }
  fs::path dir_;
};

// 10 00 00 00, then MD5 of zero bytes.
const unsigned char kEmptyStoreFile[20] = {
    0x10, 0x00, 0x00, 0x00, 0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00,
    0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};

TEST_F(StatDataTest, DigestGuardsEveryRead) {
  auto s = fresh();
  ASSERT_TRUE(s->StoreText("s", "k", "v"));
  EXPECT_EQ(s->FindText("s", "k").value_or("?"), "v");
  auto snap = s->snapshot();
  const std::string digest = snap["s_e"]["k"];
  ASSERT_EQ(digest.size(), 40u);
  for (char c : digest)
    EXPECT_TRUE(isdigit(static_cast<unsigned char>(c)) ||
                (c >= 'A' && c <= 'F'));
  // A value changed outside the store, or a missing digest, reads as absent.
  ASSERT_TRUE(s->StoreText("s_e", "k", std::string(40, '0')));
  // The forged digest was stored as an ordinary value of "s_e", so the value in "s" is untouched
  // but no longer matches.
  EXPECT_FALSE(s->FindText("s", "k"));
  EXPECT_EQ(s->IntOr("s", "k", 42), 42);
  ASSERT_TRUE(s->StoreText("t", "k", "7"));
  EXPECT_EQ(s->IntOr("t", "k", 0), 7);
  EXPECT_TRUE(s->Erase("t_e", "k"));
  EXPECT_FALSE(s->FindText("t", "k"));
  // Remove of a key that only the digest section holds fails; a real one
  // leaves its section present.
  ASSERT_TRUE(s->StoreText("u", "k", "1"));
  EXPECT_FALSE(s->Erase("u", "other"));
  EXPECT_TRUE(s->Erase("u", "k"));
  EXPECT_FALSE(s->Erase("u", "k"));
  EXPECT_EQ(s->snapshot().count("u"), 1u);
}

TEST_F(StatDataTest, KeysTheFileCannotLoadBackAreRefused) {
  auto s = fresh();
  for (const char* bad : {"", "[]", "[x]"}) {
    EXPECT_FALSE(s->StoreText("s", bad, "v")) << bad;
  }
  for (const char* good : {"[", "]", "a]", "[a", "x[y]"}) {
    EXPECT_TRUE(s->StoreText("s", good, "v")) << good;
  }
}

TEST_F(StatDataTest, EmptyStoreSavesAsTwentyBytesAndAFlippedByteWipes) {
  {
    auto s = fresh();
    s->LoadFile(folder());
    ASSERT_TRUE(s->StoreText("keep", "k", "v"));
    ASSERT_TRUE(s->SaveFile());
  }
  std::string bytes = read_file(file());
  ASSERT_GT(bytes.size(), 20u);
  // The third byte from the end lies in the body, past the 20 bytes of length and MD5, so the
  // stored digest no longer fits.
  bytes[bytes.size() - 3] ^= 0x01;
  write_file(file(), bytes);
  auto s = fresh();
  s->LoadFile(folder());
  EXPECT_TRUE(s->snapshot().empty());
  EXPECT_FALSE(s->FindText("keep", "k"));
  EXPECT_EQ(read_file(file()),
            std::string(reinterpret_cast<const char*>(kEmptyStoreFile), 20));
}

std::string md5_of(const std::string& bytes) {
  unsigned char d[16];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(d), 16);
}

// A whole file around `body`: 10 00 00 00, its MD5, the body.
std::string file_of(const std::string& body) {
  // The explicit length 4 is needed: taken as a C string, the prefix would end at its first zero
  // byte and be one byte long.
  return std::string("\x10\x00\x00\x00", 4) + md5_of(body) + body;
}

std::string archive_string(const std::string& content) {
  archive_writer w;
  w.write_string(content);
  return w.bytes();
}

TEST_F(StatDataTest, SavedFileHasSectionsInByteOrderWithDigestTwins) {
  {
    auto s = fresh();
    s->LoadFile(folder());
    ASSERT_TRUE(s->StoreText("s", "k", "v"));
    ASSERT_TRUE(s->StoreText("a", "e", ""));
    ASSERT_TRUE(s->SaveFile());
    EXPECT_FALSE(s->dirty());
  }
  std::string bytes = read_file(file());
  ASSERT_GE(bytes.size(), 20u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x10\x00\x00\x00", 4));
  EXPECT_EQ(bytes.substr(4, 16), md5_of(bytes.substr(20)));
  archive_reader r(bytes.data() + 20, bytes.size() - 20);
  std::vector<std::string> texts;
  while (r.remaining() > 0) {
    std::string c = r.read_string();
    texts.push_back(c.empty() ? c
                              : independent_decipher(c, kDefaultDataFileKey));
  }
  const std::string digest_a = stat_data::value_digest("", "e");
  const std::string digest_s = stat_data::value_digest("v", "k");
  // "s" was stored first but the sections are sorted, so "a" leads. Each name sorts right before
  // its "_e" twin, and the empty value of "e" still has a digest.
  std::vector<std::string> expected = {"[a]", "e", "",  "[a_e]", "e", digest_a,
                                       "[s]", "k", "v", "[s_e]", "k", digest_s};
  EXPECT_EQ(texts, expected);
}

TEST_F(StatDataTest, LoadDropsOnceSectionsAndReadsGlobalEntries) {
  auto s = fresh();
  stat_data::sections data;
  // The map is built by hand without digest twins, so the checks below look at the snapshot;
  // FindText would report these values as absent.
  data["day_once"]["k"] = "gone";
  data["day"]["k"] = "";
  std::string file = s->serialize(data);
  write_file(this->file(), file);
  s->LoadFile(folder());
  auto snap = s->snapshot();
  EXPECT_EQ(snap.count("day_once"), 0u);
  ASSERT_EQ(snap.count("day"), 1u);
  EXPECT_EQ(snap["day"]["k"], "");
  EXPECT_FALSE(s->dirty());

  // An entry before any header belongs to "[global]".
  stat_data::sections parsed;
  std::string pre = s->serialize({{"h", {{"k", "v"}}}}).substr(20);
  // Drop the leading header "[h]" so that k=v comes first.
  archive_reader r(pre.data(), pre.size());
  r.read_string();
  std::string headless = pre.substr(r.consumed());
  // The shortened body needs a new MD5, or it would be refused before any entry is read.
  ASSERT_TRUE(s->parse_file(file_of(headless), &parsed));
  EXPECT_EQ(parsed["[global]"]["k"], "v");
}

TEST_F(StatDataTest, DamagedFilesWipeTheStoreAndLeaveAnEmptyFile) {
  auto s = fresh();
  std::string good = s->serialize({{"s", {{"k", "v"}}}});
  std::string body = good.substr(20);
  // The body without its last string (a key left without its value).
  archive_reader r(body.data(), body.size());
  r.read_string();
  r.read_string();
  // Two strings have been read, "[s]" and "k", so consumed() is the offset where the value would
  // start.
  std::string without_value = body.substr(0, r.consumed());
  std::string header =
      archive_string(stat_encipher("[s]", kDefaultDataFileKey));
  // The first two cases fail at the digest. The others carry a correct MD5 from file_of, so they
  // reach the entry loop and must be refused there.
  struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"shorter than its digest", good.substr(0, 10)},
      {"digest not 16 bytes", archive_string("abc") + body},
      {"a key without its value", file_of(without_value)},
      {"an empty key",
       file_of(header + archive_string("") + archive_string(""))},
      {"a key that does not decipher",
       file_of(header + archive_string("AAAA") + archive_string(""))},
  };
  for (const auto& c : cases) {
    auto store = fresh();
    // Stored before the load to show that a damaged file also wipes values that were only in
    // memory.
    ASSERT_TRUE(store->StoreText("before", "k", "v"));
    write_file(file(), c.file);
    store->LoadFile(folder());
    EXPECT_TRUE(store->snapshot().empty()) << c.what;
    EXPECT_EQ(read_file(file()),
              std::string(reinterpret_cast<const char*>(kEmptyStoreFile), 20))
        << c.what;
  }
}

TEST_F(StatDataTest, FailedSaveKeepsChangesPending) {
  auto s = fresh();
  s->LoadFile(folder());
  ASSERT_TRUE(s->StoreText("s", "k", "v"));
  // The folder gone: nothing can be written.
  fs::remove_all(dir_);
  EXPECT_FALSE(s->SaveFile());
  EXPECT_TRUE(s->dirty());
  fs::create_directories(dir_);
  // The path and the pending change both outlived the failure, so the retry needs no new LoadFile
  // or store.
  EXPECT_TRUE(s->SaveFile());
  EXPECT_FALSE(s->dirty());
  for (const auto& e : fs::directory_iterator(dir_))  // no temporary left
    EXPECT_EQ(e.path().filename().string().find("zembra.dat.tmp"),
              std::string::npos);
  auto again = fresh();
  again->LoadFile(folder());
  EXPECT_EQ(again->FindText("s", "k").value_or("?"), "v");
}

TEST_F(StatDataTest, BodiesBeyondThreeHundredKilobytesRoundTrip) {
  auto s = fresh();
  s->LoadFile(folder());
  // With the 8-digit length in front, a value fills 1008 bytes, 63 whole blocks, which base-64
  // turns into 1344 characters; 400 of them exceed 307200 bytes on their own.
  const std::string big(1000, 'x');
  for (int i = 0; i < 400; ++i)
    ASSERT_TRUE(s->StoreText("big", "key" + std::to_string(i), big));
  ASSERT_TRUE(s->SaveFile());
  EXPECT_GT(fs::file_size(file()), 307200u);
  auto again = fresh();
  again->LoadFile(folder());
  for (int i = 0; i < 400; ++i)
    ASSERT_EQ(again->FindText("big", "key" + std::to_string(i)).value_or(""),
              big);
}

}  // namespace

}  // namespace host
