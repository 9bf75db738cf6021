// The simulator's text tables: columns padded to their widest cell (the
// first left-aligned, the rest right-aligned) and numbers with a fixed count
// of decimals ("-" for none). The summary, the live view and the rack table
// print with them.
#pragma once
#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "published/NumberText.h"

namespace Sim::Text {

inline std::string fixed(double v, int decimals, char const* unit = "") {
  if (std::isnan(v)) return "-";
  if (auto const word = Published::nonFiniteText(v)) return std::string(*word);
  std::ostringstream s;
  s << std::fixed << std::setprecision(decimals) << v << unit;
  return s.str();
}

class Table {
 public:
  explicit Table(std::vector<std::string> heading) { rows_.push_back(std::move(heading)); }
  void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  void print(std::ostream& out) const {
    std::vector<std::size_t> width;
    for (auto const& r : rows_) {
      for (std::size_t i = 0; i < r.size(); ++i) {
        if (width.size() <= i) width.push_back(0);
        width[i] = std::max(width[i], display(r[i]));
      }
    }
    for (auto const& r : rows_) {
      out << "  ";
      for (std::size_t i = 0; i < r.size(); ++i) {
        std::string const pad(width[i] - display(r[i]), ' ');
        out << (i == 0 ? r[i] + pad : "  " + pad + r[i]);
      }
      out << '\n';
    }
  }

 private:
  // Printed width: UTF-8 continuation bytes take no column.
  static std::size_t display(std::string const& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  }
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace Sim::Text
