// Http::MetricsRenderer: the boards' snapshots and the process's own figures
// in the Prometheus text exposition format (version 0.0.4), as served at
// /metrics; docs/metrics.md lists every family.
//
// Names follow the hardware-monitor exporter's convention under the prefix
// "sb820_": every sample of a board carries its "cell" and chip="sb820", and
// a sample of a fan, a PWM output or a temperature input its channel's name
// as "sensor" (fan1, pwm1, temp1). Free text (a fan's label) stands only on
// an info series, so that renaming a fan breaks none of its series; health
// is a state set. A value the board does not have (a status never published,
// a model value on the register chip) is left out rather than written as 0.
// The families, their help and their labels are the metric columns of the
// tables of what a board publishes (published/BoardFields.h).
//
// What a scrape costs: each sample's text up to its value is built once per
// board and kept, built again only when the board's labels change (a fan
// added, removed or renamed); a scrape copies it, writes the value with
// std::to_chars (the shortest text that reads back as the same number) and
// appends to one buffer the renderer keeps from scrape to scrape. A renderer
// serves one scrape at a time.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/http/BoardSnapshot.h"
#include "bridge/http/ProcessFigures.h"

namespace Http {

inline constexpr char const* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

class MetricsRenderer {
 public:
  MetricsRenderer();
  ~MetricsRenderer();
  MetricsRenderer(MetricsRenderer const&) = delete;
  MetricsRenderer& operator=(MetricsRenderer const&) = delete;

  // The text of these boards, in this order, and of the process (the
  // server's own figures when given); valid until the next call.
  std::string_view render(std::span<BoardSnapshot const* const> boards, ProcessFigures const& process = {},
                          ServerFigures const* server = nullptr);

 private:
  struct BoardText;
  std::string out_;
  std::string shape_;  // the labels of the board being looked at, to compare with its kept text's
  std::vector<BoardText> boards_;
};

// One rendering, with a renderer of its own.
std::string metricsText(std::vector<BoardSnapshot> const& boards, ProcessFigures const& process = {},
                        ServerFigures const* server = nullptr);

// A label value escaped for the text format (backslash, double quote, newline).
std::string escapeLabelValue(std::string const& value);

}  // namespace Http
