// Load bench of the place service: C concurrent clients, each on one kept-
// alive HTTPS connection (as a load balancer holds them), post a realistic
// page of five-pass candidates to a running elvan-places.
//   --new-connections  a connection and a full TLS handshake per request
//   --resume           a connection per request, resuming the TLS session
//   --large            the largest request allowed (10 000 places) instead
//   --seconds S        stop after S seconds even if requests are left
//   --error-times FILE one line per failed request: start and end, ns of
//                      the system clock (to tell failures in flight at a
//                      given moment from the others)
// Last line: errors=E rps=R p50_ms=A p99_ms=B
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "places/wire.h"
#include "places_page.h"

using namespace elvan::places;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t collect(char* d, std::size_t n, std::size_t m, void* out) {
  static_cast<std::string*>(out)->append(d, n * m);
  return n * m;
}

std::mutex share_mutex;
void lock_share(CURL*, curl_lock_data, curl_lock_access, void*) { share_mutex.lock(); }
void unlock_share(CURL*, curl_lock_data, void*) { share_mutex.unlock(); }

}  // namespace

int main(int argc, char** argv) {
  std::string url, ca;
  int clients = 64;
  long requests = 50000;
  double seconds_limit = 0;
  std::string error_times;
  bool new_connections = false, resume = false, large = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--new-connections" || a == "--resume" || a == "--large") {
      (a == "--large" ? large : a == "--resume" ? resume : new_connections) = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (a == "--url") url = argv[i + 1];
    else if (a == "--ca") ca = argv[i + 1];
    else if (a == "--clients") clients = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--requests") requests = std::max(1L, std::atol(argv[i + 1]));
    else if (a == "--seconds") seconds_limit = std::atof(argv[i + 1]);
    else if (a == "--error-times") error_times = argv[i + 1];
    ++i;
  }
  if (url.empty()) {
    std::fprintf(stderr, "usage: places_load_bench --url URL [--ca FILE] [--clients N] [--requests N] "
                 "[--new-connections|--resume] [--large]\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string body = request_body(large ? largest_request() : page());
  const std::size_t expected_rows = large ? 0 : 15;
  // Resumption: the TLS sessions are kept across connections, as a reader
  // that keeps one share for all its requests does.
  CURLSH* share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  new_connections = new_connections || resume;

  // Every client connects and posts once before the clock starts, so that
  // the figures are the steady state and not the connection burst.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<long> next{0};
  std::atomic<long> errors{0};
  std::vector<std::vector<double>> latencies(clients);
  std::mutex failed_mutex;
  std::vector<std::pair<long long, long long>> failed;  // system clock, ns
  const auto wall_ns = [] {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
  };
  Clock::time_point stop_at = Clock::time_point::max();
  auto worker = [&](int id) {
    CURL* h = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    std::string reply;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
    if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    // The reader opens a connection per page; a load balancer keeps them.
    if (new_connections) curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    if (resume) curl_easy_setopt(h, CURLOPT_SHARE, share);
    if (curl_easy_perform(h) != CURLE_OK) ++errors;
    ++ready;
    while (!go) std::this_thread::yield();
    while (next.fetch_add(1) < requests && Clock::now() < stop_at) {
      reply.clear();
      const long long w0 = wall_ns();
      const auto t0 = Clock::now();
      const CURLcode rc = curl_easy_perform(h);
      latencies[id].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      const auto places = rc == CURLE_OK ? parse_reply(reply) : std::nullopt;
      if (rc != CURLE_OK || status != 200 || !places || places->size() < expected_rows) {
        ++errors;
        std::lock_guard lock(failed_mutex);
        failed.emplace_back(w0, wall_ns());
      }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) threads.emplace_back(worker, i);
  while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = Clock::now();
  if (seconds_limit > 0)
    stop_at = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds_limit));
  go = true;
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  const auto pct = [&](double p) {
    return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))];
  };
  std::printf("%s clients=%d requests=%zu body_bytes=%zu seconds=%.2f p90_ms=%.2f p999_ms=%.2f max_ms=%.2f\n",
              resume ? "resume" : new_connections ? "new-connections" : "keep-alive", clients, all.size(), body.size(), seconds, pct(0.9), pct(0.999), all.empty() ? 0.0 : all.back());
  std::printf("errors=%ld rps=%.0f p50_ms=%.2f p99_ms=%.2f\n", errors.load(), all.size() / seconds, pct(0.5),
              pct(0.99));
  if (!error_times.empty()) {
    if (FILE* f = std::fopen(error_times.c_str(), "w")) {
      for (const auto& [a, b] : failed) std::fprintf(f, "%lld %lld\n", a, b);
      std::fclose(f);
    }
  }
  curl_share_cleanup(share);
  return errors.load() == 0 ? 0 : 1;
}
