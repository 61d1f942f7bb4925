// The HTTP request handler against scripted sockets: the exact bytes a
// server sends, split across reads where the case needs it.
#include "common/asyn_io_frame/http_data_handler.h"

#include <gtest/gtest.h>

#include "common/asyn_io_frame/http_response_parse.h"
#include "common/asyn_io_frame/proxy_test_util.h"
#include "common/asyn_io_frame/scripted_frame_test_util.h"

namespace frame_client {

namespace {

using outcome = scripted::http_outcome;
using recording_handler = scripted::recording_http<http_data_handler>;

// Fixture for the tests of the handler. After run returns, wire_ holds the record of that exchange
// (the bytes written and the log of device calls), so a test can check what went out as well as
// the outcome.
class HttpHandler : public scripted::handler_test<true> {
 protected:
  // Runs one request through a fresh scripted frame.
  outcome run(const std::vector<std::string>& inbound,
              const std::string& request = "GET / HTTP/1.1\r\n\r\n",
              const std::function<void(recording_handler&)>& setup = {}) {
    return scripted::run_exchange<recording_handler>(inbound, &wire_,
                                                     [&](recording_handler& h) {
                                                       // An empty std::function throws when called, hence
                                                       // the test. The setup comes before send_request so
                                                       // that options such as the length limit or http mode
                                                       // are in place when the request starts.
                                                       if (setup)
                                                         setup(h);
                                                       h.set_target("h", 80);
                                                       h.send_request(request);
                                                     });
  }
};

// Ends after the status line, not after the header: a case appends its own fields and the blank
// line that closes the header.
const std::string kOkLine = "HTTP/1.1 200 OK\r\n";

// Each inbound string stands for one delivery from the server, so the way a row is split decides
// which path runs: a body that came whole with the header goes out from response_, a partial one
// goes on into a buffer of its own length.
TEST_F(HttpHandler, ResponseFraming) {
  struct row {
    const char* name;
    std::vector<std::string> inbound;
    // 0 stands for a delivered response; otherwise it is the code given to handle_network_error.
    int32_t code;
    int32_t detail;
    std::string body;
  };
  // 17 + 3 + 8200 = 8220 bytes without a blank line. Once received_ reaches the buffer size,
  // parse_buffered has no room left to read into and fails with 104 instead of reading on.
  const std::string big_header = kOkLine + "X: " + std::string(8200, 'a');
  // Some rows are picked so that a careless parser would pass them. 4294967297 is 2^32 + 1 and
  // would wrap to 1, just the one body byte sent. The length placed in the body must not count,
  // since the field search gets a view that stops at the header's end. The two-part status line
  // reports detail 0, not 200, because the line itself is rejected before its code is judged.
  const row rows[] = {
      {"length across reads",
       {kOkLine + "Content-Length: 10\r\n\r\n01234", "567", "89"},
       0,
       0,
       "0123456789"},
      {"header across reads",
       {"HTTP/1.1 20", "0 OK\r\nContent-Length: 2\r\n", "\r\nhi"},
       0,
       0,
       "hi"},
      {"lower-case length",
       {kOkLine + "content-length: 3\r\n\r\nabc"},
       0,
       0,
       "abc"},
      {"204 with length 0",
       {"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"},
       0,
       0,
       ""},
      {"chunked split inside a chunk",
       {kOkLine + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel",
        "lo\r\n6\r\n world\r\n0\r\n", "\r\n"},
       0,
       0,
       "hello world"},
      {"chunked, header alone first",
       {kOkLine + "Transfer-Encoding: chunked\r\n\r\n", "2\r\nok\r\n0\r\n\r\n"},
       0,
       0,
       "ok"},
      {"chunked, bad size",
       {kOkLine + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"},
       103,
       0,
       ""},
      {"header without end within 8192 bytes", {big_header}, 104, 0, ""},
      {"body longer than announced",
       {kOkLine + "Content-Length: 10\r\n\r\n012345678901"},
       104,
       0,
       ""},
      {"body shorter than announced, then closed",
       {kOkLine + "Content-Length: 10\r\n\r\n01234"},
       103,
       0,
       ""},
      {"no length", {kOkLine + "X: 1\r\n\r\nabc"}, 104, 0, ""},
      {"length only in the body",
       {kOkLine + "X: 1\r\n\r\nContent-Length: 5\r\n"},
       104,
       0,
       ""},
      {"length overflowing 32 bits",
       {kOkLine + "Content-Length: 4294967297\r\n\r\nx"},
       104,
       0,
       ""},
      {"length with trailing garbage",
       {kOkLine + "Content-Length: 1x\r\n\r\nx"},
       104,
       0,
       ""},
      {"404",
       {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
       201,
       404,
       ""},
      {"status line of two parts",
       {"HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n"},
       201,
       0,
       ""},
      {"closed before any byte", {}, 103, 0, ""},
  };
  for (const row& r : rows) {
    outcome o = run(r.inbound);
    // A failed request must also make exactly one call, so a response followed by an error, or an
    // error reported twice, shows up here.
    EXPECT_EQ(o.calls, 1) << r.name;
    EXPECT_EQ(o.code, r.code) << r.name;
    EXPECT_EQ(o.detail, r.detail) << r.name;
    EXPECT_EQ(o.body, r.body) << r.name;
  }
}

// A long poll answers "7" (nothing yet) and goes on: the handler reads a
// further reply on the same connection, wherever the reads split it.
class long_poll_handler : public http_data_handler {
 public:
  // The body is copied into bodies before continue_receive, which overwrites the text that data
  // may point into. When the next reply is already buffered whole, continue_receive parses it at
  // once and this method is entered again before the outer call returns.
  void handle_response(const uint8_t* data, uint32_t length) override {
    bodies.emplace_back(reinterpret_cast<const char*>(data), length);
    if (bodies.back() == "7")
      continue_receive();
  }
  // Errors go into the same list as the bodies, so a row checks their order relative to the
  // replies too.
  void handle_network_error(int32_t code, int32_t) override {
    bodies.push_back("error " + std::to_string(code));
  }
  std::vector<std::string> bodies;
};

// In "both in one read" the bytes after the 7 are cut off into surplus_ and parsed by
// continue_receive without a read. In "first body split" the header comes alone, so the body read
// asks for 1 byte; the second reply stays on the socket and surplus_ is empty.
TEST_F(HttpHandler, FurtherRepliesOnOneConnection) {
  const std::string seven = kOkLine + "Content-Length: 1\r\n\r\n7";
  const std::string ok = kOkLine + "Content-Length: 2\r\n\r\nok";
  struct row {
    const char* name;
    std::vector<std::string> inbound;
    std::vector<std::string> bodies;
  } rows[] = {
      {"both in one read", {seven + ok}, {"7", "ok"}},
      {"one read each", {seven, ok}, {"7", "ok"}},
      {"twice nothing yet", {seven + seven, ok}, {"7", "7", "ok"}},
      {"second header split",
       {seven + "HTTP/1.1 2", "00 OK\r\nContent-Length: 2\r\n\r\nok"},
       {"7", "ok"}},
      {"second body split",
       {seven + kOkLine + "Content-Length: 4\r\n\r\nab", "cd"},
       {"7", "abcd"}},
      {"first body split",
       {kOkLine + "Content-Length: 1\r\n\r\n", "7" + ok},
       {"7", "ok"}},
      {"closed after the first", {seven}, {"7", "error 103"}},
  };
  for (const row& r : rows) {
    scripted::frame f;
    f.w().inbound.assign(r.inbound.begin(), r.inbound.end());
    long_poll_handler h;
    // Without this the rows that carry the next reply's bytes in the same read as a finished body
    // would end with 104, as a body longer than announced does.
    h.set_further_replies(true);
    h.set_target("h", 80);
    h.send_request("GET / HTTP/1.1\r\n\r\n");
    f.pump();
    EXPECT_EQ(h.bodies, r.bodies) << r.name;
    // Checked before reset, so it is the handler's own handling of the last reply or error that
    // left it idle.
    EXPECT_EQ(h.status(), http_data_handler::status_idle) << r.name;
    h.reset();
  }
}

// A body longer than the first read is read in place: each read lands in
// the body's buffer where the one before ended, never at its start to be
// copied out again (a large body would be copied read by read).
TEST_F(HttpHandler, BodyReadInPlaceAcrossReads) {
  const std::vector<std::string> inbound = {
      kOkLine + "Content-Length: 10\r\n\r\n01234", "567", "89"};
  outcome o = run(inbound);
  EXPECT_EQ(o.body, "0123456789");
  std::vector<std::string> reads;
  // A read is logged as length@offset after the word read; the 6 skips " read " and keeps just
  // that part.
  for (const std::string& line : wire_.log)
    if (line.find(" read ") != std::string::npos)
      reads.push_back(line.substr(line.find(" read ") + 6));
  // The header's read and two for the body. It is an ASSERT because the next lines index into the
  // list.
  ASSERT_EQ(reads.size(), 3u);
  // 5 of the 10 bytes came with the header, so the first body read asks for the missing 5 at
  // offset 5. It brings 3, which leaves 2 at offset 8.
  EXPECT_EQ(reads[1], "5@5");
  EXPECT_EQ(reads[2], "2@8");
}

// A handler that ends its request before it reads the body (as the
// storage handlers do) still reads the whole body.
class ending_handler : public recording_handler {
 public:
  // The order is the point: reset releases the request's operations first, and data is read after
  // that. It works for a body read in place because on_operation_complete takes the operation out
  // of _recive_operation_ptr before the call and releases it afterwards.
  void handle_response(const uint8_t* data, uint32_t length) override {
    reset();
    recording_handler::handle_response(data, length);
  }
};

// The body is split over reads so that it ends up in an operation's buffer, the case where reset
// could release it too early.
TEST_F(HttpHandler, BodyOutlivesTheRequestsEnd) {
  const std::vector<std::string> inbound = {
      kOkLine + "Content-Length: 10\r\n\r\n01234", "567", "89"};
  const outcome o = scripted::run_exchange<ending_handler>(
      inbound, &wire_, [](ending_handler& h) {
        h.set_target("h", 80);
        h.send_request("GET / HTTP/1.1\r\n\r\n");
      });
  EXPECT_EQ(o.calls, 1);
  EXPECT_EQ(o.body, "0123456789");
}

// A handler that takes its body in pieces; it may end the request in the
// piece numbered `end_in` (from 1), or hold the reads after the piece
// numbered `hold_in`.
class piece_handler : public http_data_handler {
 public:
  void handle_body_piece(const uint8_t* data, uint32_t length) override {
    pieces.emplace_back(reinterpret_cast<const char*>(data), length);
    // The piece just stored is counted, so the size is at least 1 here and the default 0 of end_in
    // and hold_in matches no piece.
    if (static_cast<int>(pieces.size()) == end_in)
      reset();
    if (static_cast<int>(pieces.size()) == hold_in)
      hold_pieces();
  }
  using http_data_handler::pieces_held;
  using http_data_handler::resume_pieces;
  void handle_response(const uint8_t* data, uint32_t length) override {
    ++result.calls;
    // Turns a non-null pointer into a visible mark. A body handed over in pieces ends with a null
    // pointer and the total length, so the mark must stay empty.
    result.body = data ? "data" : "";
    total = length;
  }
  void handle_network_error(int32_t code, int32_t detail) override {
    ++result.calls;
    result.code = code;
    result.detail = detail;
  }
  std::vector<std::string> pieces;
  int end_in = 0;
  int hold_in = 0;
  uint32_t total = 0;
  outcome result;
};

// The piece size bounds the reads after the header, not what came with it: with size 4 the first
// row's first piece is 5 bytes. The 5 left are read as 4 and 1, the 4 gathered from "567" and
// "89". In the second row nothing came with the header, and an empty piece is not handed over. The
// chunked body comes as one piece of 5 despite the size of 2.
TEST_F(HttpHandler, BodyInPieces) {
  const std::string chunked = kOkLine + "Transfer-Encoding: chunked\r\n\r\n";
  struct row {
    std::vector<std::string> inbound;
    uint32_t piece;
    int end_in;
    std::vector<std::string> pieces;
    int calls;  // handle_response once the body is whole, unless ended
    uint32_t total;
  } rows[] = {
      // What came with the header first, then reads tracked to the piece
      // size, the last piece shorter.
      {{kOkLine + "Content-Length: 10\r\n\r\n01234", "567", "89"},
       4,
       0,
       {"01234", "5678", "9"},
       1,
       10},
      {{kOkLine + "Content-Length: 6\r\n\r\n", "abcdef"},
       3,
       0,
       {"abc", "def"},
       1,
       6},
      {{kOkLine + "Content-Length: 0\r\n\r\n"}, 4, 0, {}, 1, 0},
      {{chunked + "5\r\nhello\r\n0\r\n\r\n"}, 2, 0, {"hello"}, 1, 5},
      // Ended by the handler: nothing more is read nor reported.
      {{kOkLine + "Content-Length: 10\r\n\r\n01", "23456789"},
       4,
       2,
       {"01", "2345"},
       0,
       0},
  };
  for (const row& r : rows) {
    scripted::frame f;
    f.w().inbound.assign(r.inbound.begin(), r.inbound.end());
    piece_handler h;
    h.end_in = r.end_in;
    h.set_body_pieces(r.piece);
    h.set_target("h", 80);
    h.send_request("GET / HTTP/1.1\r\n\r\n");
    f.pump();
    // Holds for the row ended in its second piece as well: reset clears in_pieces_, give_piece
    // returns false, and the operation is released with no further read.
    EXPECT_EQ(h.status(), piece_handler::status_idle);
    EXPECT_EQ(h.pieces, r.pieces) << r.inbound[0];
    EXPECT_EQ(h.result.calls, r.calls) << r.inbound[0];
    EXPECT_EQ(h.result.code, 0);
    EXPECT_EQ(h.result.body, "");  // the body is never handed over whole
    // Stays 0 in the ended row, since handle_response did not run there.
    EXPECT_EQ(h.total, r.total);
    h.reset();
  }
}

// A held body is not read on until the handler resumes: the bytes the
// server has sent stay unread, then come in order, and the response follows
// the last piece whichever piece was held.
TEST_F(HttpHandler, HeldPiecesWaitForTheHandler) {
  // The last two rows hold when pieces_left_ is already 0. The response must still wait, so
  // in_pieces_ stays set until resume_pieces reaches next_piece, which then finds nothing left and
  // calls handle_response.
  struct row {
    const char* name;
    std::vector<std::string> inbound;
    int hold_in;
    std::vector<std::string> before;  // the pieces while held
  } rows[] = {
      {"the piece that came with the header",
       {kOkLine + "Content-Length: 10\r\n\r\n01", "23456789"},
       1,
       {"01"}},
      {"a piece read on its own",
       {kOkLine + "Content-Length: 10\r\n\r\n01", "23456789"},
       2,
       {"01", "2345"}},
      {"the last piece",
       {kOkLine + "Content-Length: 10\r\n\r\n01", "23456789"},
       3,
       {"01", "2345", "6789"}},
      {"the whole body with the header",
       {kOkLine + "Content-Length: 4\r\n\r\nabcd"},
       1,
       {"abcd"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    scripted::frame f;
    f.w().inbound.assign(r.inbound.begin(), r.inbound.end());
    piece_handler h;
    h.hold_in = r.hold_in;
    h.set_body_pieces(4);
    h.set_target("h", 80);
    h.send_request("GET / HTTP/1.1\r\n\r\n");
    f.pump();
    EXPECT_EQ(h.pieces, r.before);
    // The pump has run until nothing was left to do, so a response that did not wait for the
    // resume would have been counted by now.
    EXPECT_EQ(h.result.calls, 0);
    EXPECT_TRUE(h.pieces_held());
    // When the last piece was held, the response is made inside this call. Otherwise it only
    // starts the next read, and the pump below completes it. hold_in matches one piece number, so
    // later pieces are not held again.
    h.resume_pieces();
    f.pump();
    EXPECT_FALSE(h.pieces_held());
    std::string body;
    for (const std::string& p : h.pieces)
      body += p;
    // The row with one inbound string is the one whose body is "abcd"; the others send ten digits.
    EXPECT_EQ(body, r.inbound.size() > 1 ? "0123456789" : "abcd");
    EXPECT_EQ(h.result.calls, 1);
    EXPECT_EQ(h.result.code, 0);
    EXPECT_EQ(h.total, body.size());
    h.resume_pieces();  // nothing held: no second response
    f.pump();
    EXPECT_EQ(h.result.calls, 1);
    h.reset();
  }
}

// The limit is inclusive: 100 passes and 101 fails. The failing case sends no body, so its 104
// comes from the header alone, before a buffer of that length is requested.
TEST_F(HttpHandler, LengthBoundedPerHandler) {
  auto limit = [](recording_handler& h) { h.set_max_content_length(100); };
  EXPECT_EQ(
      run({kOkLine + "Content-Length: 101\r\n\r\n"}, "GET /\r\n\r\n", limit)
          .code,
      104);
  outcome o =
      run({kOkLine + "Content-Length: 100\r\n\r\n" + std::string(100, 'x')},
          "GET /\r\n\r\n", limit);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.body.size(), 100u);
  // A chunked response is held to the same bound.
  std::string chunks = kOkLine + "Transfer-Encoding: chunked\r\n\r\n";
  // Each chunk takes 15 bytes on the wire for 10 of body (a is hexadecimal 10). The bound is
  // applied to the text received so far, header and chunk framing included: 47 + 300 = 347 bytes
  // against 100. The closing chunk is left out, so without the bound the handler would go on
  // reading.
  for (int i = 0; i < 20; ++i)
    chunks += "a\r\n0123456789\r\n";
  EXPECT_EQ(run({chunks}, "GET /\r\n\r\n", limit).code, 104);
}

TEST_F(HttpHandler, LargeRequestWrittenInChunksWithPartialWrites) {
  // 200000 = 3 * 65535 + 3395, which gives the four writes expected below. The text need not be
  // valid HTTP, as the handler sends it as it stands.
  std::string request(200000, 'r');
  run({kOkLine + "Content-Length: 0\r\n\r\n"}, request);
  EXPECT_EQ(wire_.written, request);
  std::vector<std::string> writes;
  for (const auto& l : wire_.log)
    if (l.rfind("limit write", 0) == 0)
      writes.push_back(l);
  EXPECT_EQ(writes, (std::vector<std::string>{
                        "limit write 65535", "limit write 65535",
                        "limit write 65535", "limit write 3395"}));

  // A socket that takes fewer bytes per write: the rest of each chunk is
  // written at its offset until the whole request is out.
  scripted::frame f;
  // A chunk of 65535 then takes three writes: 30000, 30000 and 5535.
  f.w().write_chunk = 30000;
  f.w().inbound = {kOkLine + "Content-Length: 1\r\n\r\n!"};
  recording_handler h;
  h.set_target("h", 80);
  h.send_request(request);
  f.pump();
  EXPECT_EQ(f.w().written, request);
  EXPECT_EQ(h.result.body, "!");
  h.reset();
}

// Told once that the request is written, when its last byte is on the wire
// and before its reply, whatever the socket took per write.
class written_handler : public recording_handler {
 public:
  explicit written_handler(const scripted::wire* w) : wire_(w) {}
  // Notes how much the socket had taken and how many results had been reported at this moment. The
  // handler calls it after starting the first read of the reply, but before that read's completion
  // is handled.
  void on_request_written() override {
    written_at.push_back(wire_->written.size());
    reply_calls_then = result.calls;
  }
  // A list rather than a number, so that a second call would show as a second entry.
  std::vector<size_t> written_at;
  // Starts at -1 to tell "not called" from "called before the reply", which gives 0.
  int reply_calls_then = -1;

 private:
  // Not owned: the frame that holds the wire must outlive the handler.
  const scripted::wire* wire_;
};

TEST_F(HttpHandler, ToldOnceTheRequestIsWrittenBeforeItsReply) {
  const std::string large(200000, 'r');
  struct named_case {
    const char* name;
    std::string request;
    size_t write_chunk;  // bytes the socket takes a write (0: all)
  };
  const named_case cases[] = {
      {"one piece", "GET / HTTP/1.1\r\n\r\n", 0},
      {"pieces of 64 KiB", large, 0},
      {"partial writes", large, 30000},
  };
  for (const named_case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted::frame f;
    if (c.write_chunk)
      f.w().write_chunk = c.write_chunk;
    f.w().inbound = {kOkLine + "Content-Length: 1\r\n\r\n!"};
    written_handler h(&f.w());
    h.set_target("h", 80);
    h.send_request(c.request);
    f.pump();
    // Comparing with a list of one entry checks two things at once: a single call, and the whole
    // request already written when it came.
    EXPECT_EQ(h.written_at, std::vector<size_t>{c.request.size()});
    EXPECT_EQ(h.reply_calls_then, 0) << "told before the reply";
    EXPECT_EQ(h.result.body, "!");
    h.reset();
  }
}

TEST_F(HttpHandler, ConnectionErrorsByStage) {
  struct row {
    int32_t connect_error;
    int32_t read_error;
    int32_t code;
    int32_t detail;
  };
  const row rows[] = {
      {10061, 0, 101, 10061},  // the connect fails
      {0, 10054, 103, 10054},  // the first read fails
  };
  // One frame serves both rows, so both error fields are set in each turn; otherwise the first
  // row's connect error would still be in force in the second.
  scripted::frame f;
  for (const row& r : rows) {
    f.w().connect_error = r.connect_error;
    f.w().read_error = r.read_error;
    recording_handler h;
    h.set_target("h", 80);
    h.send_request("GET / HTTP/1.1\r\n\r\n");
    f.pump();
    EXPECT_EQ(h.result.code, r.code);
    EXPECT_EQ(h.result.detail, r.detail);
    h.reset();
  }
}

// With http mode off and no proxy, http_framing is false and the reply is parsed as a binary
// frame. The body handed over includes the 12-byte header, unlike an HTTP body.
TEST_F(HttpHandler, BinaryFrames) {
  auto binary = [](recording_handler& h) { h.set_http_mode(false); };
  // The length is passed explicitly because the text contains zero bytes, at which a plain C
  // string would end. Bytes 8-11 hold the length with the low byte first, here 4.
  const std::string header("ABCDEFGH\x04\x00\x00\x00", 12);
  outcome o =
      run({header.substr(0, 5), header.substr(5), "wx", "yz"}, "cmd", binary);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.body, header + "wxyz");
  // 1,048,565 body bytes make the frame larger than 1 MB.
  EXPECT_EQ(
      run({std::string("ABCDEFGH\xF5\xFF\x0F\x00", 12)}, "cmd", binary).code,
      104);
  const std::string empty("ABCDEFGH\0\0\0\0", 12);
  o = run({empty}, "cmd", binary);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.body, empty);
}

// The log shows the layers from the inside out. With SOCKS5 and TLS the connect names the real
// target, with port 443 in place of the 80 that was set. With a plain HTTP proxy it names the
// proxy, and no TLS or tunnel layer is made.
TEST_F(HttpHandler, StacksByProxyAndTls) {
  const proxy_info socks = test_proxy(proxy_type_socks5, "sp", 1080);
  // The proxy and the https switch are process-wide, so they are set before run builds its
  // handler.
  set_proxy_info_for_testing(socks);
  set_use_https_port(true);
  run({kOkLine + "Content-Length: 0\r\n\r\n"});
  EXPECT_EQ(first_log(5), (std::vector<std::string>{
                              "make tcp", "make socks sp:1080", "make tls",
                              "make limit", "limit connect h:443 50"}));

  const proxy_info http = test_proxy(proxy_type_http, "hp", 3128);
  set_proxy_info_for_testing(http);
  set_use_https_port(false);
  run({kOkLine + "Content-Length: 0\r\n\r\n"});
  EXPECT_EQ(first_log(3),
            (std::vector<std::string>{"make tcp", "make limit",
                                      "limit connect hp:3128 50"}));
}

TEST_F(HttpHandler, HttpsThroughHttpProxyTunnelsWithTls) {
  const proxy_info http = test_proxy(proxy_type_http, "hp", 3128, "u", "p");
  set_proxy_info_for_testing(http);
  set_use_https_port(true);
  http_header_wrapper w;
  w.set_target("h", 80);
  std::string request;
  w.compose_get(&request, "/x");
  // Origin form, no proxy credentials: the proxy only carries the tunnel.
  ASSERT_EQ(request.rfind("GET /x HTTP/1.1\r\nHost: h\r\n", 0), 0u) << request;
  EXPECT_EQ(request.find("Proxy-"), std::string::npos);

  // Has no Content-Length, which would fail an ordinary response with 104. While the tunnel is
  // being set up, parse_buffered goes by the status alone and returns before the length is looked
  // at.
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  outcome o =
      run({established, kOkLine + "Content-Length: 2\r\n\r\nok"}, request);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.body, "ok");
  const std::string connect = compose_http_connect("", "h", 443, http, false);
  EXPECT_EQ(wire_.written, connect + request);
  // The order matters as much as the entries: the handshake comes after the proxy's answer is
  // read, and the request is written after the handshake, so the proxy is not shown the request in
  // clear.
  const std::vector<std::string> expected = {
      "make tcp",
      "make tunnel hp:3128",
      "tunnel connect h:443 50",
      "tunnel write " + std::to_string(connect.size()),
      "tunnel read 8192@0",
      "tunnel handshake",
      "tunnel write " + std::to_string(request.size()),
      "tunnel read 8192@0"};
  EXPECT_EQ(first_log(expected.size()), expected);

  // A proxy that refuses the tunnel: nothing but the tunnel request went out.
  o = run({"HTTP/1.1 407 Proxy Authentication Required\r\n"
           "Content-Length: 0\r\n\r\n"},
          request);
  // A refused tunnel counts as a failed connect (101) with the proxy's status as detail, not as
  // the 201 that the same status from the server would give.
  EXPECT_EQ(o.code, 101);
  EXPECT_EQ(o.detail, 407);
  EXPECT_EQ(wire_.written, connect);
}

// The handshake depends on the tunnel stage, not on the words of the status line: without a tunnel
// this is a plain 200 whose body is delivered.
TEST_F(HttpHandler, ConnectionEstablishedOutsideATunnelIsAResponse) {
  outcome o =
      run({"HTTP/1.1 200 Connection established\r\n"
           "Content-Length: 2\r\n\r\nok"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.body, "ok");
  for (const auto& l : wire_.log)
    EXPECT_EQ(l.find("handshake"), std::string::npos);
}

}  // namespace

namespace {

// TLS is used when the process-wide switch is on and the wrapper's no_https is off. Without it the
// proxy gets the absolute form with the port; with it the server gets the origin form, and the
// default port is left out of Host.
TEST_F(HttpHandler, WrapperPortAndFormFollowTheHttpsSwitch) {
  const proxy_info http = test_proxy(proxy_type_http, "hp", 3128, "u", "p");
  set_proxy_info_for_testing(http);
  struct row {
    bool https;
    bool no_https;
    const char* start;
  };
  const row rows[] = {
      {false, false, "GET http://h:80/x HTTP/1.1\r\nHost: h:80\r\n"},
      {true, true, "GET http://h:80/x HTTP/1.1\r\nHost: h:80\r\n"},
      {true, false, "GET /x HTTP/1.1\r\nHost: h\r\n"},
  };
  for (const row& r : rows) {
    set_use_https_port(r.https);
    http_header_wrapper w;
    w.set_target("h", 80);
    w.set_no_https(r.no_https);
    std::string text;
    w.compose_get(&text, "/x");
    EXPECT_EQ(text.rfind(r.start, 0), 0u) << text;
    // The proxy credentials are expected exactly in the two rows that go without TLS; over TLS
    // they must not reach the server.
    EXPECT_EQ(text.find("Proxy-Authorization") != std::string::npos,
              !r.https || r.no_https);
  }
}

// HTTP/1.1 keeps the connection unless told to close, and HTTP/1.0 closes it unless told to keep
// it. The value is compared without regard to case, and the field name must match whole, so
// X-Connection has no say.
TEST(KeptConnection, TheReplyHeaderDecides) {
  const struct {
    const char* header;
    bool keeps;
  } rows[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nconnection: Close\r\n\r\n", false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n", false},
      {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nX-Connection: close\r\n\r\n", true},
      {"HTTP/2 200\r\n\r\n", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(http_keeps_connection(r.header), r.keeps) << r.header;
}

// parse_buffered first judges a body with a null output after a read, then decodes it once it is
// complete. The two calls must agree, or a body judged complete could fail when decoded.
TEST(ChunkedBody, JudgedAloneAsWhenDecoded) {
  struct row {
    const char* body;
    chunked_result result;
    const char* decoded;
  };
  // The incomplete rows stop inside the data, before the closing chunk and inside a size line.
  // "2\r\nabX\r\n" is bad because X stands where the line end after two bytes is due. Ten size
  // digits are refused without waiting for their line end, while a lone 5 may still go on.
  const row rows[] = {
      {"5\r\nhello\r\n0\r\n\r\n", chunked_complete, "hello"},
      {"2\r\nab\r\n1\r\nc\r\n0\r\n\r\n", chunked_complete, "abc"},
      {"0\r\n\r\n", chunked_complete, ""},
      {"5\r\nhel", chunked_incomplete, nullptr},
      {"5\r\nhello\r\n", chunked_incomplete, nullptr},
      {"5", chunked_incomplete, nullptr},
      {"zz\r\n", chunked_bad, nullptr},
      {"2\r\nabX\r\n", chunked_bad, nullptr},
      {"1234567890", chunked_bad, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    EXPECT_EQ(http_decode_chunked(r.body, nullptr), r.result);
    // Filled beforehand so that a decoder that appends instead of replacing would be caught; the
    // empty body shows it most plainly.
    std::string out = "stale";
    EXPECT_EQ(http_decode_chunked(r.body, &out), r.result);
    // For an incomplete or bad body the content of out is left unchecked.
    if (r.decoded) {
      EXPECT_EQ(out, r.decoded);
    }
  }
}

}  // namespace

}  // namespace frame_client
