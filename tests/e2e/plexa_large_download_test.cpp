// Large cloud files reach the sync folder through the download manager
// plugin, end to end: plexa.so, peerfetch.so and blockdispatch.so loaded by
// the real host with the real framework, the test cloud on loopback serving
// the files by byte ranges, a password sign-in and the start of the sync
// through IPlexa2. Every wait is on an event, on the folder or on the
// cloud's request log, with generous bounds.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/plexa_fixture.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr size_t kMiB = 1024 * 1024;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether a download's ".cfg" and ".qd" in the block cache go in time.
bool side_files_go(const fs::path& cache,
                   const std::string& gcid,
                   int wait_ms) {
  return test_kit::eventually(
      [&] {
        return !fs::exists(cache / (gcid + ".cfg")) &&
               !fs::exists(cache / (gcid + ".qd"));
      },
      wait_ms);
}

// The names in `folder` and below, relative to it.
std::set<std::string> names_below(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    out.insert(fs::relative(it->path(), folder).string());
  return out;
}

class PlexaLargeDownloadTest : public e2e::plexa_fixture {
 protected:
  // The file downloads the cloud has logged since `since`.
  json downloads(uint64_t since = 0) {
    return cloud_ctl_.logged_downloads(since);
  }
  static std::string header(const json& entry, const std::string& name) {
    for (const auto& h : entry["headers"]) {
      if (h[0].get<std::string>() == name)
        return h[1].get<std::string>();
    }
    return std::string();
  }
  // The byte range a ranged download request asks for, [first, last];
  // false for a request without a range (it reads from the start).
  static bool asked_range(const json& entry,
                          uint64_t file_size,
                          uint64_t* first,
                          uint64_t* last) {
    const std::string range = header(entry, "Range");
    if (range.empty())
      return false;
    EXPECT_EQ(range.rfind("bytes=", 0), 0u) << range;
    const size_t dash = range.find('-');
    *first = std::stoull(range.substr(6));
    *last = dash + 1 < range.size() ? std::stoull(range.substr(dash + 1))
                                    : file_size - 1;
    return true;
  }
  // The file downloads one a line: connection, range, status, fault.
  std::string download_dump(uint64_t since = 0) {
    std::string out;
    for (const auto& e : downloads(since)) {
      const std::string range = header(e, "Range");
      out.append("#").append(
          std::to_string(e.value("connection", uint64_t{0})) + " " +
          (range.empty() ? "(no range)" : range) + " " +
          std::to_string(e.value("status", 0)) + " " + e.value("fault", "") +
          (e.value("tls_resumed", false) ? " resumed" : "") +
          (e.contains("sent_bytes")
               ? " sent " + std::to_string(e.value("sent_bytes", 0ull))
               : std::string()) +
          "\n");
    }
    return out;
  }
  uint64_t last_log_seq() { return cloud_ctl_.last_log_seq(); }
  bool arrives(const fs::path& placed, const std::string& data) {
    return test_kit::eventually([&] { return read(placed) == data; },
                                kWaitMs);
  }
  void spoilt_byte_costs_its_block(uint64_t pace);
  // The cloud sends the file's answers at `bytes_per_s`: the next `times`
  // answers, or every answer with 0; with `send_buffer`, from a send
  // buffer of that size.
  void throttle_file_answers(uint64_t bytes_per_s,
                             int times,
                             uint64_t send_buffer = 0) {
    const std::string buffer =
        send_buffer ? R"(,"send_buffer":)" + std::to_string(send_buffer)
                    : std::string();
    ASSERT_GT(cloud_.add_rule(R"({"match":{"path":"/rest/1.0/file"},)"
                              R"("action":"throttle","bytes_per_s":)" +
                              std::to_string(bytes_per_s) + buffer +
                              R"(,"times":)" + std::to_string(times) + "}"),
              0);
  }
};

// The first sync brings a file of several blocks byte for byte over several
// connections, each block checked against the cloud's block ids; 512 KiB
// goes through the download service, a byte less is fetched directly. The
// side files never stay in the folder. A later sync brings a new version.
TEST_F(PlexaLargeDownloadTest, LargeFilesArriveWholeAndLaterVersionsFollow) {
  const std::string large = random_bytes(24 * kMiB + 12345, 61);
  const std::string at_bound = random_bytes(512 * 1024, 62);
  const std::string below = random_bytes(512 * 1024 - 1, 63);
  ASSERT_TRUE(cloud_ctl_.put_file("/big/large.bin", large));
  ASSERT_TRUE(cloud_ctl_.put_file("/edge/at_bound.bin", at_bound));
  ASSERT_TRUE(cloud_ctl_.put_file("/edge/below.bin", below));
  // Slow answers, as on a real network: at loopback speed one connection
  // may bring the whole file before the download service opens a second.
  ASSERT_NO_FATAL_FAILURE(throttle_file_answers(3000000, 0));

  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  EXPECT_TRUE(arrives(root() / "edge" / "below.bin", below)) << event_dump();
  EXPECT_TRUE(arrives(root() / "edge" / "at_bound.bin", at_bound))
      << event_dump() << "\n"
      << request_dump();
  EXPECT_TRUE(arrives(root() / "big" / "large.bin", large))
      << event_dump() << "\n"
      << request_dump();

  // The download service asks for byte ranges, over more than one
  // connection for the large file; the engine's own download asks for the
  // whole file once.
  std::set<uint64_t> ranged_connections;
  size_t ranged = 0, whole = 0;
  for (const auto& e : downloads()) {
    if (header(e, "Range").empty()) {
      ++whole;
    } else {
      ++ranged;
      ranged_connections.insert(e.value("connection", uint64_t{0}));
    }
  }
  EXPECT_GE(ranged_connections.size(), 2u) << request_dump();
  EXPECT_GE(whole, 1u) << "the file below 512 KiB";
  EXPECT_GE(ranged, 2u);
  EXPECT_GE(cloud_.logged_count("GET", "/blocklist?"), 1u)
      << "the large file's block ids";
  EXPECT_EQ(names_below(root() / "big"), std::set<std::string>{"large.bin"})
      << "no side file stays";
  EXPECT_EQ(names_below(root() / "edge"),
            (std::set<std::string>{"at_bound.bin", "below.bin"}));

  ASSERT_NO_FATAL_FAILURE(stop_engine());
  const std::string newer = random_bytes(9 * kMiB + 1, 64);
  ASSERT_TRUE(cloud_ctl_.put_file("/big/large.bin", newer));
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  EXPECT_TRUE(arrives(root() / "big" / "large.bin", newer))
      << event_dump() << "\n"
      << request_dump();
}

// The ranges of one source go out on kept connections: a connection whose
// answer was read to its end carries the connection's next range, so a
// large file shared among several connections needs fewer connections than
// range requests; TLS connections after the first resume its session.
TEST_F(PlexaLargeDownloadTest, RangesOfOneSourceGoOutOnKeptConnections) {
  const std::string large = random_bytes(32 * kMiB + 4321, 68);
  ASSERT_TRUE(cloud_ctl_.put_file("/big/large.bin", large));
  // At a network's pace, so that the file is shared among connections; the
  // first answer slower than the others, as one connection of a real
  // network may be: the others finish their shares first and take over
  // parts of its range, each on the connection it has. (With every
  // connection at one pace the shares can end together, each connection
  // with one range.)
  ASSERT_NO_FATAL_FAILURE(throttle_file_answers(1500000, 1));
  ASSERT_NO_FATAL_FAILURE(throttle_file_answers(4000000, 0));
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  EXPECT_TRUE(arrives(root() / "big" / "large.bin", large))
      << event_dump() << "\n"
      << request_dump();

  std::map<uint64_t, size_t> ranged_on;  // connection -> ranged requests
  size_t ranged = 0, resumed = 0, tls = 0;
  std::set<uint64_t> seen;
  for (const auto& e : downloads()) {
    const uint64_t c = e.value("connection", uint64_t{0});
    if (e.contains("tls_resumed") && seen.insert(c).second) {
      ++tls;
      resumed += e.value("tls_resumed", false) ? 1 : 0;
    }
    if (header(e, "Range").empty())
      continue;
    ++ranged;
    ++ranged_on[c];
  }
  size_t kept = 0;
  for (const auto& [c, n] : ranged_on)
    kept += n > 1 ? 1 : 0;
  EXPECT_GE(ranged, 3u) << download_dump();
  EXPECT_GE(kept, 1u) << "no connection carried a second range\n"
                      << download_dump();
  EXPECT_LT(ranged_on.size(), ranged) << download_dump();
  if (tls > 1) {
    EXPECT_GE(resumed, 1u) << "no TLS session was resumed\n" << download_dump();
  }
}

// A connection whose range is cut (the block dispatcher gives the tail of
// the range it reads in to another connection) reads on from where it
// stands: nothing the download already has is asked for again. The first
// connection's answer reads from the start of the file; before, each cut
// handed it its range back from byte 0, it asked again from there, and the
// last time read its whole share a second time. The cloud's log counts the
// bytes it sent for the file: the file once, give or take what the answers
// let go still carried, and the answers from byte 0.
//
// What a cut answer still carries is what lay in the sockets between the
// cloud and the pipe when the pipe reached its cut and closed the
// connection: next to nothing while the client keeps the cloud's pace, both
// sockets' whole buffers while it lags (under ThreadSanitizer on a loaded
// machine), and the system grows each of them to megabytes. Both are held
// at 256 KiB here, so a lag costs at most about 1 MB a cut and the count
// measures what the client asked for.
TEST_F(PlexaLargeDownloadTest, ACutRangeGoesOnFromTheBytesAlreadyReceived) {
  const std::string large = random_bytes(40 * kMiB + 777, 69);
  ASSERT_TRUE(cloud_ctl_.put_file("/big/large.bin", large));
  // At a network's pace: the first answer is still coming when the other
  // connections open and take the tail of its range, cut after cut.
  constexpr uint64_t kSocketBuffer = 256 * 1024;
  ASSERT_NO_FATAL_FAILURE(throttle_file_answers(4000000, 0, kSocketBuffer));
  engine_settings_ = {{"socket/set_recv_buffer", "1"},
                      {"socket/recv_buffer_size",
                       std::to_string(kSocketBuffer)}};
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  EXPECT_TRUE(arrives(root() / "big" / "large.bin", large))
      << event_dump() << "\n"
      << request_dump();

  json sent;
  ASSERT_TRUE(test_kit::eventually([&] {
    sent = downloads();
    for (const auto& e : sent)
      if (!e.contains("sent_bytes"))
        return false;
    return !sent.empty();
  })) << download_dump();
  uint64_t total = 0;
  size_t from_start = 0, ranged = 0;
  for (const auto& e : sent) {
    total += e.value("sent_bytes", uint64_t{0});
    if (header(e, "Range").empty())
      ++from_start;
    else
      ++ranged;
  }
  EXPECT_GE(ranged, 2u) << "the file was not shared among connections\n"
                        << download_dump();
  // One answer from byte 0; a second only if a stall on a loaded machine
  // had the first connection asked again before any cut (before the mend:
  // one more for every cut, 9 in a run).
  EXPECT_LE(from_start, 2u) << "asked from byte 0 again\n" << download_dump();
  // What the answers let go still carried (the paced sending and the socket
  // buffers when the client closes) is a small part; reading the first
  // connection's share again, as before, sent the file and a half.
  EXPECT_LE(total, large.size() + large.size() / 5)
      << "sent " << total << " bytes for a file of " << large.size() << "\n"
      << download_dump();
}

// One byte of the large file is spoilt on its way once: the block that
// holds it fails its check and never reaches the folder; the cloud, the
// only source, delivers that block again and the download goes on: it is
// not started again (its block ids are asked once), and a ranged request
// that starts in the bad block asks for nothing past it but what other
// connections took over of the first answer's own range before the block
// failed (the first answer reads from the start of the file; while it
// comes, idle connections split off the rest of its range from the end
// backwards). The file arrives whole. The first answer reads from the
// start of the file, so it carries the byte. (A request for a range that
// starts at byte 0 carries no Range header, so the fetch of block 0 alone
// is not told apart in the log from a connection's opening request.)
// `pace`: a rate for the spoilt answer (bytes a second), 0 for none. A slow
// first answer, as on a loaded machine, has its range split again and
// again, and the connections that took a part of it ask for the next part
// right where their open answer was cut.
void PlexaLargeDownloadTest::spoilt_byte_costs_its_block(uint64_t pace) {
  constexpr uint64_t kBlock = 4 * kMiB;
  const std::string large = random_bytes(3 * kBlock, 65);
  ASSERT_TRUE(cloud_ctl_.put_file("/big/large.bin", large));
  const std::string paced =
      pace ? R"("bytes_per_s":)" + std::to_string(pace) + "," : "";
  ASSERT_GT(cloud_.add_rule(R"({"match":{"path":"/rest/1.0/file"},)"
                            R"("action":"corrupt","times":1,)" +
                            paced + R"("file_offsets":[77]})"),
            0);
  // Unpaced, every other answer comes at a network's pace, so that what the
  // cloud sends is about what the client reads (at loopback speed the
  // socket buffers fill with megabytes a client never reads when it lets an
  // answer go): the bytes sent are then counted below.
  if (pace == 0) {
    ASSERT_NO_FATAL_FAILURE(throttle_file_answers(6000000, 0));
  }

  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  EXPECT_TRUE(arrives(root() / "big" / "large.bin", large))
      << event_dump() << "\n"
      << request_dump();

  const json answers = downloads();
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers[0].value("fault", ""), "corrupt") << download_dump();
  EXPECT_EQ(header(answers[0], "Range"), "") << "it reads from the start";
  EXPECT_EQ(cloud_.logged_count("GET", "/blocklist?"), 1u)
      << "the download was started again\n"
      << download_dump();
  // The end of the first answer's own range: the nearest range past the
  // bad block asked before the bad block was asked again.
  uint64_t carried_end = large.size() - 1;
  for (const auto& e : answers) {
    uint64_t first = 0, last = 0;
    if (!asked_range(e, large.size(), &first, &last))
      continue;
    if (first < kBlock)
      break;
    carried_end = std::min(carried_end, first - 1);
  }
  for (const auto& e : answers) {
    uint64_t first = 0, last = 0;
    if (!asked_range(e, large.size(), &first, &last))
      continue;
    if (first < kBlock) {
      EXPECT_LE(last, std::max(kBlock - 1, carried_end))
          << "more than the bad block\n" << download_dump();
    }
  }
  // What was asked is not all: a request for a range from byte 0 carries no
  // Range header, and an open one reads on until the dispatcher ends it. So
  // the bytes the cloud sent are counted too, whatever the request's form:
  // every answer after the spoilt one that starts inside the bad block
  // stops at its end (or at the end of the first answer's own range), give
  // or take what an answer the client let go still carries at the paced
  // rate before its connection closes (`kLetGo`). A download started again
  // from the beginning sends the whole file from byte 0, which is past that.
  if (pace != 0)
    return;
  // What is let go is the kernel's socket buffers on loopback (megabytes
  // once they have grown) plus the paced bytes sent while the client gets
  // round to closing, which on a loaded machine takes the better part of a
  // second. A download started again sends the whole file, more than this.
  constexpr uint64_t kLetGo = 5 * kMiB;
  ASSERT_GT(large.size(), kBlock + kLetGo + kMiB) << "the bound tells";
  json sent;
  ASSERT_TRUE(test_kit::eventually([&] {
    sent = downloads();
    for (const auto& e : sent)
      if (!e.contains("sent_bytes"))
        return false;
    return sent.size() >= answers.size();
  })) << download_dump();
  for (size_t i = 1; i < sent.size(); ++i) {
    uint64_t first = 0, last = large.size() - 1;
    asked_range(sent[i], large.size(), &first, &last);  // none: from byte 0
    if (first >= kBlock)
      continue;
    const uint64_t bytes = sent[i].value("sent_bytes", uint64_t{0});
    EXPECT_LE(first + bytes, std::max(kBlock, carried_end + 1) + kLetGo)
        << "answer " << i << " sent " << bytes << " bytes from " << first
        << ": more than the bad block\n"
        << download_dump();
  }
}

TEST_F(PlexaLargeDownloadTest, ACorruptedByteCostsAFetchOfItsBlockAlone) {
  spoilt_byte_costs_its_block(0);
}

TEST_F(PlexaLargeDownloadTest,
       ASlowSpoiltAnswerSplitAmongConnectionsCostsItsBlockAlone) {
  spoilt_byte_costs_its_block(60000);
}

// An answer whose connection is closed half-way through its body (after
// 1 MiB of it): the rest of its range is asked for again and the file
// arrives whole without the download being started again.
TEST_F(PlexaLargeDownloadTest, ABodyCutMidRangeIsFetchedAgain) {
  const std::string large = random_bytes(12 * kMiB + 777, 67);
  ASSERT_TRUE(cloud_ctl_.put_file("/big/large.bin", large));
  ASSERT_GT(cloud_.add_rule(R"({"match":{"path":"/rest/1.0/file"},)"
                            R"("action":"close","when":"after_bytes:1048576",)"
                            R"("times":1})"),
            0);
  ASSERT_NO_FATAL_FAILURE(throttle_file_answers(3000000, 0));

  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  EXPECT_TRUE(arrives(root() / "big" / "large.bin", large))
      << event_dump() << "\n"
      << request_dump();

  // The log is in the order the answers were decided, which is not always
  // the order the rule counted them in: the cut one is found by its fault.
  const json answers = downloads();
  size_t cut = answers.size();
  for (size_t i = 0; i < answers.size(); ++i) {
    if (answers[i].value("fault", "") == "close")
      cut = i;
  }
  ASSERT_LT(cut, answers.size()) << download_dump();
  // Without a Range header an answer holds the file from its start.
  uint64_t cut_first = 0, cut_last = large.size() - 1;
  asked_range(answers[cut], large.size(), &cut_first, &cut_last);
  ASSERT_GT(cut_last - cut_first + 1, 1048576u) << "cut before its end";
  // What the cut took away is asked again: a later request holds the
  // first byte that did not arrive (one without a range reads from the
  // start: a connection's opening request, which the block dispatcher may
  // let read on into the gap).
  const uint64_t lost = cut_first + 1048576;
  bool asked_again = false;
  for (size_t i = cut + 1; i < answers.size(); ++i) {
    uint64_t first = 0, last = large.size() - 1;
    asked_range(answers[i], large.size(), &first, &last);
    asked_again = asked_again || (first <= lost && lost <= last);
  }
  EXPECT_TRUE(asked_again) << download_dump();
  EXPECT_EQ(cloud_.logged_count("GET", "/blocklist?"), 1u)
      << "the download was started again\n"
      << download_dump();
  EXPECT_EQ(names_below(root() / "big"), std::set<std::string>{"large.bin"});
}

// Stopped half-way (the engine ends while the file arrives slowly, some
// blocks checked) and started again, the download continues from its state
// file: no block that was checked before the stop (its signature is in the
// ".sig" folder) is asked for again, the file arrives byte for byte and the
// side files go. A request without a Range header reads from byte 0; one
// with an open end reads from its first byte until the block dispatcher
// ends it, so only its first byte is known to be asked for.
TEST_F(PlexaLargeDownloadTest, AStoppedDownloadResumesWithoutItsVerifiedBlocks) {
  constexpr uint64_t kBlock = 4 * kMiB;
  const std::string large = random_bytes(6 * kBlock, 66);
  ASSERT_TRUE(cloud_ctl_.put_file("/big/large.bin", large));
  ASSERT_NO_FATAL_FAILURE(throttle_file_answers(1500000, 0));
  // A download of the sync goes into the block cache, named by its content
  // id, and is moved into place when whole.
  const std::string gcid = cloud_ctl_.tree()["/big/large.bin"].gcid;
  ASSERT_EQ(gcid.size(), 40u);
  const fs::path cache = root() / ".zembra.cache" / "l";
  const fs::path signatures = cache / (gcid + ".sig");
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  // A block's signature is written once the block is whole and checked.
  ASSERT_TRUE(test_kit::eventually(
      [&] { return !names_below(signatures).empty(); }, kWaitMs))
      << event_dump() << "\n"
      << request_dump();
  ASSERT_NO_FATAL_FAILURE(stop_engine());
  std::set<uint64_t> verified;
  for (const std::string& n : names_below(signatures))
    verified.insert(std::stoull(n));
  ASSERT_FALSE(verified.empty());
  EXPECT_FALSE(fs::exists(root() / "big" / "large.bin"));
  EXPECT_TRUE(fs::exists(cache / (gcid + ".cfg")))
      << "a stop keeps the state file";
  auto checked = [&](uint64_t byte) { return verified.count(byte / kBlock); };

  // The answers stay slow after the restart, so that the rest is shared
  // among several connections, each asking for its own range.
  const uint64_t mark = last_log_seq();
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  EXPECT_TRUE(arrives(root() / "big" / "large.bin", large))
      << event_dump() << "\n"
      << request_dump();
  const json answers = downloads(mark);
  EXPECT_FALSE(answers.empty()) << request_dump();
  for (const auto& e : answers) {
    uint64_t first = 0, last = large.size() - 1;
    const bool ranged = asked_range(e, large.size(), &first, &last);
    const bool open_end = !ranged || header(e, "Range").back() == '-';
    EXPECT_FALSE(checked(first))
        << (ranged ? header(e, "Range") : "a request without a range")
        << " asks again for checked block " << first / kBlock << "\n"
        << download_dump(mark);
    if (open_end)
      continue;
    for (uint64_t b : verified) {
      EXPECT_FALSE(first < (b + 1) * kBlock && last >= b * kBlock)
          << header(e, "Range") << " asks again for checked block " << b
          << "\n"
          << download_dump(mark);
    }
  }
  EXPECT_TRUE(side_files_go(cache, gcid, kWaitMs))
      << "the side files go once the file is in place";
}

// A download that ended just before the engine stopped, its file checked
// and whole in the block cache but not yet placed (the placement held by
// the setting), is not fetched again at the next start: its ".cfg" stayed
// beside the finished file as the record of its checks, the restarted
// download completes from the two without asking the cloud for a byte, the
// file arrives byte for byte and no side file stays.
TEST_F(PlexaLargeDownloadTest, ADownloadEndedBeforeItsPlacementIsNotFetchedAgain) {
  const std::string large = random_bytes(3 * 4 * kMiB + 4321, 67);
  ASSERT_TRUE(cloud_ctl_.put_file("/big/large.bin", large));
  const std::string gcid = cloud_ctl_.tree()["/big/large.bin"].gcid;
  ASSERT_EQ(gcid.size(), 40u);
  const fs::path cache = root() / ".zembra.cache" / "l";
  engine_settings_ = {{"hold_placement", "1"}};
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  // The download manager renames its data file to the content id once the
  // blocks and the content id are checked.
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        return fs::exists(cache / gcid) && !fs::exists(cache / (gcid + ".qd"));
      },
      kWaitMs))
      << event_dump() << "\n"
      << request_dump();
  ASSERT_NO_FATAL_FAILURE(stop_engine());
  ASSERT_FALSE(fs::exists(root() / "big" / "large.bin")) << "placement held";
  EXPECT_EQ(read(cache / gcid), large);
  EXPECT_TRUE(fs::exists(cache / (gcid + ".cfg")))
      << "the finished download keeps its record until placed";

  engine_settings_.clear();
  const uint64_t mark = last_log_seq();
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  EXPECT_TRUE(arrives(root() / "big" / "large.bin", large))
      << event_dump() << "\n"
      << request_dump();
  EXPECT_TRUE(downloads(mark).empty())
      << "the finished file was fetched again\n"
      << download_dump(mark);
  EXPECT_TRUE(side_files_go(cache, gcid, kWaitMs))
      << "the side files go once the file is in place";
  EXPECT_EQ(names_below(root() / "big"), std::set<std::string>{"large.bin"});
}

}  // namespace

}  // namespace engine
