/*
 * Appends one family after another to a single string: a HELP and a TYPE line, then the family's
 * samples, each on a line of its own.
 */
#include "bridge/http/ServerMetricsText.h"

#include "bridge/http/MetricsText.h"

namespace Http {

std::string serverMetricsText(ServerFigures const& f) {
  std::string text;
  auto const family = [&](char const* name, char const* type, char const* help) {
    text.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  };
  family("sb820_build_info", "gauge", "The program's version, as a label; always 1.");
  // The version stands inside a quoted label, where a raw quote, backslash or line end would break
  // the line, hence escapeLabelValue.
  text.append("sb820_build_info{version=\"").append(escapeLabelValue(f.version)).append("\"} 1\n");
  family("sb820_http_connections_open", "gauge", "HTTP connections open now.");
  text.append("sb820_http_connections_open ").append(std::to_string(f.connectionsOpen)).append("\n");
  family("sb820_http_streams_open", "gauge", "Stream clients (/api/stream) connected now.");
  text.append("sb820_http_streams_open ").append(std::to_string(f.streamsOpen)).append("\n");
  family("sb820_http_refused_total", "counter", "HTTP connections and requests refused, by reason.");
  for (std::size_t i = 0; i < kRefusalNames.size(); ++i) {
    // Without counters a reason still gets its line, with 0. The cast needs kRefusalNames in the
    // order of Refusal's values, counted from 0.
    std::uint64_t const n = f.counters ? f.counters->refusals(static_cast<Refusal>(i)) : 0;
    text.append("sb820_http_refused_total{reason=\"")
        .append(kRefusalNames[i])
        .append("\"} ")
        .append(std::to_string(n))
        .append("\n");
  }
  return text;
}

}  // namespace Http
