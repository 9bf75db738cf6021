// Http::TlsContext: HTTPS for the board's server, with Debian's OpenSSL: a
// certificate chain and its private key from PEM files, TLS 1.2 at least.
// Loaded once before the server starts, so that a file that cannot be used is
// a clear message at start, not a failing handshake later.
#pragma once
#include <openssl/types.h>

#include <stdexcept>
#include <string>

namespace Http {

class TlsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TlsContext {
 public:
  // TlsError names the file and says what OpenSSL found wrong with it.
  TlsContext(std::string const& certificateFile, std::string const& keyFile);
  ~TlsContext();
  TlsContext(TlsContext const&) = delete;
  TlsContext& operator=(TlsContext const&) = delete;

  SSL_CTX* context() const { return context_; }

 private:
  SSL_CTX* context_ = nullptr;
};

}  // namespace Http
