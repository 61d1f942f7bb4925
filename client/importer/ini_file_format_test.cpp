/*
 * Checks the old INI format in both directions, first on strings in memory and then through
 * IniPrefStore on real files. Parse turns bytes into a dictionary of entries, each with a value
 * and an encoding kind, and Format turns such a dictionary back into bytes. Many checks are round
 * trips, because a file that is rewritten has to read back as the same entries. Expected bytes are
 * spelled out in full, so a change in sorting, line ends or encoding shows up here.
 */
#include "client/importer/ini_file_format.h"

#include <gtest/gtest.h>

#include "client/app/client_test_util.h"
#include "client/importer/ini_pref_store.h"
#include "client/prefs/json_pref_store.h"
#include "platform/fs/whole_file.h"

namespace {

std::string Entry(const Value& root, const std::string& name, int* kind) {
  const Value* e = nullptr;
  const Value* v = nullptr;
  const Value* t = nullptr;
  std::string text = "<none>";
  if (root.GetWithoutPathExpansion(name, &e) &&
      e->GetWithoutPathExpansion("value", &v) &&
      e->GetWithoutPathExpansion("type", &t)) {
    v->GetAsString(&text);
    t->GetAsInteger(kind);
  }
  return text;
}

// "中文" in GBK and in UTF-8.
const char kGbk[] = "\xD6\xD0\xCE\xC4";
// The characters are U+4E2D and U+6587. In the UTF-16LE data further down they appear low byte
// first, as 2D 4E and 87 65.
const char kUtf8[] = "\xE4\xB8\xAD\xE6\x96\x87";

TEST(IniFileFormat, ParseTable) {
  struct Case {
    const char* what;
    // A std::string and not a char pointer, because the UTF-16 case contains zero bytes and is
    // built with its explicit length of 18.
    std::string bytes;
    int error;
    const char* name;   // an entry to look at (null: none)
    const char* value;  // its value
    int kind;
    size_t count;  // entries in all
  };
  // Some rows turn on details of Parse. "a=b=c" splits into three pieces and is dropped, while
  // "=v" is kept under the name "s-", hence the count of 2. A '#' at the start of a line is text,
  // so "# c" before a header is error 2. "[ ]" has the three characters a header needs, "[]" has
  // not. "\r[x" passes the header test because the line's leading trim leaves CR, and its trimmed
  // key is then refused. FF FE alone is not longer than 2 bytes and is read as 8-bit text.
  const Case cases[] = {
      {"basic", "[Config]\r\nNickName = Bob\r\n", 0, "config-nickname", "Bob",
       3, 1},
      {"two equals ignored, empty value, empty key", "[s]\na=b=c\nk=\n=v\n", 0,
       "s-k", "", 3, 2},
      {"comment after a value", "[s]\nk = v   # note\n", 0, "s-k", "v", 3, 1},
      {"leading # is text", "[s]\n#k=v\n", 0, "s-#k", "v", 3, 1},
      {"a key starting [ is ignored (no header could be written back)",
       "[s]\n\r[x = 1\nk=v\n", 0, "s-k", "v", 3, 1},
      {"comment before any section", "# c\n[s]\nk=v\n", 2, nullptr, "", 0, 0},
      {"text before any section", "k=v\n[s]\n", 2, nullptr, "", 0, 0},
      {"empty header", "[s]\n[]\n", 1, nullptr, "", 0, 0},
      {"unclosed header", "[s\nk=v\n", 1, nullptr, "", 0, 0},
      {"blank section name", "[ ]\nk=v\n", 0, " -k", "v", 3, 1},
      {"blank lines, LF only", "[s]\n\n   \n\t\nk=v\n", 0, "s-k", "v", 3, 1},
      {"repeated key keeps the last", "[s]\nk=1\nK=2\n", 0, "s-k", "2", 3, 1},
      {"GBK value", std::string("[s]\nk=") + kGbk + "\n", 0, "s-k", kUtf8, 1,
       1},
      {"UTF-8 value", std::string("[s]\nk=") + kUtf8 + "\n", 0, "s-k", kUtf8, 3,
       1},
      {"FF FE alone is no UTF-16", "\xFF\xFE", 2, nullptr, "", 0, 0},
      {"UTF-16LE", std::string("\xFF\xFE[\0s\0]\0\n\0k\0=\0-\x4E\n\0", 18), 0,
       "s-k", "\xE4\xB8\xAD", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at a value Parse does not use, so a success must actually set it to 0.
    int error = -1;
    std::unique_ptr<Value> root = IniFileFormat::Parse(c.bytes, &error);
    EXPECT_EQ(error, c.error);
    // An error gives no dictionary at all, even when valid lines came before the bad one.
    EXPECT_EQ(root != nullptr, c.error == 0);
    if (!root)
      continue;
    // The total catches stray entries that the lookup of a single name would miss.
    EXPECT_EQ(root->size(), c.count);
    if (c.name) {
      int kind = 0;
      EXPECT_EQ(Entry(*root, c.name, &kind), c.value);
      EXPECT_EQ(kind, c.kind);
    }
  }
}

TEST(IniFileFormat, FormatSortsAndWritesEachKindBack) {
  int error = 0;
  // The input has its sections and the keys of [Update] out of order. The last line becomes
  // "config-x-y", which Format splits at the first '-', giving back the key "x-y".
  std::unique_ptr<Value> root = IniFileFormat::Parse(
      std::string("[Update]\nb=2\nA=1\n[Config]\nname=") + kGbk + "\nx-y=z\n",
      &error);
  ASSERT_TRUE(root);
  std::string out;
  IniFileFormat::Format(*root, &out);
  // The GBK bytes come back as they were; names as parsed (lower case).
  EXPECT_EQ(out, std::string("[config]\r\nname=") + kGbk +
                     "\r\nx-y=z\r\n[update]\r\na=1\r\nb=2\r\n");

  // Booleans and integers stored by a caller.
  auto entries = Value::CreateDictionary();
  // Builds an entry in the shape Parse produces; Format skips one that lacks either member.
  auto entry = [](std::unique_ptr<Value> v, int kind) {
    auto e = Value::CreateDictionary();
    e->SetWithoutPathExpansion("value", std::move(v));
    e->SetWithoutPathExpansion("type", Value::CreateInteger(kind));
    return e;
  };
  // true is written as 1, and the integer as its decimal text. The output is ordered by key, so n
  // comes before t.
  entries->SetWithoutPathExpansion("s-t", entry(Value::CreateBoolean(true), 3));
  entries->SetWithoutPathExpansion("s-n", entry(Value::CreateInteger(-5), 3));
  IniFileFormat::Format(*entries, &out);
  EXPECT_EQ(out, "[s]\r\nn=-5\r\nt=1\r\n");

  // Sections holding '-': where the first '-' would give a line that reads
  // as something else (a comment, two '=', a key trimmed), the entry is
  // written under its own section.
  const struct {
    const char* file;
    const char* written;
  } dashes[] = {
      {"[a-]\n#k=v#w\nx=1\n", "[a]\r\n-x=1\r\n[a-]\r\n#k=v#w\r\n"},
      {"[a-b=c]\nk=v\n", "[a-b=c]\r\nk=v\r\n"},
      {"[d- e]\nk=w\n", "[d- e]\r\nk=w\r\n"},
  };
  // In the first file "a--#k" cannot split at its first '-', as "-#k=v#w" would be cut at the '#';
  // the second '-' gives section "a-" and key "#k". "a--x" has no such obstacle and moves to
  // section "a" with key "-x". In the others the first split would leave '=' or a leading blank in
  // the key.
  for (const auto& c : dashes) {
    SCOPED_TRACE(c.file);
    root = IniFileFormat::Parse(c.file, &error);
    ASSERT_TRUE(root);
    IniFileFormat::Format(*root, &out);
    EXPECT_EQ(out, c.written);
    std::unique_ptr<Value> again = IniFileFormat::Parse(out, &error);
    ASSERT_TRUE(again);
    // Equality holds even for the entry that changed section, since "a" with "-x" and "a-" with
    // "x" both join to "a--x".
    EXPECT_TRUE(again->Equals(root.get()));
  }
}

TEST(IniFileFormat, Utf16OutputStartsWithItsMarkAndReadsBack) {
  // The length is explicit because of the zero bytes: 2 for the mark and 20 for ten UTF-16 units.
  // Lines end in CR LF, as Format writes them, so the output can be compared byte for byte.
  const std::string file("\xFF\xFE[\0c\0]\0\r\0\n\0k\0=\0-\x4E\r\0\n\0", 22);
  int error = 0;
  std::unique_ptr<Value> root = IniFileFormat::Parse(file, &error);
  ASSERT_TRUE(root);
  std::string out;
  IniFileFormat::Format(*root, &out);
  EXPECT_EQ(out, file);
  std::unique_ptr<Value> again = IniFileFormat::Parse(out, &error);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Equals(root.get()));
}

// A dictionary whose entries came from both kinds of file (a UTF-16 entry
// after 8-bit ones) is written in one encoding, UTF-16LE from its mark on,
// and reads back with every value's text.
TEST(IniFileFormat, MixedKindsAreWrittenInOneEncodingThatReadsBack) {
  auto entries = Value::CreateDictionary();
  auto entry = [](const std::string& text, int kind) {
    auto e = Value::CreateDictionary();
    e->SetWithoutPathExpansion("value", Value::CreateString(text));
    e->SetWithoutPathExpansion("type", Value::CreateInteger(kind));
    return e;
  };
  // An entry holds its value as UTF-8 text whatever its kind; the kind matters when Format writes
  // the bytes.
  entries->SetWithoutPathExpansion("a-name", entry(kUtf8, ENCODING_CODE_PAGE));
  entries->SetWithoutPathExpansion("a-x", entry("1", ENCODING_UTF8));
  // This single entry switches the whole output to UTF-16LE.
  entries->SetWithoutPathExpansion("b-k", entry("v", ENCODING_UTF16LE));
  std::string out;
  IniFileFormat::Format(*entries, &out);
  // The literal is broken before the last 1 because "\0" followed directly by that digit would be
  // read as the octal escape \01.
  const std::string expected("\xFF\xFE[\0a\0]\0\r\0\n\0n\0a\0m\0e\0=\0\x2D\x4E"
                             "\x87\x65\r\0\n\0x\0=\0"
                             "1\0\r\0\n\0[\0b\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0",
                             60);
  EXPECT_EQ(out, expected);
  int error = -1;
  std::unique_ptr<Value> back = IniFileFormat::Parse(out, &error);
  ASSERT_TRUE(back) << error;
  int kind = 0;
  EXPECT_EQ(Entry(*back, "a-name", &kind), kUtf8);
  // The original kind 1 is not kept: a file with the mark gives kind 2 for its entries.
  EXPECT_EQ(kind, ENCODING_UTF16LE);
  EXPECT_EQ(Entry(*back, "a-x", &kind), "1");
  EXPECT_EQ(Entry(*back, "b-k", &kind), "v");

  // Names that are not UTF-8 are code-page text in a UTF-16 file as well,
  // so two of them stay two entries.
  entries->SetWithoutPathExpansion(std::string("c") + kGbk + "-k",
                                   entry("1", ENCODING_CODE_PAGE));
  entries->SetWithoutPathExpansion(std::string("c-") + kGbk,
                                   entry("2", ENCODING_CODE_PAGE));
  IniFileFormat::Format(*entries, &out);
  back = IniFileFormat::Parse(out, &error);
  ASSERT_TRUE(back) << error;
  // Three entries from before and the two just added.
  EXPECT_EQ(back->dict().size(), 5u);
  // The lookup uses the UTF-8 form, because the GBK bytes of the name were converted when the file
  // was written.
  EXPECT_EQ(Entry(*back, std::string("c") + kUtf8 + "-k", &kind), "1");
  EXPECT_EQ(Entry(*back, std::string("c-") + kUtf8, &kind), "2");
}

TEST(IniFileFormat, SplitPairAndUtf8Test) {
  std::string a, b;
  EXPECT_TRUE(IniFileFormat::SplitPair(" k \t= v ", '=', &a, &b));
  EXPECT_EQ(a, "k");
  EXPECT_EQ(b, "v");
  EXPECT_FALSE(IniFileFormat::SplitPair("a=b=c", '=', &a, &b));
  EXPECT_FALSE(IniFileFormat::SplitPair("abc", '=', &a, &b));
  EXPECT_TRUE(IniFileFormat::IsStringUTF8(kUtf8));
  // D6 announces a two-byte sequence, but D0 after it is no continuation byte. This is how Parse
  // tells such a value from UTF-8.
  EXPECT_FALSE(IniFileFormat::IsStringUTF8(kGbk));
  EXPECT_FALSE(IniFileFormat::IsStringUTF8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(IniFileFormat::IsStringUTF8("\xEF\xB7\x90"));  // U+FDD0
  EXPECT_FALSE(IniFileFormat::IsStringUTF8("\xEF\xBF\xBE"));  // U+FFFE
  // The bits decode to 0x2F, below the 0x80 that a two-byte form must reach.
  EXPECT_FALSE(IniFileFormat::IsStringUTF8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(IniFileFormat::IsStringUTF8("\xE4\xB8"));      // cut short
}

class IniStore : public ::testing::Test {
 protected:
  std::shared_ptr<IniPrefStore> Store(const std::string& path) {
    return std::make_shared<IniPrefStore>(
        path, ZembraThread::GetMessageLoopProxy(ZembraThread::FILE));
  }
  client_test::ScopedHome home_;
  client_test::ClientThreads threads_;
};

TEST_F(IniStore, ReadsLooksUpAndWritesTheFormat) {
  const std::string path = home_.root + "/info.dat";
  ASSERT_TRUE(platform::write_file_atomic(path, "[config]\nnickname=Bob\n"));
  auto store = Store(path);
  EXPECT_EQ(store->ReadPrefs(), PREF_READ_ERROR_NONE);
  const Value* v = nullptr;
  // GetValue hands out the text itself, while GetMutableValue below gives the whole entry
  // dictionary with value and type.
  ASSERT_EQ(store->GetValue("config-nickname", &v), READ_OK);
  std::string text;
  EXPECT_TRUE(v->GetAsString(&text));
  EXPECT_EQ(text, "Bob");
  Value* entry = nullptr;
  ASSERT_EQ(store->GetMutableValue("config-nickname", &entry), READ_OK);
  EXPECT_TRUE(entry->IsType(Value::TYPE_DICTIONARY));
  store->RemoveValue("config-nickname");
  EXPECT_TRUE(store->WritePrefs());
  std::string on_disk;
  ASSERT_TRUE(platform::read_whole_file(path, &on_disk));
  // Format builds section headers from the entries, so removing the last entry removes "[config]"
  // too and leaves an empty file.
  EXPECT_EQ(on_disk, "");

  // Missing: 6, writable; a write creates the file.
  auto missing = Store(home_.root + "/new.dat");
  EXPECT_EQ(missing->ReadPrefs(), PREF_READ_ERROR_NO_FILE);
  EXPECT_FALSE(missing->ReadOnly());
  EXPECT_TRUE(missing->WritePrefs());
  EXPECT_TRUE(platform::path_exists(home_.root + "/new.dat"));

  // An assignment before any section: 2, read-only, the file untouched.
  const std::string odd = home_.root + "/odd.dat";
  ASSERT_TRUE(platform::write_file_atomic(odd, "k=v\n"));
  auto wrong = Store(odd);
  EXPECT_EQ(wrong->ReadPrefs(), PREF_READ_ERROR_JSON_TYPE);
  EXPECT_TRUE(wrong->ReadOnly());
  // The call reports success although a read-only store writes nothing, so the file's content has
  // to be checked separately.
  EXPECT_TRUE(wrong->WritePrefs());
  ASSERT_TRUE(platform::read_whole_file(odd, &on_disk));
  EXPECT_EQ(on_disk, "k=v\n");
}

}  // namespace
