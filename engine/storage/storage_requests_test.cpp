// The storage requests on the engine's manual frame with scripted sockets:
// request texts byte for byte, reply envelopes, time-outs, the chunk and
// batch uploads, the token manager, and the block-list searchers and pool.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "engine/storage/blocklist_pool_manager.h"
#include "engine/storage/django_token_manager.h"
#include "engine/storage/storage_handlers.h"
#include "engine/storage/storage_task_managers.h"
#include "engine/storage/storage_test_util.h"
#include "engine/storage/upload_data_handlers.h"
#include "engine/web/web_test_util.h"

namespace engine {
namespace {

using storage_test::recorder;
using web_test::body_of;
using web_test::lines;
using web_test::request_line;

// The same value as kGcidHex: records carry raw bytes and requests carry lower-case hex, so the
// tests feed one form and expect the other. Change both together.
const std::string kGcid(20, '\xab');
const std::string kMd5(
    "\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab"
    "\xcd\xef",
    16);
const char kGcidHex[] = "abababababababababababababababababababab";
const char kMd5Hex[] = "0123456789abcdef0123456789abcdef";

// The header value `name` of a request text, empty when absent.
std::string header_of(const std::string& text, const std::string& name) {
  // The leading line break ties the name to the start of a line, so the request line cannot match
  // and a name inside another header's value does not either. The match is case-sensitive and
  // takes the first hit in the text; a caller with several requests in one text must cut it first.
  const std::string key = "\r\n" + name + ": ";
  const size_t at = text.find(key);
  if (at == std::string::npos)
    return std::string();
  const size_t from = at + key.size();
  // If no line break follows, find gives npos, the count becomes huge, and substr simply stops at
  // the end of the text.
  return text.substr(from, text.find("\r\n", from) - from);
}

// Takes everything after "boundary=" to the end of the header, so it relies on the boundary being
// the last parameter. An absent header or parameter gives an empty string, which the callers'
// length checks then catch.
std::string boundary_of(const std::string& text) {
  const std::string type = header_of(text, "Content-Type");
  const std::string key = "boundary=";
  const size_t at = type.find(key);
  return at == std::string::npos ? std::string() : type.substr(at + key.size());
}

class StorageRequestsTest : public web_test::web_fixture {
 protected:
  void SetUp() override {
    web_fixture::SetUp();
    // Lets the handlers connect to the plain port each test names. The TLS test sets this back to
    // 0 after the base set-up has run.
    env.settings().set_number("plexa", "allow_plain_http", 1);
  }
  // Delivers completions until the handler starts reading its answer, and
  // leaves that read pending: the server is silent from then on.
  void pump_until_read() {
    // A reference, not a copy: delivering one completion may queue the handler's next operation,
    // and the loop must see it.
    auto& q = frame_client::scripted::queue();
    // Scans the whole log, so a read logged earlier ends the loop before anything is delivered. A
    // test with an earlier exchange behind it calls forget_wire() first.
    auto reading = [this] {
      for (const std::string& e : net.w().log) {
        if (e.find(" read ") != std::string::npos)
          return true;
      }
      return false;
    };
    while (!q.empty() && !reading()) {
      // Holds a reference of its own before the queue drops its entry, and likewise one on the
      // sink, so both live through OnComplete even if the handler lets go of them there.
      platform::com_ptr<frame_client::scripted::operation> o = q.front();
      q.pop_front();
      if (o->sink) {
        platform::com_ptr<IAsynIoOperationEvents> sink(o->sink);
        sink->OnComplete(o.get());
      }
    }
  }
  recorder rec;
  storage_token_source* tokens() { return &sync_side; }
};

// ---- the token request

TEST_F(StorageRequestsTest, TokenRequestIsSignedAndAsksForNoCache) {
  django_get_token_handler h(&rec, "api.host", 8080);
  reply(200,
        R"({"code":0,"data":{"token":"tk","expireTime":90,"createTime":10,)"
        R"("currentTime":50}})");
  // The time given here is the request's timestamp and the signature is compared as fixed text, so
  // changing this number also changes the expected signature.
  h.send(1700000000000);
  pump();
  EXPECT_EQ(request_line(written()),
            "GET /rest/1.1/token?appKey=store_key&timestamp=1700000000000"
            "&signature=5f8a3481f018362c9a6ddf2b88142005 HTTP/1.1");
  EXPECT_EQ(header_of(written(), "Cache-Control"), "no-cache");
  EXPECT_EQ(written().find("Accept-Encoding"), std::string::npos);
  EXPECT_TRUE(connected_to("api.host:8080"));
  // Only the create and expire times are passed on; the reply's currentTime of 50 does not reach
  // the receiver.
  EXPECT_EQ(rec.calls, lines({"token tk 10 90"}));
}

TEST_F(StorageRequestsTest, StorageTrafficUsesTlsUnlessPlainIsAllowed) {
  env.settings().set_number("plexa", "allow_plain_http", 0);
  // The handler is given port 80, yet the connection must go to 8443: with plain traffic off, the
  // port given here is replaced along with the socket kind.
  django_post_up_transaction_handler h(&rec, tokens(), "up.host", 80);
  reply(200, R"({"code":0,"data":{"id":"F"}})");
  h.send("F");
  pump();
  EXPECT_TRUE(made_socket("tls"));
  EXPECT_TRUE(connected_to("up.host:8443"));
  EXPECT_EQ(rec.calls, lines({"commit F"}));
}

// ---- envelopes, on the file-id request

TEST_F(StorageRequestsTest, FileIdOutcomes) {
  struct Case {
    int status;
    const char* body;
    const char* line;
  } cases[] = {
      {200, R"({"code":0,"data":{"id":"F1","chunkNumber":"3","size":"9"}})",
       "id /a.txt F1"},
      {200, R"({"code":518,"msg":"x"})", "id_failed 518"},
      {200, R"({"code":11})", "id_failed 11"},
      {200, "not json", "id_failed -1"},
      // Without a numeric code a reply says nothing: never a success.
      {200, "{}", "id_failed -1"},
      {200, R"({"code":"0","data":{"id":"F1"}})", "id_failed -1"},
      {200, R"({"code":0,"data":{}})", "id_failed -1"},
      {500, R"({"code":0,"data":{"id":"F1"}})", "id_failed 500"},
  };
  // One handler serves every row, so each row also shows that the outcome before it, good or bad,
  // left the handler idle and able to send again.
  django_get_metadata_handler h(&rec, tokens(), "up.host", 80);
  file_id_request req;
  req.server_path = u"/a.txt";
  req.size = 9;
  req.blocks = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    rec.calls.clear();
    reply(c.status, c.body);
    h.send(req);
    pump();
    EXPECT_EQ(rec.calls, lines({c.line}));
    EXPECT_FALSE(h.busy());
  }
}

TEST_F(StorageRequestsTest, FileIdQueryEscapesTheExtensionAndOmitsAnEmptyOne) {
  django_get_metadata_handler h(&rec, tokens(), "up.host", 80);
  file_id_request req;
  req.size = 4194305;
  req.blocks = 2;
  // An empty extension drops the whole parameter instead of sending "ext=". In the other row the
  // space becomes %20 and "&" becomes %26, so the extension cannot start a parameter of its own.
  struct Case {
    const char* ext;
    const char* line;
  } cases[] = {
      {"",
       "GET /rest/1.0/file/transaction?token=T0K&size=4194305&number=2 "
       "HTTP/1.1"},
      {"tar gz&x",
       "GET /rest/1.0/file/transaction?token=T0K&size=4194305"
       "&number=2&ext=tar%20gz%26x HTTP/1.1"},
  };
  for (const Case& c : cases) {
    forget_wire();
    req.ext = c.ext;
    reply(200, R"({"code":0,"data":{"id":"F"}})");
    h.send(req);
    pump();
    EXPECT_EQ(request_line(written()), c.line);
  }
}

TEST_F(StorageRequestsTest, FileIdAndCommitWithoutTokenSendNothing) {
  // Without a token each handler must report through its receiver and put nothing on the wire. The
  // codes differ: 15 for the file id and the commit, 74 for the instant upload.
  sync_side.storage_token.clear();
  django_get_metadata_handler id(&rec, tokens(), "up.host", 80);
  django_post_up_transaction_handler commit(&rec, tokens(), "up.host", 80);
  DjangoInstantUploadHandler instant(&rec, tokens(), "up.host", 80);
  id.send(file_id_request());
  commit.send("F9");
  instant.send({upload_in_sec()});
  pump();
  EXPECT_EQ(written(), "");
  EXPECT_EQ(rec.calls, lines({"id_failed 15", "commit_failed F9 15",
                              "instant_failed 74"}));
}

TEST_F(StorageRequestsTest, TimeOutsReportTheirValues) {
  django_get_metadata_handler id(&rec, tokens(), "up.host", 80);
  django_post_up_transaction_handler commit(&rec, tokens(), "up.host", 80);
  DjangoInstantUploadHandler instant(&rec, tokens(), "up.host", 80);
  // No reply is scripted and nothing is pumped until the end, so only the frame's timers can
  // finish these three requests.
  id.send(file_id_request());
  commit.send("F9");
  instant.send({upload_in_sec()});
  // One millisecond short of 20 s. The next step of 1 reaches the limit exactly, and 40000 more
  // makes 60 s for the commit.
  env.frame().advance(19999);
  EXPECT_TRUE(rec.calls.empty());
  env.frame().advance(1);  // file id and instant upload: 20 s
  EXPECT_EQ(rec.calls, lines({"id_failed 0", "instant_failed 73"}));
  env.frame().advance(40000);  // the commit: 60 s
  EXPECT_EQ(rec.calls,
            lines({"id_failed 0", "instant_failed 73", "commit_failed F9 0"}));
  pump();  // the abandoned operations complete into nothing
  EXPECT_EQ(rec.calls.size(), 3u);
}

// ---- the commit

TEST_F(StorageRequestsTest, CommitRequestAndMetadata) {
  django_post_up_transaction_handler h(&rec, tokens(), "up.host", 80);
  // createTime is 2^32 + 1, so keeping 32 bits leaves 1. The numeric type 2 must arrive as the
  // text "2", and the gcid "AB" keeps its case.
  reply(200, R"({"code":0,"data":{"chunkNumber":3,"createTime":4294967297,)"
             R"("id":"F9","md5":"m","size":9,"status":1,"type":2,)"
             R"("ext":{"zembra":{"gcid":"AB"}}}})");
  h.send("F9");
  pump();
  EXPECT_EQ(request_line(written()),
            "POST /rest/1.0/file/transaction?token=T0K&fileId=F9 HTTP/1.1");
  // All parameters travel in the query, so the POST has an empty body and must still state its
  // length.
  EXPECT_EQ(header_of(written(), "Content-Length"), "0");
  EXPECT_EQ(rec.calls, lines({"commit F9"}));
  EXPECT_EQ(rec.meta.createTime, 1) << "the low 32 bits";
  EXPECT_EQ(rec.meta.chunkNumber, 3);
  EXPECT_EQ(rec.meta.size, 9);
  EXPECT_EQ(rec.meta.gcid, "AB");
  EXPECT_EQ(rec.meta.type, "2");
}

// ---- instant upload

TEST_F(StorageRequestsTest, InstantUploadBodyAndMatching) {
  upload_in_sec a;
  a.gcid = kGcid;
  a.md5 = kMd5;
  a.ext = "";
  // The second candidate copies the first's MD5 and differs in gcid. Both reply objects carry that
  // MD5, so its staying unmarked shows that an equal MD5 alone is not a match.
  upload_in_sec b = a;
  b.gcid = std::string(20, '\x01');
  b.ext = "t&t";
  DjangoInstantUploadHandler h(&rec, tokens(), "up.host", 80);
  const std::string upper_gcid("ABABABABABABABABABABABABABABABABABABABAB");
  // Two objects match the first candidate: the last one's id wins.
  reply(200, std::string(R"({"code":0,"data":[)") + R"({"id":"X1","md5":")" +
                 kMd5Hex + R"(","ext":{"zembra":{"gcid":")" + upper_gcid +
                 R"("}}},)" + R"({"id":"X2","md5":")" + kMd5Hex +
                 R"(","ext":{"zembra":{"gcid":")" + kGcidHex + R"("}}}]})");
  h.send({a, b});
  pump();
  EXPECT_EQ(request_line(written()), "POST /rest/1.2/file/head HTTP/1.1");
  // "," is among the bytes that stay.
  EXPECT_EQ(body_of(written()),
            std::string("token=T0K&json=%5b%7b%22ext%22%3a%22%22,%22gcid%22"
                        "%3a%22") +
                kGcidHex + "%22,%22md5%22%3a%22" + kMd5Hex +
                "%22%7d,%7b%22ext%22%3a%22t%26t%22,%22gcid%22%3a%22"
                "0101010101010101010101010101010101010101%22,%22md5%22%3a"
                "%22" +
                kMd5Hex + "%22%7d%5d");
  // The list comes back whole and in the order sent, matched or not. The assertion stops the test
  // here if it did not, before the list is indexed.
  ASSERT_EQ(rec.calls, lines({"instant 2"}));
  EXPECT_EQ(rec.instant[0].stored, 1);
  EXPECT_EQ(rec.instant[0].storage_file_id, "X2");
  EXPECT_EQ(rec.instant[1].stored, 0);
}

TEST_F(StorageRequestsTest, InstantUploadRepliesThatNameNoMatch) {
  // A refusal or an unreadable body under status 200 still counts as success, with no candidate
  // marked, so the caller goes on as if the service held none of the files. Only the HTTP error
  // fails, with 73, the code a time-out gives too.
  struct Case {
    int status;
    const char* body;
    const char* line;
  } cases[] = {
      {200, R"({"code":4001,"data":[{"id":"X"}]})", "instant 1"},
      {200, "garbage", "instant 1"},
      {500, "{}", "instant_failed 73"},
  };
  upload_in_sec a;
  a.gcid = kGcid;
  a.md5 = kMd5;
  DjangoInstantUploadHandler h(&rec, tokens(), "up.host", 80);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    rec.calls.clear();
    // The failing row delivers no list; without this the loop below would look at the previous
    // row's.
    rec.instant.clear();
    reply(c.status, c.body);
    h.send({a});
    pump();
    EXPECT_EQ(rec.calls, lines({c.line}));
    for (const upload_in_sec& u : rec.instant)
      EXPECT_EQ(u.stored, 0);
  }
}

// ---- chunk uploads

class ChunkTest : public StorageRequestsTest {
 protected:
  // Block index 0 is the first of the file and goes out as sequence 1. Tests that need another
  // index or no digest change a copy.
  void SetUp() override {
    StorageRequestsTest::SetUp();
    file.storage_file_id = "F7";
    block.set_index(0);
    block.set_hash(kGcid);
    block.set_md5(kMd5);
    block.set_data("0123456789", 10);
  }
  upload_file_record file;
  block_item block;
};

TEST_F(ChunkTest, HeadQueryTexts) {
  // The sequence sent is the index plus one: 0 gives 1, 4 gives 5, 1 gives 2. An empty MD5 or hash
  // leaves its parameter out and the rest keep their order.
  struct Case {
    bool md5, hash;
    int32_t index;
    std::string line;
  } cases[] = {
      {true, true, 0,
       std::string("GET /rest/1.1/file/chunk/head?token=T0K&fileId=F7&md5=") +
           kMd5Hex + "&gcid=" + kGcidHex + "&sequence=1 HTTP/1.1"},
      {false, true, 4,
       std::string("GET /rest/1.1/file/chunk/head?token=T0K&fileId=F7&gcid=") +
           kGcidHex + "&sequence=5 HTTP/1.1"},
      {true, false, 1,
       std::string("GET /rest/1.1/file/chunk/head?token=T0K&fileId=F7&md5=") +
           kMd5Hex + "&sequence=2 HTTP/1.1"},
  };
  django_post_chunk_handler h(&rec, tokens(), "up.host", 80);
  for (const Case& c : cases) {
    forget_wire();
    block_item b = block;
    b.set_index(c.index);
    if (!c.md5)
      b.set_md5("");
    if (!c.hash)
      b.set_hash("");
    reply(200, R"({"code":0})");
    h.send_head(b, &file);
    pump();
    EXPECT_EQ(request_line(written()), c.line);
    // A chunk handler stays busy after its outcome until its owner stops it, so each row must stop
    // it before the next send_head.
    h.stop();
  }
}

TEST_F(ChunkTest, PresentBlockIsNotSentAndCountsWhole) {
  django_post_chunk_handler h(&rec, tokens(), "up.host", 80);
  reply(200, R"({"code":0,"data":{}})");
  h.send_head(block, &file);
  pump();
  EXPECT_EQ(written().find("POST"), std::string::npos);
  EXPECT_EQ(rec.calls, lines({"msg 0 0"}));
  // The block's full 10 bytes are counted although nothing was posted, so progress comes out the
  // same as if the block had been sent.
  EXPECT_EQ(h.bytes_sent(), 10u);
  EXPECT_EQ(rec.progress, 10u);
  EXPECT_TRUE(h.is_busy()) << "busy until the owner stops it";
  h.stop();
  EXPECT_FALSE(h.is_busy());
  EXPECT_TRUE(h.is_stopped());
}

TEST_F(ChunkTest, AbsentBlockIsUploadedByteForByte) {
  django_post_chunk_handler h(&rec, tokens(), "up.host", 80);
  // Each row scripts two replies, the head's and then the upload's. Whatever the head says other
  // than code 0 leads to the upload, and the upload's own code decides the message: 0 is stored,
  // 10912 is passed on as it is, and a reply without a code gives -1.
  struct Case {
    const char* head;
    const char* upload;
    const char* line;
  } cases[] = {
      {R"({"code":1})", R"({"code":0})", "msg 0 0"},
      // A head answer without a code must not skip the block.
      {"{}", R"({"code":10912})", "msg 1 10912"},
      {"not json", "{}", "msg 1 -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    forget_wire();
    rec.calls.clear();
    reply(200, c.head);
    reply(200, c.upload);
    h.send_head(block, &file);
    pump();
    EXPECT_EQ(rec.calls, lines({c.line}));
    const std::string& w = written();
    const size_t post = w.find("POST /rest/1.0/file/chunk HTTP/1.1\r\n");
    ASSERT_NE(post, std::string::npos);
    // The text begins with the head request. Cutting it here makes header_of and body_of read the
    // upload's headers and body, not the head's.
    const std::string upload = w.substr(post);
    const std::string b = boundary_of(upload);
    // Eight dashes and 32 further characters; those 32 also serve as the file name in the last
    // part.
    ASSERT_EQ(b.size(), 40u);
    EXPECT_EQ(b.substr(0, 8), "--------");
    EXPECT_EQ(header_of(upload, "Content-Type"),
              "multipart/form-data; boundary=" + b);
    const std::string digits = b.substr(8);
    EXPECT_EQ(body_of(upload),
              "--" + b +
                  "\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n"
                  "T0K\r\n--" +
                  b +
                  "\r\nContent-Disposition: form-data; name=\"fileId\"\r\n\r\n"
                  "F7\r\n--" +
                  b +
                  "\r\nContent-Disposition: form-data; name=\"sequence\"\r\n"
                  "\r\n1\r\n--" +
                  b +
                  "\r\nContent-Disposition: form-data; name=\"file\"; "
                  "filename=\"" +
                  digits +
                  "\"\r\nContent-Type: application/octet-stream\r\n"
                  "Content-Transfer-Encoding: binary\r\n\r\n0123456789\r\n--" +
                  b + "--\r\n");
    // The length must cover the part headers and the closing boundary as well as the 10 bytes of
    // data.
    EXPECT_EQ(header_of(upload, "Content-Length"),
              std::to_string(body_of(upload).size()));
    h.stop();
  }
}

TEST_F(ChunkTest, HeadRefusedByTheTransportIsAFailureNotAnUpload) {
  django_post_chunk_handler h(&rec, tokens(), "up.host", 80);
  // An HTTP error on the head is a transfer failure, message 2 with 303, and ends the block. That
  // differs from an unreadable body under status 200, after which the block is uploaded.
  reply(404, "nope");
  h.send_head(block, &file);
  pump();
  EXPECT_EQ(rec.calls, lines({"msg 2 303"}));
  EXPECT_EQ(written().find("POST"), std::string::npos);
}

TEST_F(ChunkTest, UnansweredHeadUploadsAndAStalledUploadFails) {
  django_post_chunk_handler h(&rec, tokens(), "up.host", 80);
  h.send_head(block, &file);
  // The head's time-out is not reported to the owner: the handler moves on to the upload by
  // itself, and rec.calls stays empty until the upload stalls.
  env.frame().advance(20000);  // no head answer: the block goes up
  EXPECT_EQ(h.phase(), django_post_chunk_handler::phase_upload);
  forget_wire();
  pump_until_read();  // the upload is written; its reply never comes
  EXPECT_NE(written().find("POST /rest/1.0/file/chunk"), std::string::npos);
  EXPECT_TRUE(rec.calls.empty());
  // More than the block's 10 bytes, because what surrounds the data in the request is counted too.
  // A block the service already holds counts as exactly 10.
  EXPECT_GT(rec.progress, 10u) << "written bytes are reported";
  // The checks at 20 s and 40 s find recent I/O; the one at 60 s does not.
  env.frame().advance(40000);
  EXPECT_TRUE(rec.calls.empty());
  env.frame().advance(20000);
  EXPECT_EQ(rec.calls, lines({"msg 2 304"}));
}

// ---- batches of small files

TEST_F(StorageRequestsTest, BatchBodySkipsEmptyFilesAndKeepsTheirNumbers) {
  upload_file_record f[3];
  std::vector<block_item> blocks(3);
  const char* names[3] = {"a.txt", "b.txt", "c d\".txt"};
  const char* data[3] = {"AAA", "", "CC"};
  for (int i = 0; i < 3; ++i) {
    f[i].gcid = std::string(20, static_cast<char>(i + 1));
    // All three files share one MD5, so only the gcid, 20 bytes of 1, 2 or 3, can tell which
    // record a reply object belongs to.
    f[i].md5 = kMd5;
    blocks[i].set_file_name(names[i]);
    blocks[i].set_data(data[i], std::strlen(data[i]));
  }
  django_multipart_upload_handler h(&rec, tokens(), "up.host", 80);
  // The reply names the third file in upper-case hex.
  reply(200, std::string(R"({"code":0,"data":[{"id":"I3","md5":")") + kMd5Hex +
                 R"(","ext":{"zembra":{"gcid":")"
                 R"(0303030303030303030303030303030303030303"}}},)"
                 R"({"id":"I1","md5":")" +
                 kMd5Hex +
                 R"(","ext":{"zembra":{"gcid":)"
                 R"("0101010101010101010101010101010101010101"}}}]})");
  // Records and blocks pair up by position. The handler writes each storage_file_id straight into
  // the caller's records when the reply comes, so they must outlive the request.
  h.send({&f[0], &f[1], &f[2]}, blocks);
  pump();
  const std::string& w = written();
  EXPECT_EQ(request_line(w), "POST /rest/2.2/file?token=T0K HTTP/1.1");
  const std::string b = boundary_of(w);
  ASSERT_EQ(b.size(), 40u);
  // The part names keep the files' positions: the empty second file leaves a gap, and file2
  // follows file0. A quote in a name becomes %22 so that it cannot close the quoted filename.
  EXPECT_EQ(body_of(w),
            "--" + b +
                "\r\nContent-Disposition: form-data; name=\"file0\";"
                "filename=\"a.txt\"\r\nContent-Transfer-Encoding: binary\r\n"
                "\r\nAAA\r\n--" +
                b +
                "\r\nContent-Disposition: form-data; name=\"file2\";"
                "filename=\"c%20d%22.txt\"\r\nContent-Transfer-Encoding: "
                "binary\r\n\r\nCC\r\n--" +
                b + "--\r\n");
  EXPECT_EQ(rec.calls, lines({"msg 4 0"}));
  // The reply lists the third file first, so the ids must be matched by digest and not by order.
  // The file that was not sent gets no id.
  EXPECT_EQ(f[0].storage_file_id, "I1");
  EXPECT_EQ(f[1].storage_file_id, "");
  EXPECT_EQ(f[2].storage_file_id, "I3");
  // Batch progress counts the whole request as written, headers included.
  EXPECT_EQ(rec.progress, w.size());
}

TEST_F(StorageRequestsTest, BatchFailures) {
  upload_file_record f;
  block_item blk;
  blk.set_file_name("a");
  blk.set_data("x", 1);
  django_multipart_upload_handler h(&rec, tokens(), "up.host", 80);
  // The service's code is passed on, and a reply that is no object gives -1. An HTTP error gives
  // 304, the same value as the stall below, so the owner does not see the status.
  struct Case {
    int status;
    const char* body;
    const char* line;
  } cases[] = {
      {200, R"({"code":7})", "msg 5 7"},
      {200, "[]", "msg 5 -1"},
      {502, "{}", "msg 5 304"},
  };
  for (const Case& c : cases) {
    rec.calls.clear();
    reply(c.status, c.body);
    h.send({&f}, {blk});
    pump();
    EXPECT_EQ(rec.calls, lines({c.line}));
    h.stop();
  }
  rec.calls.clear();
  forget_wire();
  // The last part never gets an answer. Quiet time is tolerated at 40 s and reported at 60 s, as
  // for a chunk.
  h.send({&f}, {blk});
  pump_until_read();  // written; no answer comes
  env.frame().advance(40000);
  EXPECT_TRUE(rec.calls.empty());
  env.frame().advance(20000);
  EXPECT_EQ(rec.calls, lines({"msg 5 304"}));
}

// ---- the token manager

class TokenManagerTest : public StorageRequestsTest {
 protected:
  void SetUp() override {
    StorageRequestsTest::SetUp();
    m.set_target("api.host", 80);
    // Records the delays and starts no timer, so a retry happens only when a test calls
    // request_token() itself.
    m.set_retry_scheduler([this](uint32_t ms) { retries.push_back(ms); });
  }
  // The wall time now, in ms since 1970.
  int64_t now_ms() { return env.clock().wall_time_us() / 1000; }
  void answer_with_life(int64_t life_ms) {
    // Only the distance between the two times should matter, not how they relate to the test's
    // clock: a life of 86400000 is sent as 5000 to 86405000.
    reply(200, R"({"code":0,"data":{"token":"tk","createTime":5000,)"
               R"("expireTime":)" +
                   std::to_string(5000 + life_ms) + "}}");
    m.request_token();
    pump();
  }
  django_token_manager m;
  std::vector<uint32_t> retries;
};

TEST_F(TokenManagerTest, ValidityIsTheLifetimeLessTwoHours) {
  std::string t = "stale";
  // A failed get_token also empties the caller's string, so a stale token cannot be used by
  // mistake.
  EXPECT_FALSE(m.get_token(t));
  EXPECT_EQ(t, "");
  // One millisecond less than two hours, so nothing is left once the two-hour margin is taken off.
  answer_with_life(7199999);
  EXPECT_FALSE(m.get_token(t)) << "expired as it arrives";
  answer_with_life(86400000);
  ASSERT_TRUE(m.get_token(t));
  EXPECT_EQ(t, "tk");
  // 24 hours less the two-hour margin leaves 22 hours, counted from the token's arrival. The end
  // is inclusive: valid at exactly 22 hours, gone one millisecond later.
  env.clock().advance(22 * 3600 * 1000);
  EXPECT_TRUE(m.get_token(t)) << "the last valid millisecond";
  env.clock().advance(1);
  EXPECT_FALSE(m.get_token(t));
  // Times that overflow give no token rather than one for ever.
  reply(200, R"({"code":0,"data":{"token":"tk","createTime":)"
             R"(-9223372036854775807,"expireTime":9223372036854775807}})");
  m.request_token();
  pump();
  EXPECT_FALSE(m.get_token(t));
}

TEST_F(TokenManagerTest, OneRequestAtATime) {
  m.request_token();
  // Falls while the first request is in flight and must be swallowed: the count below finds a
  // single token request on the wire.
  m.request_token();
  EXPECT_TRUE(m.in_flight());
  reply(200, R"({"code":0,"data":{"token":"a","createTime":0,)"
             R"("expireTime":86400000}})");
  pump();
  size_t sent = 0;
  for (size_t at = 0;
       (at = written().find("GET /rest/1.1/token", at)) != std::string::npos;
       ++at)
    ++sent;
  EXPECT_EQ(sent, 1u);
  EXPECT_FALSE(m.in_flight());
}

TEST_F(TokenManagerTest, FailuresBackOffUpToALimitAndSuccessStartsOver) {
  // Eleven refusals and one HTTP error make twelve delays. They double from 1000; the ninth is
  // 256000, the tenth would be 512000 and is held at 300000. Both kinds of failure advance the
  // same back-off.
  for (int i = 0; i < 11; ++i) {
    reply(200, R"({"code":4001})");
    m.request_token();
    pump();
  }
  reply(500, "");
  m.request_token();
  pump();
  EXPECT_EQ(retries,
            (std::vector<uint32_t>{1000, 2000, 4000, 8000, 16000, 32000, 64000,
                                   128000, 256000, 300000, 300000, 300000}));
  answer_with_life(86400000);
  // A readable reply with no code is a failure as well. Its delay is 1000 again because the
  // success just before reset the back-off.
  reply(200, "{}");
  m.request_token();
  pump();
  EXPECT_EQ(retries.back(), 1000u);
  std::string t;
  EXPECT_TRUE(m.get_token(t)) << "a failure keeps the token it had";
}

// ---- the task managers

TEST_F(StorageRequestsTest, TaskManagersRunOnlyWhileStartedAndPostResults) {
  env.settings().set_text("django", "django_up_host", "up.host");
  env.settings().set_number("django", "django_port", 8081);
  commit_django_task_mgr commit;
  get_djangoid_task_mgr ids;
  commit.set_links(&rec, tokens());
  ids.set_links(&rec, tokens());
  // Dropped, not kept for later: the results at the end hold a single "done_commit F1", from the
  // message sent after start().
  commit.handle_message(std::make_unique<std::string>("F1"));
  pump();
  EXPECT_EQ(written(), "") << "work before start is dropped";
  commit.start();
  ids.start();
  EXPECT_EQ(commit.host(), "up.host");
  EXPECT_EQ(commit.port(), 8081);
  reply(200, R"({"code":0,"data":{"id":"F1"}})");
  commit.handle_message(std::make_unique<std::string>("F1"));
  pump();
  reply(200, R"({"code":3})");
  auto req = std::make_unique<file_id_request>();
  req->server_path = u"/p";
  ids.handle_message(std::move(req));
  pump();
  // Stopping while a commit is under way drops it without a report.
  commit.handle_message(std::make_unique<std::string>("F2"));
  // Stops before the completions are pumped, so F2 is still under way and must leave no line among
  // the results.
  commit.stop();
  pump();
  // Results reach the receiver through tasks on the sync thread, so they have to be run before
  // sync_lines() is read.
  flush_sync();
  EXPECT_EQ(rec.sync_lines(), lines({"done_commit F1", "done_id_failed 3"}));
  EXPECT_TRUE(connected_to("up.host:8081"));
  forget_wire();
  commit.handle_message(std::make_unique<std::string>("F3"));
  pump();
  EXPECT_EQ(written(), "") << "work after stop is dropped";
}

TEST_F(StorageRequestsTest, InstantUploadManagerMakesItsHandlerOnFirstWork) {
  io_up_sec_task_mgr m;
  m.set_links(&rec, tokens());
  m.start();
  EXPECT_FALSE(m.has_handler());
  // An empty message is ignored even while started and must not create the handler.
  m.handle_message(nullptr);
  EXPECT_FALSE(m.has_handler());
  reply(200, R"({"code":0,"data":[]})");
  m.handle_message(std::make_unique<std::vector<upload_in_sec>>(1));
  pump();
  EXPECT_TRUE(m.has_handler());
  flush_sync();
  EXPECT_EQ(rec.sync_lines(), lines({"done_instant 1"}));
}

// ---- block lists

std::string u16be(uint16_t v) {
  // Swaps to network order before the bytes are copied out, so the text is big-endian on any host.
  v = htons(v);
  return std::string(reinterpret_cast<const char*>(&v), 2);
}
std::string u32be(uint32_t v) {
  v = htonl(v);
  return std::string(reinterpret_cast<const char*>(&v), 4);
}
// One list entry: a 32-bit 9, the content's length, then the content. With the default length it
// takes 28 bytes.
std::string entry(char fill, uint32_t length = 20) {
  return u32be(9) + u32be(length) + std::string(length, fill);
}

TEST(BlockListDecode, Table) {
  // A non-zero result ends the reply, so "refused" needs no count. "entry of 19" adds an "x" to
  // fill the usual 28 bytes, which leaves the length field as the only thing wrong. Bytes after
  // the last entry make the reply invalid.
  struct Case {
    const char* what;
    std::string body;
    bool ok;
    uint16_t result;
    size_t count;
  } cases[] = {
      {"refused", u16be(7), true, 7, 0},
      {"empty list", u16be(0) + u32be(0), true, 0, 0},
      {"two", u16be(0) + u32be(2) + entry('a') + entry('b'), true, 0, 2},
      {"count beyond the bytes", u16be(0) + u32be(3) + entry('a'), false, 0, 0},
      {"huge count", u16be(0) + u32be(0xffffffff) + entry('a'), false, 0, 0},
      {"entry of 19", u16be(0) + u32be(1) + entry('a', 19) + "x", false, 0, 0},
      {"cut entry", u16be(0) + u32be(1) + entry('a').substr(0, 20), false, 0,
       0},
      {"bytes left over", u16be(0) + u32be(1) + entry('a') + "z", false, 0, 0},
      {"no count", u16be(0), false, 0, 0},
      {"nothing", "", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cmd_block_list_searcher_resp resp;
    // A value no row expects, so a decoder that left the result untouched would be noticed.
    resp.result = 99;
    EXPECT_EQ(
        resp.decode_parameters(reinterpret_cast<const uint8_t*>(c.body.data()),
                               c.body.size()),
        c.ok);
    if (c.ok) {
      EXPECT_EQ(resp.result, c.result);
    }
    // A failed decode must leave no hashes: "count beyond the bytes" holds one whole entry, and
    // even that one is not kept.
    EXPECT_EQ(resp.hashes.size(), c.count);
  }
}

TEST_F(StorageRequestsTest, BlockListQueryAndOutcomes) {
  blocklist_pool_manager pool;
  pool.set_events(&rec);
  cmd_block_list_searcher* s = pool.acquire("up.host", 80, "G1");
  ASSERT_NE(s, nullptr);
  const std::string ok = u16be(0) + u32be(1) + entry('h');
  reply(200, ok);
  // The query starts after the first "?"; the path before it is dropped and later question marks
  // stay, so "/x?a=1?b=2" asks for "a=1?b=2".
  EXPECT_TRUE(s->send_query("/x?a=1?b=2"));
  EXPECT_FALSE(s->send_query("/y?c=3")) << "one query at a time";
  pump();
  EXPECT_EQ(request_line(written()), "GET /blocklist?a=1?b=2 HTTP/1.1");
  EXPECT_EQ(rec.calls, lines({"blocks G1 0 0 1"}));
  EXPECT_EQ(rec.hashes, std::vector<std::string>{std::string(20, 'h')});
  EXPECT_FALSE(s->pool_busy) << "gave itself back";
  EXPECT_EQ(pool.working_for("G1"), nullptr);

  // A refusal reports 8 with the service's result, here 31. A reply that does not decode reports 6
  // with -1, and an HTTP error 6 with its status. An empty list is a success.
  struct Case {
    int status;
    std::string body;
    const char* line;
  } cases[] = {
      {200, u16be(0) + u32be(0), "blocks G2 0 0 0"},
      {200, u16be(31), "blocks G2 8 31 0"},
      {200, u16be(0) + u32be(2) + entry('h'), "blocks G2 6 -1 0"},
      {404, "", "blocks G2 6 404 0"},
  };
  for (const Case& c : cases) {
    rec.calls.clear();
    // The searcher gave itself back at the end of the previous query, so it must be acquired anew
    // for each row, and the pool hands out the same object.
    ASSERT_EQ(pool.acquire("up.host", 80, "G2"), s) << "reused";
    reply(c.status, c.body);
    s->send_query("gcid=G2");
    pump();
    EXPECT_EQ(rec.calls, lines({c.line}));
  }
}

TEST_F(StorageRequestsTest, BlockListGivesUpAfterThreeTimeOuts) {
  blocklist_pool_manager pool;
  pool.set_events(&rec);
  cmd_block_list_searcher* s = pool.acquire("up.host", 80, "G");
  s->send_query("?q");
  // After 10 s two time-outs have passed without a report; the third, at 15 s, ends the query with
  // 6 and 5. Completions pumped afterwards must not report again, and the attempt count is back to
  // 0 for the next user.
  env.frame().advance(10000);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(s->attempts, 2u);
  env.frame().advance(5000);
  EXPECT_EQ(rec.calls, lines({"blocks G 6 5 0"}));
  pump();
  EXPECT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(s->attempts, 0u);
  EXPECT_FALSE(s->pool_busy);
}

TEST_F(StorageRequestsTest, BlockListPoolLimitsAndSweeps) {
  blocklist_pool_manager pool;
  std::vector<cmd_block_list_searcher*> got;
  // Fills one endpoint to its limit of five, so the sixth request gets null. The limit is per host
  // and port: port 2 still has room.
  for (int i = 0; i < 5; ++i)
    got.push_back(pool.acquire("h", 1, "g" + std::to_string(i)));
  EXPECT_EQ(pool.acquire("h", 1, "g5"), nullptr);
  EXPECT_NE(pool.acquire("h", 2, "g5"), nullptr) << "another port";
  EXPECT_EQ(pool.endpoints(), 2u);
  pool.release_gcid("never");
  EXPECT_EQ(pool.count("h", 1), 5u);
  // Frees the searcher working for g2, and the next acquire reuses that object, so the count stays
  // at five.
  pool.release_gcid("g2");
  EXPECT_EQ(pool.acquire("h", 1, "g6"), got[2]);
  EXPECT_EQ(pool.count("h", 1), 5u);

  pool.start_sweep();
  cmd_block_list_searcher* other = pool.working_for("g5");
  ASSERT_NE(other, nullptr);
  for (cmd_block_list_searcher* s : got)
    pool.release(s);
  pool.release(other);
  // Idle for exactly 120 s at the first sweep: kept.
  for (cmd_block_list_searcher* s : got)
    s->start_time = env.clock().tick_count();
  // At the sweep this one has been idle for 120001 ms and goes, while the four at exactly 120000
  // ms stay. The times are set after the release calls so that those cannot overwrite them.
  got[0]->start_time -= 1;  // one millisecond older: swept
  other->start_time = env.clock().tick_count() - 1;
  env.frame().advance(120000);
  EXPECT_EQ(pool.count("h", 1), 4u);
  EXPECT_EQ(pool.count("h", 2), 0u) << "its endpoint went with its last";
  EXPECT_EQ(pool.endpoints(), 1u);
  // Takes one of the four left. The other three have been idle for 240 s at the second sweep and
  // go; being busy keeps this one.
  cmd_block_list_searcher* busy = pool.acquire("h", 1, "keep");
  env.frame().advance(120000);
  EXPECT_EQ(pool.count("h", 1), 1u) << "only the busy one stays";
  EXPECT_EQ(pool.working_for("keep"), busy);
  // Unlike the sweep, clear() removes busy searchers too, so pointers from acquire() must not be
  // used after it.
  pool.clear();
  EXPECT_EQ(pool.endpoints(), 0u);
}

}  // namespace
}  // namespace engine
