// Throughput of the digests, the block cipher and the weak checksum over
// 4 MiB blocks, the size of the engine's largest hashing unit. Compare the
// digest figures with `openssl speed -evp md5` / `-evp sha1` on the same
// machine: the classes should add no cost of their own beyond the call.
// BlockSignature/4MiB is what a download's block hasher does for each
// finished block: its block id, and its signature (segment digests,
// rolling sums) into fresh tables; its argument is the most segments digested
// side by side (1 or 8: the widest the processor has is the engine's).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/crypto/CAES.h"
#include "common/crypto/block_signature.h"
#include "common/crypto/checksum.h"
#include "common/crypto/md5.h"
#include "common/crypto/sha1.h"

namespace {

constexpr size_t kBlock = 4 << 20;

const std::vector<uint8_t>& block() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kBlock);
    std::mt19937 rng(1);
    for (auto& b : d)
      b = static_cast<uint8_t>(rng());
    return d;
  }();
  return data;
}

template <class Context>
void BM_Digest(benchmark::State& state) {
  const std::vector<uint8_t>& data = block();
  Context ctx;
  uint8_t out[Context::digest_size];
  for (auto _ : state) {
    ctx.update(data.data(), data.size());
    ctx.final(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK_TEMPLATE(BM_Digest, md5_context)->Name("Md5/4MiB");
BENCHMARK_TEMPLATE(BM_Digest, sha1_context)->Name("Sha1/4MiB");

// Callers feed the digests in pieces (network buffers): 16 KiB updates.
template <class Context>
void BM_DigestPieces(benchmark::State& state) {
  const std::vector<uint8_t>& data = block();
  const size_t piece = static_cast<size_t>(state.range(0));
  Context ctx;
  uint8_t out[Context::digest_size];
  for (auto _ : state) {
    for (size_t pos = 0; pos < data.size(); pos += piece)
      ctx.update(data.data() + pos, piece);
    ctx.final(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK_TEMPLATE(BM_DigestPieces, md5_context)
    ->Name("Md5/4MiB/pieces")
    ->Arg(16 << 10);
BENCHMARK_TEMPLATE(BM_DigestPieces, sha1_context)
    ->Name("Sha1/4MiB/pieces")
    ->Arg(16 << 10);

// The callers' electronic code book: one block per call.
template <bool kEncrypt>
void BM_Aes(benchmark::State& state) {
  const std::vector<uint8_t>& data = block();
  std::vector<uint8_t> out(kBlock);
  std::vector<uint8_t> key(static_cast<size_t>(state.range(0)), 0x5A);
  CAES aes(key.size(), key.data());
  for (auto _ : state) {
    for (size_t pos = 0; pos < kBlock; pos += CAES::block_size) {
      if (kEncrypt)
        aes.Encrypt(data.data() + pos, out.data() + pos);
      else
        aes.Decrypt(data.data() + pos, out.data() + pos);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK_TEMPLATE(BM_Aes, true)->Name("AesEncrypt/4MiB")->Arg(16)->Arg(32);
BENCHMARK_TEMPLATE(BM_Aes, false)->Name("AesDecrypt/4MiB")->Arg(16)->Arg(32);

void BM_RollingChecksum(benchmark::State& state) {
  const std::vector<uint8_t>& data = block();
  for (auto _ : state)
    benchmark::DoNotOptimize(rolling_checksum(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_RollingChecksum)->Name("RollingChecksum/4MiB");

void BM_BlockSignature(benchmark::State& state) {
  const std::vector<uint8_t>& data = block();
  limit_segment_digest_width(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    block_signature signature;
    benchmark::DoNotOptimize(
        compute_block_signature(data.data(), data.size(), &signature));
    benchmark::DoNotOptimize(signature.segments.size());
  }
  limit_segment_digest_width(0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_BlockSignature)
    ->Name("BlockSignature/4MiB")
    ->ArgName("width")
    ->Arg(1)
    ->Arg(8);

// What the download's block hasher makes of a block: its id and the stored
// form of its signature (BlockSignature plus the stored form, without the
// tables).
void BM_StoredBlockSignature(benchmark::State& state) {
  const std::vector<uint8_t>& data = block();
  limit_segment_digest_width(static_cast<size_t>(state.range(0)));
  std::string id;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        stored_block_signature(data.data(), data.size(), &id));
  limit_segment_digest_width(0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_StoredBlockSignature)
    ->Name("StoredBlockSignature/4MiB")
    ->ArgName("width")
    ->Arg(8);

// The same through the tables, as the hasher made it before.
void BM_BlockSignatureTablesStored(benchmark::State& state) {
  const std::vector<uint8_t>& data = block();
  for (auto _ : state) {
    block_signature signature;
    benchmark::DoNotOptimize(
        compute_block_signature(data.data(), data.size(), &signature));
    benchmark::DoNotOptimize(signature.stored());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_BlockSignatureTablesStored)->Name("BlockSignatureTablesStored/4MiB");

}  // namespace
