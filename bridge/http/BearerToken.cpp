/*
 * Reduces a token, given as text or as a one-line file, to a SHA-256 digest and compares presented
 * tokens by digest; reading a file ends in fromText, so both sources obey the same rules.
 */
#include "bridge/http/BearerToken.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Http {

namespace {

// A token file is a line, not a document: anything longer is a wrong file.
constexpr std::size_t kMaxTokenFile = 4096;

// Accepts '!' (0x21) to '~' (0x7e). Bytes from 0x80 up fail either way: negative where char is
// signed, too large where it is not.
bool visible(char c) { return c > ' ' && c < 0x7f; }

}  // namespace

BearerToken::Digest BearerToken::digestOf(std::string_view text) {
  Digest d{};
  SHA256(reinterpret_cast<unsigned char const*>(text.data()), text.size(), d.data());
  return d;
}

BearerToken BearerToken::fromText(std::string_view token) {
  if (token.empty()) throw TokenError("the token is empty");
  for (char c : token) {
    if (!visible(c)) throw TokenError("the token must be one line of visible characters, without blanks");
  }
  return BearerToken(digestOf(token));
}

BearerToken BearerToken::fromFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TokenError("cannot read the token file " + path + ": " + std::strerror(errno));
  std::string text;
  // Room for one byte over the limit: 4096 bytes pass the length test below, 4097 or more do not.
  text.resize(kMaxTokenFile + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) throw TokenError("cannot read the token file " + path + ": " + std::strerror(errno));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxTokenFile) throw TokenError("the token file " + path + " is longer than a token");
  // "abc\r\n" becomes "abc"; a second line end stays and makes fromText throw.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  try {
    BearerToken token = fromText(text);
    std::fill(text.begin(), text.end(), '\0');
    return token;
  } catch (TokenError const& e) {
    std::fill(text.begin(), text.end(), '\0');
    throw TokenError("the token file " + path + ": " + e.what());
  }
}

bool BearerToken::matches(std::string_view presented) const {
  Digest const d = digestOf(presented);
  // Both digests have 32 bytes, so a presented token of another length needs no case of its own.
  return CRYPTO_memcmp(d.data(), digest_.data(), d.size()) == 0;
}

}  // namespace Http
