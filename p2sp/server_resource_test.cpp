// A download source alone: dispatch states and pipe quotas, path forms,
// headers and method, file names, client identifiers, the fixed records and
// redirects.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/com_utility/setter.h"
#include "p2sp/resource_info_set.h"
#include "p2sp/resource_setting.h"
#include "p2sp/server_pipe_manager.h"
#include "p2sp/sources_test_util.h"

namespace p2sp {

namespace {

using sources_test::make_source;

// A source lives by its reference count, so the smart pointer gives up its reference through
// Release() and never deletes the object directly.
struct releaser {
  void operator()(server_resource* s) const { s->Release(); }
};
using source_ptr = std::unique_ptr<server_resource, releaser>;

class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pipe factory and the log are both global to the process. TearDown() puts the factory
    // back to null, and the log is emptied here so that lines from an earlier test cannot spoil an
    // exact comparison.
    set_server_pipe_factory(sources_test::make_recording_pipe);
    sources_test::pipe_log().clear();
  }
  void TearDown() override { set_server_pipe_factory(nullptr); }

  // A source admitted by hand: pipe manager and table entry.
  source_ptr admitted(const std::string& url) {
    // The source gets bare pointers to pipes_ and info_. Both are fixture members and so outlive a
    // source held by a local of the test body.
    source_ptr s(make_source(url));
    s->pipe_manager = &pipes_;
    s->info_index = info_.add_source(s->host_name_text());
    s->info_set = &info_;
    return s;
  }

  // Must stay above info_, which is constructed with it: members are built in declaration order
  // and destroyed in reverse.
  mutex lock_;
  resource_info_set info_{lock_};
  server_pipe_manager pipes_{0, 0, 0, 0};
};

// Steps: 'p' makes a pipe, 'd' delivers bytes, 'f' counts a failure, 'c'
// closes the last pipe made, '0' resets, 'x' invalidates.
TEST_F(SourceTest, DispatchStatesFollowPipesAndData) {
  // A pipe alone gives 1 and data raises it to 2. Closing the last pipe gives 3, or 4 once a
  // failure was counted, even if data came first ("pdfc"). A new pipe after data returns straight
  // to 2 ("pdcp"), but after a reset it starts at 1 again ("pdc0p"). Without a pipe each delivery
  // climbs one step: "d" is 1, "dd" is 2.
  const struct {
    const char* steps;
    int32_t state;
  } cases[] = {
      {"p", 1},    {"pd", 2}, {"pdc", 3},  {"pdcp", 2},  {"pfc", 4}, {"pc", 3},
      {"pdfc", 4}, {"x", 4},  {"pdc0", 0}, {"pdc0p", 1}, {"d", 1},   {"dd", 2},
  };
  for (const auto& c : cases) {
    source_ptr s = admitted("http://127.0.0.1/f");
    std::vector<server_pipe_link*> open;
    for (const char* step = c.steps; *step; ++step) {
      switch (*step) {
        case 'p':
          open.push_back(s->create_pipe());
          ASSERT_TRUE(open.back());
          break;
        case 'd':
          s->add_received_bytes(10);
          break;
        case 'f':
          s->AddFailure();
          break;
        case 'c':
          s->release_pipe(open.back());
          open.pop_back();
          break;
        case '0':
          s->set_state(0);
          break;
        case 'x':
          s->Invalidate();
          break;
      }
    }
    EXPECT_EQ(s->get_dispatch_state(), c.state) << c.steps;
    // The table entry has to mirror the source's own state after every sequence, so both are
    // compared with the same number.
    EXPECT_EQ(info_.get_entry(s->info_index).state, c.state) << c.steps;
    // Pipes still open go back before the source dies at the end of the pass: a recording pipe
    // keeps a bare pointer to its source, and pipes_ is shared by all the cases.
    for (server_pipe_link* pipe : open)
      s->release_pipe(pipe);
  }
}

TEST_F(SourceTest, PipeQuotaFollowsStateSizeAndFailures) {
  // Only state 2 with a known size gets more than one pipe: the maximum less the failures, 5 - 2 =
  // 3. With 9 failures against 5 the answer is 0, not an unsigned wrap-around. Size 0 limits state
  // 2 to one pipe, states 0 and 3 get one whatever the maximum, and state 4 gets none.
  const struct {
    int32_t state;
    uint64_t size;
    uint32_t max_pipes, failures, quota;
  } cases[] = {
      {2, 0, 5, 0, 1},   {2, 100, 5, 2, 3}, {2, 100, 5, 5, 0},
      {2, 100, 5, 9, 0}, {4, 100, 5, 0, 0}, {0, 100, 5, 0, 1},
      {3, 100, 5, 0, 1},
  };
  for (const auto& c : cases) {
    source_ptr s(make_source("http://127.0.0.1/f"));
    s->state = c.state;
    s->set_file_size(c.size);
    s->set_max_pipes(c.max_pipes);
    s->failure_count = c.failures;
    // No case expects 99, so a call that left its output unwritten would fail the comparison.
    uint32_t quota = 99;
    EXPECT_EQ(s->GetPipeQuota(&quota), S_OK);
    EXPECT_EQ(quota, c.quota) << c.state << " " << c.size << " " << c.failures;
  }
}

TEST_F(SourceTest, StateToItselfTellsNobodyAndResetClearsFailures) {
  source_ptr s = admitted("http://127.0.0.1/f");
  s->failure_count = 3;
  // The 7 is written to the table behind the source's back. Setting state 0 on a source already in
  // state 0 must leave it there, while a real change would overwrite it.
  info_.set_entry_state(s->info_index, 7);  // a marker
  s->set_state(0);
  EXPECT_EQ(info_.get_entry(s->info_index).state, 7) << "no notice";
  // Going to 3 first makes the following reset a true transition, which clears the three failures
  // and reaches the table.
  s->set_state(3);
  s->set_state(0);
  EXPECT_EQ(s->failure_count, 0u);
  EXPECT_EQ(info_.get_entry(s->info_index).state, 0);
}

TEST_F(SourceTest, PipesGoThroughTheManager) {
  source_ptr s = admitted("https://127.0.0.1/f");
  s->set_range_supported(false);
  IDataPipe* face = nullptr;
  ASSERT_EQ(s->CreatePipe(&face), S_OK);
  ASSERT_TRUE(face);
  EXPECT_EQ(pipes_.size(), 1u);
  // The downcast holds because the factory installed in SetUp() makes nothing but recording_pipe
  // objects.
  auto* pipe = static_cast<sources_test::recording_pipe*>(pipes_.find(face));
  ASSERT_TRUE(pipe);
  EXPECT_FALSE(pipe->use_range) << "no Range without range support";
  EXPECT_EQ(info_.get_entry(s->info_index).max_pipes_seen, 1u);
  EXPECT_EQ(s->ReleasePipe(face), S_OK);
  // CreatePipe() gave the test a reference of its own. The face therefore survives the deletion of
  // its link in ReleasePipe() and must be released separately.
  face->Release();
  EXPECT_EQ(pipes_.size(), 0u);
  // The order matters: the connection values arrive when the pipe is made, and close comes before
  // release, which deletes the link. The 0 is the sum of the four values.
  EXPECT_EQ(sources_test::pipe_log(),
            (std::vector<std::string>{"values 0", "close", "release"}));

  // Only http and https sources make pipes.
  source_ptr ftp = admitted("ftp://127.0.0.1/f");
  EXPECT_EQ(ftp->CreatePipe(&face), E_FAIL);
  // A refused pipe must not move the source out of state 0.
  EXPECT_EQ(ftp->get_dispatch_state(), 0);
  platform::com_ptr<IHttpResource> http;
  EXPECT_EQ(s->QueryInterface(IHttpResource::iid, http.put_void()), S_OK);
  uint32_t type = 0;
  s->GetType(&type);
  EXPECT_EQ(type, 4u);
}

TEST_F(SourceTest, FreshSourceAnswers) {
  source_ptr s(make_source("http://user:pw@127.0.0.1/d/f.bin  "));
  uint8_t level = 0, priority = 0;
  // The tag starts at 5 so that reading 0 proves GetTag() wrote it.
  int32_t attribute = 0, tag = 5;
  s->GetLevel(&level);
  s->GetUsePriority(&priority);
  s->GetAttributeB(&attribute);
  s->GetTag(&tag);
  EXPECT_EQ(level, 255);
  EXPECT_EQ(priority, 255);
  EXPECT_EQ(attribute, -1);
  EXPECT_EQ(tag, 0);
  EXPECT_EQ(s->IsOrigin(), S_FALSE);
  EXPECT_EQ(s->QueryReserved(), S_FALSE);
  EXPECT_EQ(s->url_text(), "http://127.0.0.1/d/f.bin") << "no user, trimmed";
  EXPECT_EQ(s->max_redirects, 5u);
  // A non-null start value shows that the failing call still clears its output; the pointer is
  // never dereferenced.
  IDataOutput* output = reinterpret_cast<IDataOutput*>(1);
  EXPECT_EQ(s->GetDataOutput(&output), E_FAIL) << "no owner";
  EXPECT_EQ(output, nullptr);
}

TEST_F(SourceTest, PathFormsNeverCarryControlsOrBlanks) {
  source_ptr s(make_source("http://127.0.0.1/"));
  url_parts url;
  ASSERT_TRUE(parse_url("http://127.0.0.1/d/a%20b.zip?x=%2F", &url));
  s->prepare_full_paths(url);
  // All eight forms are equal here and keep the escapes as written: neither %20 nor %2F is
  // decoded.
  EXPECT_EQ(s->full_paths(), std::vector<std::string>(8, "/d/a%20b.zip?x=%2F"));

  // Decoding %0D%0A would put a line break into the request line, and the rest of the path would
  // then read as a header of its own.
  ASSERT_TRUE(parse_url("http://127.0.0.1/x%0D%0AHost:%20evil", &url));
  s->prepare_full_paths(url);
  ASSERT_EQ(s->full_paths().size(), 8u);
  for (const std::string& form : s->full_paths()) {
    EXPECT_EQ(form.find_first_of("\r\n \x7f"), std::string::npos) << form;
    EXPECT_EQ(form, "/x%0D%0AHost:%20evil");
  }

  // A path of blanks only falls back to "/" in every form.
  url.path = "   ";
  s->prepare_full_paths(url);
  EXPECT_EQ(s->full_paths(), std::vector<std::string>(8, "/"));
  // Another scheme yields no forms at all, and those left from the previous call must go too.
  ASSERT_TRUE(parse_url("ftp://127.0.0.1/a", &url));
  s->prepare_full_paths(url);
  EXPECT_TRUE(s->full_paths().empty());
}

TEST_F(SourceTest, HeadersAndMethod) {
  source_ptr s(make_source("http://127.0.0.1/f"));
  std::string value = "unset";
  CStringSetter setter(value);
  EXPECT_EQ(s->AddHeader(0, "", 1, "a"), E_FAIL);
  EXPECT_EQ(s->AddHeader(6, "Accept", 1, "a"), S_OK);
  // Names match without regard to case, so the second call replaces the first entry, spelling
  // included, and the list keeps one header.
  EXPECT_EQ(s->AddHeader(6, "ACCEPT", 1, "b"), S_OK);
  std::vector<std::pair<std::string, std::string>> list;
  s->extra_header_list(&list);
  EXPECT_EQ(list, (decltype(list){{"ACCEPT", "b"}}));
  EXPECT_EQ(s->GetHeader(6, "accept", &setter), S_OK);
  EXPECT_EQ(value, "b");
  // Sent headers are recorded apart from the added ones, yet GetHeader() finds them by the same
  // caseless match.
  s->record_sent_headers({{"Host", "127.0.0.1"}});
  EXPECT_EQ(s->GetHeader(4, "HOST", &setter), S_OK);
  EXPECT_EQ(value, "127.0.0.1");
  // An absent header counts as success with empty text, overwriting the earlier value; only an
  // empty name is an error.
  EXPECT_EQ(s->GetHeader(5, "Range", &setter), S_OK);
  EXPECT_EQ(value, "");
  EXPECT_EQ(s->GetHeader(0, "", &setter), E_FAIL);

  EXPECT_EQ(s->SetMethod(4, "post"), S_OK);
  EXPECT_EQ(s->method, "POST");
  // A refused method, unknown or empty, leaves the stored "POST" in place.
  EXPECT_EQ(s->SetMethod(3, "PUT"), E_FAIL);
  EXPECT_EQ(s->SetMethod(0, ""), E_FAIL);
  EXPECT_EQ(s->method, "POST");
  // The zero byte in the middle shows that the body is carried by its length and not ended at a
  // terminator.
  const uint8_t body[] = {'a', 0, 'b'};
  s->SetBody(3, body);
  s->SetBody(0, nullptr);  // keeps the body
  s->GetBody(&setter);
  EXPECT_EQ(value, std::string("a\0b", 3));
}

TEST_F(SourceTest, EffectiveFileName) {
  source_ptr s(make_source("http://127.0.0.1/"));
  // The URL has no last path part, so a default name is used. The content type replaces the
  // extension of that default only: "b.zip" below keeps its own, and a name set explicitly wins
  // over both.
  EXPECT_EQ(s->effective_file_name(), "index.html");
  s->content_file_type = ".txt";
  EXPECT_EQ(s->effective_file_name(), "index.txt");
  s->set_file_name("given.bin");
  EXPECT_EQ(s->effective_file_name(), "given.bin");
  source_ptr named(make_source("http://127.0.0.1/a/b.zip"));
  named->content_file_type = ".txt";
  EXPECT_EQ(named->effective_file_name(), "b.zip");
}

TEST_F(SourceTest, ClientIdentifiersReuseReleasedNumbers) {
  source_ptr s(make_source("http://127.0.0.1/f"));
  s->info_index = 4;
  p2sp_identifier_record records[3];
  for (auto& r : records)
    ASSERT_EQ(s->GetClientIdentifier(&r), S_OK);
  EXPECT_EQ(records[0].number, 0u);
  EXPECT_EQ(records[1].number, 1u);
  EXPECT_EQ(records[2].number, 2u);
  s->ReleaseClientIdentifier(&records[1]);
  // If the second release returned number 1 again, both of the next two requests would receive 1.
  // They must receive 1, the released number, and then 3, the first unused one.
  s->ReleaseClientIdentifier(&records[1]);  // twice: nothing more
  p2sp_identifier_record again;
  s->GetClientIdentifier(&again);
  EXPECT_EQ(again.number, 1u);
  p2sp_identifier_record next;
  s->GetClientIdentifier(&next);
  EXPECT_EQ(next.number, 3u);

  // The record, byte for byte.
  const std::string want = std::string("\x12\x00\x00\x00", 4) +
                           "http://127.0.0.1/f" + std::string(256 - 18, '\0') +
                           std::string("\x04\x00\x00\x00", 4) +
                           std::string("\x01\x00\x00\x00", 4);
  // The layout is a 4-byte length, a 256-byte text field padded with zeros, the info_index (4) and
  // the number (1): 4 + 256 + 4 + 4 = 268. The length 0x12 is 18, the size of the URL text.
  // Integers are little-endian.
  ASSERT_EQ(want.size(), 268u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&again), sizeof again), want);
}

TEST_F(SourceTest, ProxyAndUrlRecords) {
  mutex lock;
  resource_setting settings(lock);
  proxy_entry entry;
  entry.type = 2;
  entry.host = "127.0.0.9";
  entry.port = 3128;
  entry.user = "u";
  entry.password = std::string(300, 'p');  // longer than its field
  ASSERT_EQ(settings.set_proxy(3, entry), S_OK);
  source_ptr s(make_source("https://127.0.0.1/f"));
  proxy_record proxy;
  EXPECT_EQ(s->GetSchemeSetting(3, &proxy), E_FAIL) << "no settings yet";
  s->set_settings(&settings);
  EXPECT_EQ(s->GetSchemeSetting(11, &proxy), E_INVALIDARG);
  ASSERT_EQ(s->GetSchemeSetting(3, &proxy), S_OK);
  // Each text is a 4-byte length and a 256-byte field. Port 3128 is 0x0C38, stored low byte first.
  // The 300-byte password is cut to 256, and its length says 256 (0x100) as well. In all, five
  // integers and three fields: 20 + 768 = 788.
  std::string want =
      std::string("\x02\x00\x00\x00", 4) + std::string("\x09\x00\x00\x00", 4) +
      "127.0.0.9" + std::string(247, '\0') +
      std::string("\x38\x0c\x00\x00", 4) + std::string("\x01\x00\x00\x00", 4) +
      "u" + std::string(255, '\0') + std::string("\x00\x01\x00\x00", 4) +
      std::string(256, 'p');
  ASSERT_EQ(want.size(), 788u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&proxy), sizeof proxy), want);

  url_parts url;
  ASSERT_TRUE(parse_url("http://a:b@127.0.0.1:8080/p?q=1", &url));
  p2sp_url_record record;
  server_resource::to_url_record(url, &record);
  EXPECT_EQ(record.port, 8080u);
  EXPECT_EQ(std::string(record.scheme, record.scheme_length), "http://");
  // Converting to a record and back must lose nothing while each part fits its field.
  EXPECT_EQ(server_resource::from_url_record(record), url);
  url.host = std::string(300, 'h');
  server_resource::to_url_record(url, &record);
  EXPECT_EQ(record.host_length, 256u) << "cut to the field";
  server_resource::to_url_record(url_parts(), &record);
  EXPECT_EQ(server_resource::from_url_record(record).port, 0u);
}

TEST_F(SourceTest, RedirectsKeepCookiesAndCredentialsOnlyWhereTheyBelong) {
  const struct {
    const char* origin;
    const char* target;
    bool cookies_kept;
    const char* user;
  } cases[] = {
      {"http://u:p@a.example.com/f", "http://b.example.com/g", true, ""},
      {"http://u:p@a.example.com/f", "http://other.org/g", false, ""},
      {"http://u:p@127.0.0.1/f", "http://127.0.0.1/g", true, "u"},
      {"http://u:p@127.0.0.1/f", "http://127.0.0.1:81/g", true, ""},
      {"https://u:p@127.0.0.1/f", "http://127.0.0.1:443/g", true, ""},
      {"http://u:p@127.0.0.1/f", "http://v:w@127.0.0.1/g", true, "v"},
  };
  for (const auto& c : cases) {
    source_ptr s(make_source(c.origin));
    s->redirect_cookies = {"old=1"};
    url_parts target;
    ASSERT_TRUE(parse_url(c.target, &target));
    s->set_redirect(target, {"new=2"});
    EXPECT_EQ(s->redirect_count, 1u);
    EXPECT_EQ(s->current_url().host, target.host);
    // When cookies are kept, the old and the new one make 2; otherwise the list ends empty,
    // without even the new one.
    EXPECT_EQ(s->redirect_cookies.size(), c.cookies_kept ? 2u : 0u) << c.target;
    EXPECT_EQ(s->redirect_url().user, c.user) << c.origin << " " << c.target;
    EXPECT_FALSE(s->full_paths().empty());
  }
}

}  // namespace

}  // namespace p2sp
