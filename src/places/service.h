#pragma once
// Where the reader's places come from: the service named by the
// installation in "Service_places.txt", or the same algorithm in-process
// when the file is absent, so that the program works offline.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/proxy_file.h"
#include "common/working_folder.h"
#include "places/client.h"

namespace elvan::places {

inline constexpr std::string_view kServiceFile = "Service_places.txt";

struct ServiceSetting {
  std::string url;                 // the endpoint, path included
  std::filesystem::path ca_file;   // empty: the system's store only
};

// Line 1: the service address ("https://host[:port]", the endpoint path is
// added when none is given); line 2, optional: a CA file to trust as well,
// relative to the working folder. Lines starting with "#" are ignored.
// nullopt when the file is missing or holds no address.
std::optional<ServiceSetting> parse_service_setting(std::string_view text,
                                                    const std::filesystem::path& root);
std::optional<ServiceSetting> load_service_setting(const common::WorkingFolder& folder);

// The rows of one page. Reads the setting file on every call, as the
// program reads its files.
ServiceResult locate_places(const common::WorkingFolder& folder, const common::ProxySettings& proxies,
                            std::span<const Candidate> candidates);

}  // namespace elvan::places
