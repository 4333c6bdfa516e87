/*
 * Converts between the rows of the proxy file and the two proxy addresses. Loading turns the first
 * two rows into addresses, while proxy_rows keeps host and port as separate fields for writing.
 */
#include "common/proxy_file.h"

namespace elvan::common {

std::string proxy_address(const std::string& host, const std::string& port) {
  if (host.empty()) return {};
  std::string a = "http://" + host;
  if (!port.empty()) a += ":" + port;
  return a;
}

ProxySettings proxies_from_rows(const CsvTable& rows) {
  ProxySettings s;
  for (size_t i = 0; i < rows.size() && i < 2; ++i) {
    const CsvRow& row = rows[i];
    if (row.empty()) break;
    const std::string port = row.size() > 1 ? row[1] : std::string();
    (i == 0 ? s.adresse_1 : s.adresse_2) = proxy_address(row[0], port);
    if (row.size() == 1) break;
  }
  return s;
}

ProxySettings load_proxy_file(const std::filesystem::path& path) {
  auto rows = read_csv_file(path);
  if (!rows) return {};
  return proxies_from_rows(*rows);
}

CsvTable proxy_rows(const std::string& host_1, const std::string& port_1,
                    const std::string& host_2, const std::string& port_2) {
  return {{host_1, port_1}, {host_2, port_2}};
}

}  // namespace elvan::common
