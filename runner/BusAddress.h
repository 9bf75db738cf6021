// Runner::BusAddress: the bus the chip is reached through, as --bus names it:
//
//   file:PATH[@BASE]   a register window: register r is the byte at BASE + r
//                      of the file (pread and pwrite of one byte), the form
//                      the kernel gives a port range (/dev/port), a PCI
//                      configuration or resource file and sysfs register
//                      files; BASE decimal or 0x hexadecimal, default 0
//   i2c:PATH@ADDR      the chip at the 7-bit address ADDR (0x03 to 0x77) on
//                      the SMBus of the i2c-dev adapter PATH (/dev/i2c-N)
//   sim[:SCENARIO]     the simulator's model chip in the process: of the
//                      board file's own board, or of the scenario's
//
// A PATH may hold '@'; only the last '@' followed by a number starts BASE.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace Runner {

struct FileBusAddress {
  std::string path;
  std::uint64_t base = 0;
};
struct I2cBusAddress {
  std::string path;
  unsigned address = 0;
};
struct SimBusAddress {
  std::string scenario;  // "" the board file's board
};
using BusAddress = std::variant<FileBusAddress, I2cBusAddress, SimBusAddress>;

// The address, or nothing when text is not one; why says what is wrong.
std::optional<BusAddress> parseBusAddress(std::string const& text, std::string* why);

// The largest BASE: every register offset (32 bits) above it stays a valid file offset.
inline constexpr std::uint64_t kLargestBase = (std::uint64_t{1} << 62);

}  // namespace Runner
