#pragma once
// "Proxy_IP.csv": row 1 is the HTTP proxy, row 2 the HTTPS proxy, each
// "host;port". Addresses are "http://host[:port]", or empty for none.
#include <filesystem>
#include <string>

#include "common/csv.h"

namespace elvan::common {

struct ProxySettings {
  std::string adresse_1;  // HTTP proxy
  std::string adresse_2;  // HTTPS proxy
  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

// Reading stops at a third row, at an empty row, or after a row with a single
// field (whose host is taken with an empty port); addresses not read stay empty.
ProxySettings proxies_from_rows(const CsvTable& rows);
std::string proxy_address(const std::string& host, const std::string& port);

// A missing or unreadable file gives no proxies; nothing is reported.
ProxySettings load_proxy_file(const std::filesystem::path& path);

// The rows written back by the advanced settings.
CsvTable proxy_rows(const std::string& host_1, const std::string& port_1,
                    const std::string& host_2, const std::string& port_2);

}  // namespace elvan::common
