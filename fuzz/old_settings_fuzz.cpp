// The previous client generation's settings format (setting.st,
// Appsetting.cfg, user.db, info.dat) on any bytes. What parses must format
// and parse again to the same entries, except values that came from the old
// code page, whose UTF-8 form may not map back byte for byte; the same
// entries with one taken as from a UTF-16 file are written in one encoding
// and read back with every value's text.
#include <map>
#include <string>

#include "client/importer/ini_file_format.h"
#include "fuzz/fuzz_input.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  int error = -1;
  std::unique_ptr<Value> root = IniFileFormat::Parse(bytes, &error);
  FUZZ_CHECK((root != nullptr) == (error == 0));
  if (!root)
    return 0;
  bool from_code_page = false;
  for (const auto& [name, entry] : root->dict()) {
    const Value* type = nullptr;
    int kind = 0;
    FUZZ_CHECK(entry->GetWithoutPathExpansion("type", &type));
    FUZZ_CHECK(type->GetAsInteger(&kind));
    FUZZ_CHECK(kind >= 1 && kind <= 3);
    from_code_page |= kind == 1;
    FUZZ_CHECK(name.find('-') != std::string::npos);
  }
  std::string out;
  IniFileFormat::Format(*root, &out);
  int again_error = -1;
  std::unique_ptr<Value> again = IniFileFormat::Parse(out, &again_error);
  FUZZ_CHECK(again_error == 0);
  if (!from_code_page)
    FUZZ_CHECK(again->Equals(root.get()));

  // The same entries with the last one taken as from a UTF-16 file (as when
  // entries of two files meet): the file is written in one encoding and
  // reads back with every value's text, all of them now UTF-16 entries,
  // each under its name as text (a section or key that is not UTF-8 read
  // in the old code page). Bytes the code page cannot read either may make
  // two names one: only those names' values are not compared.
  if (root->dict().empty())
    return 0;
  std::unique_ptr<Value> mixed = root->DeepCopy();
  Value* last = mixed->dict().rbegin()->second.get();
  last->SetWithoutPathExpansion("type", Value::CreateInteger(ENCODING_UTF16LE));
  IniFileFormat::Format(*mixed, &out);
  std::unique_ptr<Value> read = IniFileFormat::Parse(out, &again_error);
  FUZZ_CHECK(again_error == 0 && read);
  auto as_text = [](const std::string& part) {
    if (platform::utf16_to_utf8(platform::utf8_to_utf16(part)) == part)
      return part;
    std::u16string wide;
    platform::code_page_to_utf16(kOldClientCodePage, part, &wide);
    return platform::utf16_to_utf8(wide);
  };
  auto value_of = [](const Value* entry) {
    const Value* v = nullptr;
    std::string text;
    FUZZ_CHECK(entry->GetWithoutPathExpansion("value", &v) &&
               v->GetAsString(&text));
    return text;
  };
  auto text_name = [&](const std::string& name, const Value* entry) {
    const size_t dash = IniFileFormat::SectionEnd(name, value_of(entry));
    FUZZ_CHECK(dash != std::string::npos);
    return as_text(name.substr(0, dash)) + "-" +
           as_text(name.substr(dash + 1));
  };
  std::map<std::string, int> names;
  for (const auto& [name, entry] : mixed->dict())
    ++names[text_name(name, entry.get())];
  FUZZ_CHECK(read->dict().size() == names.size());
  for (const auto& [name, entry] : mixed->dict()) {
    const Value* e = nullptr;
    const Value* v = nullptr;
    const Value* w = nullptr;
    const Value* t = nullptr;
    std::string written, came;
    int kind = 0;
    const std::string read_name = text_name(name, entry.get());
    FUZZ_CHECK(read->GetWithoutPathExpansion(read_name, &e));
    FUZZ_CHECK(entry->GetWithoutPathExpansion("value", &v) &&
               v->GetAsString(&written));
    FUZZ_CHECK(e->GetWithoutPathExpansion("value", &w) &&
               w->GetAsString(&came));
    FUZZ_CHECK(e->GetWithoutPathExpansion("type", &t) &&
               t->GetAsInteger(&kind));
    FUZZ_CHECK(kind == ENCODING_UTF16LE);
    FUZZ_CHECK(came == written || names[read_name] > 1);
  }
  return 0;
}
