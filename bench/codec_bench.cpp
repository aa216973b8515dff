// Encoding and decoding of a full-size datagram of mixed text, beside a plain copy of the same
// bytes as the baseline.
#include <benchmark/benchmark.h>

#include <string>

#include "net/udp_endpoint.hpp"
#include "sync/datagram.hpp"
#include "sync/utf.hpp"

namespace {

constexpr std::uint32_t kId = 4294967295u;

// ASCII, umlauts and emoji, cut to fill the receive buffer exactly.
std::u16string MixedText() {
  const std::u16string piece = u"Grüße aus Köln: 10 € für ☕ und 🥨 😀\r\n";
  std::u16string text;
  while (tavelin::EncodeDatagram(kId, text + piece).size() <= tavelin::kReceiveBufferSize) {
    text += piece;
  }
  for (char16_t unit : piece) {
    if (tavelin::EncodeDatagram(kId, text + unit).size() > tavelin::kReceiveBufferSize) break;
    text += unit;
  }
  return text;
}

const std::u16string& Text() {
  static const std::u16string text = MixedText();
  return text;
}

const std::string& Payload() {
  static const std::string payload = tavelin::EncodeDatagram(kId, Text());
  return payload;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Payload().size()));
}

void BM_CopyBaseline(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy = Payload();
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

void BM_Encode(benchmark::State& state) {
  for (auto _ : state) {
    std::string payload = tavelin::EncodeDatagram(kId, Text());
    benchmark::DoNotOptimize(payload.data());
  }
  SetBytes(state);
}

void BM_Decode(benchmark::State& state) {
  for (auto _ : state) {
    auto datagram = tavelin::DecodeDatagram(Payload());
    benchmark::DoNotOptimize(datagram->text.data());
  }
  SetBytes(state);
}

}  // namespace

BENCHMARK(BM_CopyBaseline);
BENCHMARK(BM_Encode);
BENCHMARK(BM_Decode);
BENCHMARK_MAIN();
