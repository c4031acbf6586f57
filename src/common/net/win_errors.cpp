/*
 * Translates libcurl result codes into the WinHTTP and Win32 error numbers the client reports, and
 * picks out the results meaning the request never reached the server, which drive the switch to
 * the system proxy.
 */
#include "common/net/win_errors.h"

namespace net {

std::uint32_t Win32ErrorOf(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kWinHttpNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kWinHttpCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return kWinHttpTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return kWinHttpSecureFailure;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return kWinHttpConnectionError;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
      return kWinHttpInvalidServerResponse;
    case CURLE_TOO_MANY_REDIRECTS:
      return kWinHttpRedirectFailed;
    case CURLE_OUT_OF_MEMORY:
      return kErrorNotEnoughMemory;
    case CURLE_URL_MALFORMAT:
      return kWinHttpInvalidUrl;
    case CURLE_ABORTED_BY_CALLBACK:
    // CURLE_WRITE_ERROR is what libcurl reports when a write callback takes fewer bytes than
    // offered.
    case CURLE_WRITE_ERROR:
      return kWinHttpOperationCancelled;
    // Every code not listed here becomes the internal error.
    default:
      return kWinHttpInternalError;
  }
}

// The pinned-key and certificate-status failures map to a secure failure above but are not listed
// here, so they never switch to the proxy.
bool IsSendFailure(CURLcode code, bool connected) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SEND_ERROR:
      return true;
    // A timeout counts only while no connection was made, during the connect phase; a timeout once
    // connected does not.
    case CURLE_OPERATION_TIMEDOUT:
      return !connected;
    default:
      return false;
  }
}

}  // namespace net
