#include "reader/place_service.h"

#include "places/service.h"
#include "places/wire.h"

namespace elvan::reader {

PlaceService installation_place_service(common::WorkingFolder folder, common::ProxySettings proxies) {
  return [folder = std::move(folder), proxies = std::move(proxies)](
             const std::vector<Candidate>& candidates) -> std::optional<std::string> {
    const places::ServiceResult result = places::locate_places(folder, proxies, candidates);
    if (!result.ok()) return std::nullopt;
    return places::reply_body(result.places);
  };
}

}  // namespace elvan::reader
