// Sync-server frames encoded and decoded per second, with and without gzip
// and the AES body cipher, at 1 KiB and 1 MiB bodies. The body is text shaped
// like a tree listing (names, sizes and times), so gzip meets data of the kind
// it meets in replies; "bytes_per_second" counts body bytes.
//
// Encoding writes into a buffer of the transport's size (twice the frame plus
// 42 bytes), as the command channel does; decoding reads a frame the encoder
// made beforehand.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "common/dll_factory/BaseComFactory.h"
#include "engine/protocol/raw_frame_test_util.h"
#include "engine/protocol/ssr_command.h"

namespace engine {

namespace {

using bench_frame = protocol_test::raw_command;

std::string listing(size_t size) {
  std::string out;
  char line[96];
  for (unsigned i = 0; out.size() < size; ++i) {
    std::snprintf(line, sizeof(line), "/photos/2014/%04u/IMG_%06u.JPG %u %u\n",
                  i / 100, i, 1000000u + i * 7919u, 1400000000u + i * 61u);
    out += line;
  }
  out.resize(size);
  return out;
}

// The peer id a command copies when it is made, and the test frame key.
bool frame_values() {
  dll_factory::peer_id_text_set("PEERID0123456789");
  set_frame_key("0123456789abcdef");
  return true;
}
const bool kFrameValues = frame_values();

void prepare(int flags, bench_frame& f) {
  f.set_compress(flags & 1);
  f.set_encrypt(flags & 2);
}

std::string encoded(bench_frame& f) {
  std::string buffer(2 * f.cmd_size() + 42, '\0');
  uint32_t n = static_cast<uint32_t>(buffer.size());
  f.encode(buffer.data(), n);
  buffer.resize(n);
  return buffer;
}

// Arguments: body size, flags (bit 0 gzip, bit 1 cipher).
void BM_Encode(benchmark::State& state) {
  bench_frame f(113, listing(static_cast<size_t>(state.range(0))));
  prepare(static_cast<int>(state.range(1)), f);
  std::string buffer(2 * f.cmd_size() + 42, '\0');
  uint32_t frame_size = 0;
  for (auto _ : state) {
    uint32_t n = static_cast<uint32_t>(buffer.size());
    f.encode(buffer.data(), n);
    frame_size = n;
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["frame_bytes"] = frame_size;
}

void BM_Decode(benchmark::State& state) {
  bench_frame out(113, listing(static_cast<size_t>(state.range(0))));
  prepare(static_cast<int>(state.range(1)), out);
  const std::string frame = encoded(out);
  bench_frame in(113);
  for (auto _ : state) {
    in.decode(frame.data(), static_cast<uint32_t>(frame.size()));
    benchmark::DoNotOptimize(in.body.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}

// What compressing alone costs: the same deflate parameters on a stream
// kept between bodies (reset for each), no frame around it. Encoding with
// gzip cannot go below this.
void BM_DeflateAlone(benchmark::State& state) {
  const std::string body = listing(static_cast<size_t>(state.range(0)));
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9,
               Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(body.size())), '\0');
  for (auto _ : state) {
    deflateReset(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
      state.SkipWithError("deflate did not finish");
    benchmark::DoNotOptimize(out.data());
  }
  deflateEnd(&z);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DeflateAlone)->ArgName("body")->Arg(1 << 10)->Arg(1 << 20);

void frame_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"body", "flags"});
  for (int64_t size : {int64_t{1} << 10, int64_t{1} << 20})
    for (int64_t flags : {0, 1, 2, 3})
      b->Args({size, flags});
}

BENCHMARK(BM_Encode)->Apply(frame_args);
BENCHMARK(BM_Decode)->Apply(frame_args);

}  // namespace

}  // namespace engine
