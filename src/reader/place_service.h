#pragma once
// The reader's place service over the places library: the installation's
// HTTPS service, or the same algorithm in-process when none is configured.
#include "common/proxy_file.h"
#include "common/working_folder.h"
#include "reader/localisation.h"

namespace elvan::reader {

PlaceService installation_place_service(common::WorkingFolder folder, common::ProxySettings proxies);

}  // namespace elvan::reader
