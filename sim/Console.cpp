/*
 * Keeps note of whether a bar is drawn and how many table lines stand above the cursor, so that
 * clear() knows what to erase.
 */
#include "sim/Console.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace Sim {

void Console::progress(double now, double until, double wall) {
  if (!tty_) return;
  int const width = 40;
  // Capped at 1 so that the count of dots cannot go negative; 30 of 120 s gives 0.25, ten marks of
  // 40.
  double const f = until > 0 ? std::min(1.0, now / until) : 1.0;
  int const filled = static_cast<int>(f * width);
  std::ostringstream s;
  s << "\r  [" << std::string(filled, '#') << std::string(width - filled, '.') << "] " << std::setw(3)
    << static_cast<int>(f * 100) << " %  " << std::fixed << std::setprecision(0) << now << " of " << until
    << " s simulated, " << std::setprecision(1) << wall << " s";
  out_ << s.str() << std::flush;
  drawn_ = true;
}

void Console::live(std::string const& text) {
  if (!tty_) return;
  clear();
  out_ << text << std::flush;
  lines_ = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

void Console::clear() {
  if (!tty_) return;
  if (drawn_) out_ << "\r\x1b[K";
  // Each newline took the cursor down a row, so going up by their count returns to the table's
  // first row.
  if (lines_ > 0) out_ << "\x1b[" << lines_ << "A\r\x1b[J";
  drawn_ = false;
  lines_ = 0;
  out_ << std::flush;
}

}  // namespace Sim
