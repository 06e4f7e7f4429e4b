/*
 * Three stateless lookups turn failures from libcurl, OpenSSL's certificate check and the C
 * library's errno into the numbers declared in errors.h. Request::failureNumber picks between the
 * first two: a failed peer verification goes to the certificate lookup, any other libcurl code to
 * the general one. Each switch has a default, so an unlisted value still yields a valid number.
 */
#include "common/transfer/errors.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>

namespace qv::transfer {

int32_t winInetError(int curlCode) {
  using namespace wininet;
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_UNSUPPORTED_PROTOCOL: return kUnrecognizedScheme;
    case CURLE_URL_MALFORMAT: return kInvalidUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return kNameNotResolved;
    case CURLE_COULDNT_CONNECT: return kCannotConnect;
    // Also reached by a stalled transfer: Request::perform turns the abort from its idle check
    // into this code, which would otherwise fall to the default as 12004 instead of 12002.
    case CURLE_OPERATION_TIMEDOUT: return kTimeout;
    case CURLE_PARTIAL_FILE: return kConnectionAborted;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return kConnectionReset;
    case CURLE_SEND_FAIL_REWIND: return kForceRetry;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING: return kInvalidServerResponse;
    case CURLE_TOO_MANY_REDIRECTS: return kRedirectFailed;
    case CURLE_PEER_FAILED_VERIFICATION: return kInvalidCa;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    // addExtraCa returns this code when the host's CA file can't be loaded.
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT: return kSecureFailure;
    default: return kInternalError;
  }
}

int32_t certificateError(long verifyResult) {
  switch (verifyResult) {
    // libcurl checks the name before it takes the chain's result and leaves
    // its placeholder (1, "unspecified") when the name failed.
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return wininet::kCertNameInvalid;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return wininet::kCertDateInvalid;
    // Takes X509_V_OK too, so a failed check never comes out as success.
    default: return wininet::kInvalidCa;
  }
}

// Pass errno as saved right after the failing call, since later calls may overwrite it. ENOSPC,
// for example, gives 13, hence message 447.
int32_t fileCause(int err) {
  switch (err) {
    case ENOENT: return cause::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return cause::kBadPath;
    case EMFILE:
    case ENFILE: return cause::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return cause::kAccessDenied;
    case EIO: return cause::kHardIo;
    case ETXTBSY:
    // On Linux EAGAIN has the same value, so a separate case for it would not compile.
    case EWOULDBLOCK: return cause::kSharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return cause::kDiskFull;
    default: return cause::kGeneric;
  }
}

}  // namespace qv::transfer
