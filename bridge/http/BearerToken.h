// Http::BearerToken: the secret a steering request must present
// ("Authorization: Bearer <token>") when the server is given one. It is read
// from a file, never from the command line (where every user of the machine
// could read it), and only its SHA-256 digest is kept: a request's token is
// digested too and the two digests compared in constant time, so neither the
// time taken nor a memory dump tells anything about the token.
#pragma once
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Http {

class TokenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BearerToken {
 public:
  // The token in the file: its text without one final line end; it must be
  // one line of visible characters (no blanks: it travels in a header).
  // TokenError says why not, naming the file, never its content.
  static BearerToken fromFile(std::string const& path);
  static BearerToken fromText(std::string_view token);

  bool matches(std::string_view presented) const;

 private:
  using Digest = std::array<unsigned char, 32>;
  explicit BearerToken(Digest digest) : digest_(digest) {}
  static Digest digestOf(std::string_view text);
  Digest digest_;
};

}  // namespace Http
