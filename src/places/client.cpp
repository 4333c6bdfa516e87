#include "places/client.h"

#include <curl/curl.h>

#include <mutex>

#include "places/wire.h"

namespace elvan::places {

namespace {

// A reply is a few kilobytes; anything far larger is not the service.
constexpr std::size_t kMaxReply = std::size_t{4} << 20;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  const std::size_t n = size * count;
  if (out->size() + n > kMaxReply) return 0;  // makes curl fail the transfer
  out->append(data, n);
  return n;
}

bool starts_with(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::string_view(s).substr(0, prefix.size()) == prefix;
}

// One share for the whole program: a page's request reuses the connection
// of the previous page while the server keeps it open (10 s), and resumes
// its TLS session otherwise. A new TLS handshake costs the server about
// eight times the request itself. curl reuses a connection or a session only
// for the same host, port, proxy and certificate settings.
class Share {
 public:
  Share() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    for (curl_lock_data d : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
      curl_share_setopt(share_, CURLSHOPT_SHARE, d);
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  }
  CURLSH* get() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data d, curl_lock_access, void* self) {
    static_cast<Share*>(self)->mutexes_[d % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data d, void* self) { static_cast<Share*>(self)->mutexes_[d % kLocks].unlock(); }
  static constexpr int kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_ = nullptr;
  std::mutex mutexes_[kLocks];
};

// Never destroyed: a request may still run while the program exits.
CURLSH* shared_connections() {
  static Share* share = new Share;
  return share->get();
}

struct CurlHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

}  // namespace

ServiceResult Client::request(std::span<const Candidate> candidates) const {
  CURLSH* share = shared_connections();

  // Only HTTPS: the reply decides which rows of a copy are read.
  if (!starts_with(settings_.url, "https://"))
    return ServiceResult::error(Failure::bad_address, "the service address must start with https://");
  // An HTTPS endpoint goes through the HTTPS proxy; the HTTP one never applies.
  const std::string& proxy = settings_.https_proxy;

  CurlHandle c;
  if (!c.h) return ServiceResult::error(Failure::transport, "curl_easy_init failed");
  const std::string body = request_body(candidates);
  std::string reply;
  const std::string user_agent(kUserAgent);
  c.headers = curl_slist_append(c.headers, "Content-Type: application/json");
  c.headers = curl_slist_append(c.headers, "Expect:");

  curl_easy_setopt(c.h, CURLOPT_SHARE, share);
  curl_easy_setopt(c.h, CURLOPT_URL, settings_.url.c_str());
  curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.h, CURLOPT_POST, 1L);
  curl_easy_setopt(c.h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
  curl_easy_setopt(c.h, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(c.h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
  curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
  // An empty string forces a direct connection, whatever the environment says.
  curl_easy_setopt(c.h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(c.h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.ca_file.empty()) {
    // CAINFO replaces the bundle; the hashed system folder keeps public CAs.
    curl_easy_setopt(c.h, CURLOPT_CAINFO, settings_.ca_file.c_str());
    curl_easy_setopt(c.h, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &reply);

  const CURLcode rc = curl_easy_perform(c.h);
  if (rc != CURLE_OK) return ServiceResult::error(Failure::transport, curl_easy_strerror(rc));
  // The status is not examined: the body alone says whether rows came back.
  auto places = parse_reply(reply);
  if (!places) return ServiceResult::error(Failure::bad_reply, "the reply is not a list of numbers");
  return ServiceResult::success(std::move(*places));
}

}  // namespace elvan::places
