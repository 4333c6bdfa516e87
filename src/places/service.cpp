/*
 * Chooses where candidates become places: at the service named in a file of the working folder, or
 * in this process when none is named. locate_places() reads that file anew on each call, has it
 * parsed into a URL and an optional CA file, then calls either Client::request() or consolidate().
 */
#include "places/service.h"

#include <fstream>
#include <sstream>

#include "places/wire.h"

namespace elvan::places {

namespace {

std::string_view trim(std::string_view s) {
  const auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<ServiceSetting> parse_service_setting(std::string_view text,
                                                    const std::filesystem::path& root) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // Notepad's BOM
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    // Blank and # lines do not count: the first line kept is the URL, the second the CA file.
    if (!line.empty() && line.front() != '#') lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  if (lines.empty()) return std::nullopt;

  ServiceSetting setting;
  setting.url = std::string(lines[0]);
  const std::size_t scheme = setting.url.find("://");
  const std::size_t path = scheme == std::string::npos ? std::string::npos : setting.url.find('/', scheme + 3);
  if (path == std::string::npos) {
    setting.url += kEndpointPath;
  } else if (path + 1 == setting.url.size()) {
    setting.url.pop_back();
    setting.url += kEndpointPath;
  }
  if (lines.size() > 1) {
    // Through u8string, the bytes are read as UTF-8 whatever the system's code page.
    std::filesystem::path ca(std::u8string(lines[1].begin(), lines[1].end()));
    setting.ca_file = ca.is_absolute() ? ca : root / ca;
  }
  return setting;
}

std::optional<ServiceSetting> load_service_setting(const common::WorkingFolder& folder) {
  std::ifstream in(folder.path(kServiceFile), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return parse_service_setting(text.str(), folder.root());
}

ServiceResult locate_places(const common::WorkingFolder& folder, const common::ProxySettings& proxies,
                            std::span<const Candidate> candidates) {
  const auto setting = load_service_setting(folder);
  // Only a missing setting leads here; a failed request is returned as a failure, not recomputed
  // locally.
  if (!setting) return ServiceResult::success(consolidate(candidates));
  ClientSettings client;
  client.url = setting->url;
  client.http_proxy = proxies.adresse_1;
  client.https_proxy = proxies.adresse_2;
  client.ca_file = setting->ca_file;
  return Client(std::move(client)).request(candidates);
}

}  // namespace elvan::places
