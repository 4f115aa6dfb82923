#include "http/curl_trust_store.hpp"

#include <cstring>
#include <string>

#include "platform/platform.hpp"

namespace http {
namespace {

// Sees every TLS record header that arrives. A plain HTTP server answering
// the client's hello sends text that begins "HTTP/" where a record should be.
void onTlsMessage(int writing, int, int contentType, const void* buf, size_t len, SSL*, void* arg) {
  if (writing != 0 || contentType != SSL3_RT_HEADER || len < 5) return;
  if (std::memcmp(buf, "HTTP/", 5) == 0) *static_cast<bool*>(arg) = true;
}

}  // namespace

// Where the TLS library would load its default bundle file (SSL_CERT_FILE
// unset), the system's hashed directory is used instead: it holds the same
// certificates, and looking up the few that a chain needs costs far less
// than parsing the whole bundle on every run.
bool loadTrustStore(const tlsFunctions& tls, SSL_CTX* ctx) {
  const std::string file = platform::getEnv("SSL_CERT_FILE");
  const std::string dir = platform::getEnv("SSL_CERT_DIR");
  const std::string systemDir = tls.DefaultCertDir();
  std::string dirs = dir.empty() ? systemDir : dir;
  if (!dir.empty() && file.empty()) dirs += ":" + systemDir;
  return tls.LoadVerifyLocations(ctx, file.empty() ? nullptr : file.c_str(), dirs.c_str()) == 1;
}

void watchForPlainHttp(const tlsFunctions& tls, SSL_CTX* ctx, bool* plainHttpAnswer) {
  tls.SetMsgCallback(ctx, onTlsMessage);
  // What SSL_CTX_set_msg_callback_arg stands for; that name is a macro
  // over the function found here.
  tls.CtxCtrl(ctx, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, plainHttpAnswer);
}

}  // namespace http
