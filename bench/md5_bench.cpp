// CnxMD5's RFC 1321 routines against OpenSSL's MD5, in bytes per second.
//
// Each iteration digests a whole message of the given length (start, update,
// finish), so 64 bytes also pays for the padding block. "Blocks4K" feeds the
// message in 4096-byte updates, as the copy loop does. "Object" adds what the
// command pays per file on top: constructing CnxMD5 and its hexadecimal text.
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "bench/openssl_md5.h"
#include "digest/md5.h"

namespace {

std::vector<unsigned char> Message(size_t n) {
  std::vector<unsigned char> v(n);
  uint32_t x = 1;
  for (auto& byte : v) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(x >> 24);
  }
  return v;
}

void BM_CnxMD5(benchmark::State& state) {
  const std::vector<unsigned char> data = Message(state.range(0));
  MD5_CTX context;
  unsigned char digest[16];
  for (auto _ : state) {
    MD5Init(&context);
    MD5Update(&context, data.data(), static_cast<unsigned int>(data.size()));
    MD5Final(digest, &context);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSSL_MD5(benchmark::State& state) {
  const std::vector<unsigned char> data = Message(state.range(0));
  unsigned char digest[16];
  for (auto _ : state) {
    OpensslMd5(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_CnxMD5_Blocks4K(benchmark::State& state) {
  const std::vector<unsigned char> data = Message(state.range(0));
  MD5_CTX context;
  unsigned char digest[16];
  for (auto _ : state) {
    MD5Init(&context);
    for (size_t at = 0; at < data.size(); at += 4096)
      MD5Update(&context, data.data() + at, 4096);
    MD5Final(digest, &context);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSSL_MD5_Blocks4K(benchmark::State& state) {
  const std::vector<unsigned char> data = Message(state.range(0));
  unsigned char digest[16];
  for (auto _ : state) {
    OpensslMd5Chunked(data.data(), data.size(), 4096, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_CnxMD5_Object(benchmark::State& state) {
  const std::vector<unsigned char> data = Message(state.range(0));
  for (auto _ : state) {
    CnxMD5 md5;
    MD5Update(&md5.context, data.data(), static_cast<unsigned int>(data.size()));
    md5.Finish();
    benchmark::DoNotOptimize(md5.GetHex()[0]);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A digest that differs from OpenSSL's makes every number here meaningless.
bool SameDigests() {
  for (size_t n : {0, 1, 55, 56, 64, 4096, 1 << 20}) {
    const std::vector<unsigned char> data = Message(n);
    unsigned char ours[16], theirs[16];
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, data.data(), static_cast<unsigned int>(n));
    MD5Final(ours, &context);
    OpensslMd5(data.data(), n, theirs);
    if (memcmp(ours, theirs, 16) != 0) return false;
  }
  return true;
}

}  // namespace

BENCHMARK(BM_CnxMD5)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_OpenSSL_MD5)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_CnxMD5_Blocks4K)->Arg(1 << 20);
BENCHMARK(BM_OpenSSL_MD5_Blocks4K)->Arg(1 << 20);
BENCHMARK(BM_CnxMD5_Object)->Arg(64)->Arg(4 << 10);

int main(int argc, char** argv) {
  if (!SameDigests()) {
    fprintf(stderr, "md5_bench: CnxMD5 and OpenSSL disagree\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
