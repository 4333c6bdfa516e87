// The program's own way to the place service for one page: reads
// Service_places.txt in a working folder and asks the service it names.
//   places_read_page FOLDER      prints rows=N, or the failure; 0 when rows came
#include <cstdio>

#include "common/working_folder.h"
#include "places/service.h"
#include "places_page.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: places_read_page FOLDER\n");
    return 2;
  }
  const elvan::common::WorkingFolder folder{std::filesystem::path(argv[1])};
  if (!elvan::places::load_service_setting(folder)) {
    std::fprintf(stderr, "no service named in %s/Service_places.txt\n", argv[1]);
    return 1;
  }
  const auto r = elvan::places::locate_places(folder, {}, page());
  if (!r.ok()) {
    std::printf("failed: %s\n", r.detail.c_str());
    return 1;
  }
  std::printf("rows=%zu\n", r.places.size());
  return r.places.empty() ? 1 : 0;
}
