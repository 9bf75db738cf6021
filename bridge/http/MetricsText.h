// Http::metricsText: the boards' snapshots in the Prometheus text exposition
// format (version 0.0.4), as served at /metrics.
//
// Names follow the hardware-monitor metrics of the standard node exporter
// (fan_rpm, pwm, temp_celsius, temp_highest_celsius, fault) under the prefix
// "sb820_"; every sample carries the board's "cell", and a fan's "fan",
// "group" and "label", a sensor's "sensor" and "label", an LED block's "led".
// A value the board does not have (a status never published, a model value
// on the register chip) is left out rather than written as 0. The families,
// their help and their labels are the metric columns of the tables of what
// a board publishes (published/BoardFields.h).
#pragma once
#include <string>
#include <vector>

#include "bridge/http/BoardSnapshot.h"

namespace Http {

inline constexpr char const* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string metricsText(std::vector<BoardSnapshot> const& boards);

// A label value escaped for the text format (backslash, double quote, newline).
std::string escapeLabelValue(std::string const& value);

}  // namespace Http
