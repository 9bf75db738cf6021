// Http::kAssets: the dashboard's files (its page, script and style, and the
// Chart.js library from the system's package), compiled into the program at
// build time, so that the page is served by the simulator itself and nothing
// is fetched from elsewhere when it runs.
#pragma once
#include <string_view>
#include <vector>

namespace Http {

struct Asset {
  char const* path;         // as requested, e.g. "/dashboard.js"
  char const* contentType;  // without parameters; the text is UTF-8
  std::string_view content;
};

extern std::vector<Asset> const kAssets;

}  // namespace Http
