#include "bridge/http/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace Http {

namespace {

// The reason OpenSSL queued last ("no start line", "key values mismatch"),
// and the queue emptied for the next one.
std::string openSslReason() {
  unsigned long last = 0;
  while (unsigned long const e = ERR_get_error()) last = e;
  if (last == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(last, text, sizeof text);
  return text;
}

}  // namespace

TlsContext::TlsContext(std::string const& certificateFile, std::string const& keyFile) {
  ERR_clear_error();
  context_ = SSL_CTX_new(TLS_server_method());
  if (!context_) throw TlsError("cannot set up TLS: " + openSslReason());
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  // Writes may return part of what they were given, and be retried with
  // the rest from another buffer, as a socket's send is.
  SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_options(context_, SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_use_certificate_chain_file(context_, certificateFile.c_str()) != 1) {
    std::string const why = openSslReason();
    SSL_CTX_free(context_);
    throw TlsError("cannot use the certificate " + certificateFile + ": " + why);
  }
  if (SSL_CTX_use_PrivateKey_file(context_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    std::string const why = openSslReason();
    SSL_CTX_free(context_);
    if (why.find("key values mismatch") != std::string::npos) {
      throw TlsError("the private key " + keyFile + " does not belong to the certificate " + certificateFile);
    }
    throw TlsError("cannot use the private key " + keyFile + ": " + why);
  }
  if (SSL_CTX_check_private_key(context_) != 1) {
    std::string const why = openSslReason();
    SSL_CTX_free(context_);
    throw TlsError("the private key " + keyFile + " does not belong to the certificate " + certificateFile +
                   ": " + why);
  }
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

}  // namespace Http
