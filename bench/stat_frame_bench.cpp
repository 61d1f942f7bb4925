// The statistics report frame with a 64 KiB record: a report encoded (zlib,
// then AES-128-ECB with padding under the frame's derived key) and a reply
// of the same size decoded (deciphered, inflated, read), beside bare zlib
// and bare AES on the same bytes in the same run, so that the frame's own
// cost (copies, key derivation, the stream) shows as the difference.
// "bytes_per_second" counts the record's bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/crypto/CAES.h"
#include "stat/fixed_body_command_test_util.h"
#include "stat/stat_command.h"

namespace stat_service {

namespace {

constexpr size_t kRecord = 64 * 1024;

// Text shaped like an analytics record: the keys and values of the events
// a client reports, repeated with varying numbers.
std::string record_text() {
  std::string out = "d";
  char item[128];
  for (unsigned i = 0; out.size() < kRecord; ++i) {
    std::snprintf(item, sizeof(item),
                  "5:E%04u{\"page\":\"P%u\",\"count\":%u,\"ms\":%u}",
                  1000 + i % 300, i % 17, i, i * 37 % 5000);
    out += item;
  }
  out.resize(kRecord);
  return out;
}

const std::string& record() {
  static const std::string text = record_text();
  return text;
}

std::vector<uint8_t> encode(stat_command& c) {
  std::vector<uint8_t> out(c.EncodeRoom());
  uint32_t n = static_cast<uint32_t>(out.size());
  c.Encode(out.data(), &n);
  out.resize(n);
  return out;
}

void BM_StatEncodeReport(benchmark::State& state) {
  std::vector<uint8_t> frame;
  for (auto _ : state) {
    auto c = own(new cmd_report_statistic());
    c->peer_id = "00112233445566778899AABBCCDDEEFF";
    c->module_name = "module";
    c->stat_data_name = "record";
    c->stat_data = record();
    frame = encode(*c);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecord));
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_StatEncodeReport);

void BM_StatDecodeReply(benchmark::State& state) {
  auto writer = own(new fixed_body_command(length_prefixed(record()), 2,
                                           /*compress=*/true));
  const std::vector<uint8_t> frame = encode(*writer);
  for (auto _ : state) {
    auto reply = own(new cmd_report_statistic_resp());
    static_cast<stat_command&>(*reply).Decode(
        frame.data(), static_cast<uint32_t>(frame.size()));
    benchmark::DoNotOptimize(reply->result_data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecord));
}
BENCHMARK(BM_StatDecodeReply);

void BM_BareZlibCompress(benchmark::State& state) {
  const std::string& r = record();
  std::vector<uint8_t> out(compressBound(r.size()));
  for (auto _ : state) {
    uLongf n = out.size();
    compress2(out.data(), &n, reinterpret_cast<const Bytef*>(r.data()),
              r.size(), Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecord));
}
BENCHMARK(BM_BareZlibCompress);

void BM_BareZlibUncompress(benchmark::State& state) {
  const std::string& r = record();
  std::vector<uint8_t> packed(compressBound(r.size()));
  uLongf n = packed.size();
  compress2(packed.data(), &n, reinterpret_cast<const Bytef*>(r.data()),
            r.size(), Z_DEFAULT_COMPRESSION);
  packed.resize(n);
  std::vector<uint8_t> out(r.size());
  for (auto _ : state) {
    uLongf m = out.size();
    uncompress(out.data(), &m, packed.data(), packed.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecord));
}
BENCHMARK(BM_BareZlibUncompress);

void BM_BareAesEcb(benchmark::State& state) {
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::vector<uint8_t> block(record().begin(), record().end());
  for (auto _ : state) {
    CAES aes(16, key);
    for (size_t at = 0; at < block.size(); at += CAES::block_size)
      aes.Encrypt(block.data() + at, block.data() + at);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecord));
}
BENCHMARK(BM_BareAesEcb);

}  // namespace

}  // namespace stat_service
