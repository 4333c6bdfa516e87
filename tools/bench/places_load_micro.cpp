// In-process cost of one page, as the reader pays it offline and the server
// pays it per request: reading the request, merging, writing the reply.
#include <benchmark/benchmark.h>


#include "places/wire.h"
#include "places_page.h"

using namespace elvan::places;

namespace {

void BM_Consolidate(benchmark::State& state) {
  const auto k = page();
  for (auto _ : state) benchmark::DoNotOptimize(consolidate(k));
}
BENCHMARK(BM_Consolidate);

void BM_ConsolidateWorstRequest(benchmark::State& state) {
  const auto k = largest_request();
  for (auto _ : state) benchmark::DoNotOptimize(consolidate(k));
}
BENCHMARK(BM_ConsolidateWorstRequest)->Unit(benchmark::kMillisecond);

void BM_ParseRequest(benchmark::State& state) {
  const std::string body = request_body(page());
  for (auto _ : state) benchmark::DoNotOptimize(parse_request(body));
}
BENCHMARK(BM_ParseRequest);

void BM_ParseRequestOtherForm(benchmark::State& state) {
  // Same places with a member the reader never sends: the general parser.
  std::string body = request_body(page());
  body.insert(1, "\"x\":0,");
  for (auto _ : state) benchmark::DoNotOptimize(parse_request(body));
}
BENCHMARK(BM_ParseRequestOtherForm);

void BM_WholeRequest(benchmark::State& state) {
  const std::string body = request_body(page());
  for (auto _ : state) {
    auto r = parse_request(body);
    benchmark::DoNotOptimize(reply_body(consolidate(r.candidates)));
  }
}
BENCHMARK(BM_WholeRequest);

}  // namespace

BENCHMARK_MAIN();
