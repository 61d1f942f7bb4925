/*
 * Checks the record through its ICtData interface, mostly by comparing its full bencode text,
 * which shows stray or missing members as well as wrong values. The record struct owns one
 * reference and checks at scope end that it was the last, so a leaked reference fails the test
 * that caused it. The cases go from single members and their errors to nesting, decoding and
 * copying, and end with two threads copying two records into each other.
 */
#include "host/CCtData.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/com_utility/setter.h"
#include "platform/com/com.h"

namespace host {

namespace {

using platform::com_ptr;

// The caller receives the single creation reference and has to release it; the record struct does
// so.
ICtData* make_record() {
  void* out = nullptr;
  EXPECT_EQ(CCtData::CreateInstance(ICtData::iid, &out), S_OK);
  return static_cast<ICtData*>(out);
}

// A record owned by the test, released at the end of the scope.
struct record {
  record() : p(make_record()) {}
  // Expects the count to reach zero, so a test has to give back each extra reference before its
  // scope ends.
  ~record() { EXPECT_EQ(p->Release(), 0u); }
  ICtData* operator->() const { return p; }
  ICtData* p;
};

std::string encode(ICtData* r) {
  std::string out;
  CStringSetter setter(out);
  EXPECT_EQ(r->Encode(&setter), S_OK);
  return out;
}

template <typename Getter>
std::string text(Getter get) {
  // The marker tells a setter that was never called from one that was given an empty text.
  std::string out = "<unset>";
  CStringSetter setter(out);
  EXPECT_EQ(get(&setter), S_OK);
  return out;
}

void set_string(ICtData* r, const std::string& key, const std::string& v) {
  EXPECT_EQ(r->SetString(static_cast<uint32_t>(key.size()), key.data(),
                         static_cast<uint32_t>(v.size()), v.data()),
            S_OK);
}

void set_property(ICtData* r, const std::string& key, const std::string& v) {
  EXPECT_EQ(r->SetProperty(static_cast<uint32_t>(key.size()), key.data(),
                           static_cast<uint32_t>(v.size()), v.data()),
            S_OK);
}

TEST(CtDataTest, NewRecordAndInterfaces) {
  record r;
  EXPECT_EQ(encode(r.p), "d4:name0:e");
  EXPECT_EQ(r->AddRef(), 2u);  // the caller holds the only reference
  EXPECT_EQ(r->Release(), 1u);
  // Starts from a non-null value, so that the null checks below prove the failing calls cleared
  // the pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(r->QueryInterface(IUnknown::iid, &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(r.p));
  // Gives back the reference QueryInterface added; otherwise the check in the destructor would see
  // one left.
  r->Release();
  EXPECT_EQ(r->QueryInterface(IStringSetter::iid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CCtData::CreateInstance(IStringSetter::iid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST(CtDataTest, NameEventAndPropertiesEncode) {
  record r;
  r->SetName(1, "n");
  r->SetEvent(1, "e");
  set_property(r.p, "k", "v");
  // Keys come out sorted, not in the order they were set. The 14 counts the bytes of the JSON
  // text: brace, line feed and tab (3), "k" in quotes (3), the separator (3), "v" in quotes (3),
  // line feed and brace (2).
  EXPECT_EQ(encode(r.p),
            "d5:event1:e4:name1:n10:properties14:{\n\t\"k\" : \"v\"\n}e");
  EXPECT_EQ(text([&](IStringSetter* s) { return r->GetName(s); }), "n");
  EXPECT_EQ(text([&](IStringSetter* s) { return r->GetEvent(s); }), "e");
  EXPECT_EQ(text([&](IStringSetter* s) { return r->GetProperties(s); }),
            "{\n\t\"k\" : \"v\"\n}");

  // Replaced in place, added at the end; the object outlives Clear.
  set_property(r.p, "k", "first");
  set_property(r.p, "k", "second");
  set_property(r.p, "a", "x");
  r->Clear();
  // Clear removes the name as well, so not even "name" = "" is left.
  EXPECT_EQ(encode(r.p), "de");
  set_property(r.p, "b", "");
  EXPECT_EQ(text([&](IStringSetter* s) { return r->GetProperties(s); }),
            "{\n\t\"k\" : \"second\",\n\t\"a\" : \"x\",\n\t\"b\" : \"\"\n}");
}

TEST(CtDataTest, PropertiesTextTable) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> properties;
    std::string text;
  } cases[] = {
      {{}, "{}"},
      {{{"k", "v"}}, "{\n\t\"k\" : \"v\"\n}"},
      {{{"a", "1"}, {"b", "2"}}, "{\n\t\"a\" : \"1\",\n\t\"b\" : \"2\"\n}"},
      {{{"q", "say \"hi\" \\ now"}},
       "{\n\t\"q\" : \"say \\\"hi\\\" \\\\ now\"\n}"},
      {{{"c", "\b\f\n\r\t"}}, "{\n\t\"c\" : \"\\b\\f\\n\\r\\t\"\n}"},
      {{{"u", "\xE4\xBD\xA0/\x7F"}}, "{\n\t\"u\" : \"\xE4\xBD\xA0/\x7F\"\n}"},
      // Other control bytes and names needing escapes stay valid JSON.
      {{{"x", std::string("\x01\0", 2)}}, "{\n\t\"x\" : \"\\u0001\\u0000\"\n}"},
      {{{"a\"b", "v"}}, "{\n\t\"a\\\"b\" : \"v\"\n}"},
  };
  // The expected text is printed on failure to show which row of the table broke.
  for (const auto& c : cases)
    EXPECT_EQ(CCtData::properties_text(c.properties), c.text) << c.text;
}

TEST(CtDataTest, TypedMembersAndTheirErrors) {
  record r;
  EXPECT_EQ(r->SetInt64(3, "int", -5), S_OK);
  set_string(r.p, "str", std::string("a\0b", 3));
  int64_t v = 0;
  EXPECT_EQ(r->GetInt64(3, "int", &v), S_OK);
  EXPECT_EQ(v, -5);
  EXPECT_EQ(text([&](IStringSetter* s) { return r->GetString(3, "str", s); }),
            std::string("a\0b", 3));
  // Taken before the failing calls, to show afterwards that none of them changed the record.
  const std::string before = encode(r.p);

  std::string sink;
  CStringSetter setter(sink);
  // A deliberately invalid pointer, never followed: the failing GetData calls that receive its
  // address must set it to null.
  ICtData* sub = reinterpret_cast<ICtData*>(1);
  // The calls run while the table is being built, in row order; the loop below just compares their
  // results.
  struct Case {
    const char* name;
    HRESULT got;
    HRESULT expected;
  } cases[] = {
      {"int of a text", r->GetInt64(3, "str", &v), E_UNEXPECTED},
      {"absent int", r->GetInt64(6, "absent", &v), E_FAIL},
      {"int, empty key", r->GetInt64(0, "int", &v), E_INVALIDARG},
      {"int, null key", r->GetInt64(3, nullptr, &v), E_INVALIDARG},
      {"int, null out", r->GetInt64(3, "int", nullptr), E_INVALIDARG},
      {"text of an int", r->GetString(3, "int", &setter), E_UNEXPECTED},
      {"absent text", r->GetString(6, "absent", &setter), E_FAIL},
      {"text, null setter", r->GetString(3, "str", nullptr), E_INVALIDARG},
      {"data of a text", r->GetData(3, "str", &sub), E_UNEXPECTED},
      {"absent data", r->GetData(6, "absent", &sub), E_FAIL},
      {"data, null out", r->GetData(3, "str", nullptr), E_INVALIDARG},
      {"set int, empty key", r->SetInt64(0, "", 1), E_INVALIDARG},
      {"set text, empty key", r->SetString(0, "k", 1, "v"), E_INVALIDARG},
      {"set data, null source", r->SetData(3, "sub", nullptr), E_INVALIDARG},
      {"set property, empty key", r->SetProperty(0, "k", 1, "v"), E_INVALIDARG},
      {"name, null setter", r->GetName(nullptr), E_INVALIDARG},
      {"encode, null setter", r->Encode(nullptr), E_INVALIDARG},
      {"copy, null target", r->CopyTo(nullptr), E_INVALIDARG},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.expected) << c.name;
  EXPECT_EQ(sub, nullptr);
  EXPECT_EQ(encode(r.p), before);  // failed reads created nothing
}

TEST(CtDataTest, NestedRecordsAreIndependentCopies) {
  record outer, inner;
  inner->SetName(5, "inner");
  EXPECT_EQ(inner->SetInt64(1, "x", 1), S_OK);
  EXPECT_EQ(outer->SetData(3, "sub", inner.p), S_OK);
  // The three closing letters end the integer, the inner dictionary and the outer one.
  EXPECT_EQ(encode(outer.p), "d4:name0:3:subd4:name5:inner1:xi1eee");
  inner->SetInt64(1, "x", 2);  // the source's later changes stay its own

  ICtData* got = nullptr;
  ASSERT_EQ(outer->GetData(3, "sub", &got), S_OK);
  EXPECT_EQ(encode(got), "d4:name5:inner1:xi1ee");
  got->SetInt64(1, "y", 3);
  EXPECT_EQ(encode(outer.p), "d4:name0:3:subd4:name5:inner1:xi1eee");
  // Zero here shows that GetData handed out exactly one reference.
  EXPECT_EQ(got->Release(), 0u);

  // A record copied into its own member is copied as it was, once.
  EXPECT_EQ(outer->SetData(4, "self", outer.p), S_OK);
  // "self" holds "name" and "sub" but no "self" of its own, because the copy was complete before
  // it was stored.
  EXPECT_EQ(encode(outer.p),
            "d4:name0:4:selfd4:name0:3:subd4:name5:inner1:xi1eee"
            "3:subd4:name5:inner1:xi1eee");
}

TEST(CtDataTest, DecodeReplacesOrClears) {
  record r;
  // A bare integer is valid bencode, so decoding succeeds; the next keyed access turns the content
  // into a dictionary.
  ASSERT_EQ(r->Decode(4, "i42e"), S_OK);
  EXPECT_EQ(text([&](IStringSetter* s) { return r->GetName(s); }), "");
  EXPECT_EQ(encode(r.p), "d4:name0:e");

  const std::string full = "d4:name3:abc1:ni7ee";
  ASSERT_EQ(r->Decode(static_cast<uint32_t>(full.size()), full.data()), S_OK);
  int64_t v = 0;
  EXPECT_EQ(r->GetInt64(1, "n", &v), S_OK);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(r->Decode(4, "d4:n"), E_FAIL);  // cut inside its first key
  EXPECT_EQ(encode(r.p), "de");
  // An empty text holds no value at all, so it fails like a broken one, and the null pointer is
  // accepted with length 0.
  EXPECT_EQ(r->Decode(0, nullptr), E_FAIL);
}

TEST(CtDataTest, CopyToCopiesTypedMembersOnly) {
  record source, target;
  source->SetName(3, "src");
  source->SetEvent(2, "ev");
  source->SetInt64(1, "i", 9);
  record nested;
  nested->SetInt64(1, "z", 1);
  source->SetData(1, "d", nested.p);
  set_property(source.p, "p", "1");
  // Reads as key "l" with a list holding "a", then "name" = "src". Lists have no setter in this
  // test, so decoding brings one in.
  const std::string list = "d1:ll1:ae4:name3:srce";
  record with_list;
  ASSERT_EQ(with_list->Decode(static_cast<uint32_t>(list.size()), list.data()),
            S_OK);

  set_property(target.p, "mine", "t");
  // A member the source does not have, to show that CopyTo empties the target first.
  target->SetInt64(3, "old", 1);
  ASSERT_EQ(source->CopyTo(target.p), S_OK);
  EXPECT_EQ(encode(target.p), encode(source.p));
  // The target's own properties object was not replaced.
  set_property(target.p, "q", "2");
  // "mine" comes back though the copy had replaced the text, since SetProperty renders the
  // target's own list.
  EXPECT_EQ(text([&](IStringSetter* s) { return target->GetProperties(s); }),
            "{\n\t\"mine\" : \"t\",\n\t\"q\" : \"2\"\n}");

  ASSERT_EQ(with_list->CopyTo(target.p), S_OK);
  EXPECT_EQ(encode(target.p), "d4:name3:srce");  // the list is left out
}

// Two records copied into each other from two threads at once finish, and
// each is left a whole record.
TEST(CtDataTest, CrossCopiesDoNotBlockEachOther) {
  record a, b;
  // Both steps call from one record into the other, and the two threads do it in opposite
  // directions. If either method held its own lock during that call, each thread could wait for
  // the other and the joins would not return.
  auto work = [](ICtData* from, ICtData* to, const std::string& base) {
    for (int i = 0; i < 500; ++i) {
      from->SetData(1, "x", to);
      // Back to a small value before copying, so nesting stays shallow.
      from->Decode(static_cast<uint32_t>(base.size()), base.data());
      from->CopyTo(to);
    }
  };
  std::thread t1(work, a.p, b.p, std::string("d4:name1:ae"));
  std::thread t2(work, b.p, a.p, std::string("d4:name1:be"));
  t1.join();
  t2.join();
  // A whole record decodes and encodes back to the same text. Its value is not checked, because it
  // depends on how the threads interleaved.
  for (ICtData* r : {a.p, b.p}) {
    std::string text = encode(r);
    record check;
    EXPECT_EQ(check->Decode(static_cast<uint32_t>(text.size()), text.data()),
              S_OK);
    EXPECT_EQ(encode(check.p), text);
  }
}

}  // namespace

}  // namespace host
