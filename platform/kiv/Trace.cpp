/*
 * Keeps a level mask for each facility name a handle asks for and passes messages to a single
 * shared sink. A spec is parsed into requested masks, which are then copied into the masks the
 * handles point at, so a new spec reaches existing handles without rebuilding them. Messages go to
 * the installed sink, or to a standard error sink made on demand.
 */
#include "kiv/Trace.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace Kiv {

namespace {

// Per-facility level masks. Nodes of a std::map keep their addresses, so a
// handle can hold a pointer to its mask for the life of the process.
struct TraceConfig {
  std::map<std::string, unsigned> masks;
  std::map<std::string, unsigned> requested;  // the last spec, for facilities registered later
  Ptr<TraceSink> sink;

  TraceConfig() {
    if (char const* env = std::getenv("KIVTRACE")) parse(env);
  }

  void parse(std::string const& spec) {
    requested.clear();
    std::size_t start = 0;
    while (start <= spec.size()) {
      std::size_t end = spec.find_first_of(", ", start);
      if (end == std::string::npos) end = spec.size();
      std::string item = spec.substr(start, end - start);
      start = end + 1;
      if (item.empty()) continue;
      unsigned mask = 0x3FF;
      auto slash = item.find('/');
      std::string facility = item.substr(0, slash);
      if (slash != std::string::npos) {
        std::string range = item.substr(slash + 1);
        auto dash = range.find('-');
        int lo = std::atoi(range.substr(0, dash).c_str());
        int hi = dash == std::string::npos ? lo : std::atoi(range.substr(dash + 1).c_str());
        mask = 0;
        // Bounds are clamped to 0 to 9: "7-9" sets bits 7, 8 and 9 (0x380), while a reversed range
        // such as "9-7" sets none.
        for (int l = std::max(lo, 0); l <= std::min(hi, 9); ++l) mask |= 1U << l;
      }
      // A facility named twice gets the union: "A/1,A/3" gives 0x0A.
      requested[facility] |= mask;
    }
    // Written in place because handles hold these addresses; a facility the new spec leaves out
    // drops to 0.
    for (auto& [name, mask] : masks) mask = maskFor(name);
  }

  unsigned maskFor(std::string const& facility) const {
    auto it = requested.find(facility);
    return it == requested.end() ? 0 : it->second;
  }

  unsigned const* maskOf(std::string const& facility) {
    auto [it, inserted] = masks.try_emplace(facility, 0);
    if (inserted) it->second = maskFor(facility);
    return &it->second;
  }
};

// Built on first use, so a handle constructed during static initialisation of another source file
// finds it ready.
TraceConfig& config() {
  static TraceConfig instance;
  return instance;
}

}  // namespace

TraceHandle::TraceHandle(char const* facility) : facility_(facility), mask_(config().maskOf(facility)) {}

void StderrTraceSink::write(TraceRecord const& r) {
  std::fprintf(stderr, "%s[%d] %s: %s\n", r.module.c_str(), r.level, r.function.c_str(), r.message.c_str());
}

std::vector<std::string> MemoryTraceSink::messages() const {
  std::vector<std::string> out;
  out.reserve(records.size());
  for (auto const& r : records) out.push_back(r.message);
  return out;
}

void traceSinkIs(Ptr<TraceSink> const& sink) { config().sink = sink; }

Ptr<TraceSink> traceSink() {
  auto& c = config();
  if (!c.sink) c.sink = make<StderrTraceSink>();
  return c.sink;
}

void traceLevelsIs(String8 const& spec) { config().parse(spec); }

void traceHelper(TraceHandle const&, char const* context, int level, char const* module, int line,
                 char const* function, std::string const& message) {
  // The returned Ptr holds the sink until write() returns, even if write() installs another one.
  traceSink()->write(TraceRecord{context, level, module, line, function, message});
}

}  // namespace Kiv
