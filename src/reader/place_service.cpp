/*
 * Adapts places::locate_places to the callable the reader expects, keeping its own folder and
 * proxy settings inside the returned function.
 */
#include "reader/place_service.h"

#include "places/service.h"

namespace elvan::reader {

PlaceService installation_place_service(common::WorkingFolder folder, common::ProxySettings proxies) {
  return [folder = std::move(folder), proxies = std::move(proxies)](
             const std::vector<Candidate>& candidates) -> std::optional<std::vector<Place>> {
    const places::ServiceResult result = places::locate_places(folder, proxies, candidates);
    // A failed lookup becomes nullopt, which the reader reports as a service warning; an empty
    // list of places is a valid reply and means something else there.
    if (!result.ok()) return std::nullopt;
    return result.places;
  };
}

}  // namespace elvan::reader
