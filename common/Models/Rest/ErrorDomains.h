#pragma once

// The errors (kivo::Error) of failed requests as the REST layer reports them. Three domains occur:
// - NSURLErrorDomain: the request failed on the network (URLErrorCode below);
// - kRestErrorDomain: the request got an answer that was not acceptable (an HTTP status outside
//   200-299, with the answer under kFailingURLResponseErrorKey) or could not be mapped;
// - "HTTP" (kHTTPErrorDomain): an HTTP status failure as the records report it, the status as
//   code (made from a kRestErrorDomain error by DravoModel::dravoModelErrorWithError).

#include "platform/Error.h"

namespace kivo {

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kRestErrorDomain = "KivoRestErrorDomain";
inline constexpr const char* kHTTPErrorDomain = "HTTP";

// User information keys besides Error::LocalizedDescriptionKey.
// The body text of a failed answer.
inline constexpr const char* NSLocalizedRecoverySuggestionErrorKey = "LocalizedRecoverySuggestion";
// The URL of the failed request (a QUrl).
inline constexpr const char* kFailingURLErrorKey = "KivoRestErrorFailingURL";
// The answer of the failed request (an HTTPResponse).
inline constexpr const char* kFailingURLResponseErrorKey = "KivoRestErrorFailingURLResponse";

// Codes of NSURLErrorDomain.
enum URLErrorCode : int {
    URLErrorUnknown = -1,
    URLErrorCancelled = -999,
    URLErrorBadURL = -1000,
    URLErrorTimedOut = -1001,
    URLErrorCannotFindHost = -1003,
    URLErrorCannotConnectToHost = -1004,
    URLErrorNetworkConnectionLost = -1005,
    URLErrorNotConnectedToInternet = -1009,
    URLErrorBadServerResponse = -1011,
    URLErrorDataLengthExceedsMaximum = -1103,
    URLErrorSecureConnectionFailed = -1200,
};

// Codes of kRestErrorDomain.
enum RestErrorCode : int {
    RestErrorUnacceptableStatusCode = 1, // an HTTP status outside 200-299
    RestErrorUnmappableResponse = 2,     // not JSON, or not the shape the mapping reads
};

} // namespace kivo
