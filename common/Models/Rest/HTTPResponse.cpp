/*
 * Turns an HTTP status code into its standard English reason phrase, using a fixed switch and no
 * shared state, so it can be called from any thread.
 */
#include "common/Models/Rest/HTTPResponse.h"

namespace kivo {

QString reasonPhraseForStatusCode(int statusCode)
{
    // Stays null unless a case matches, which is how the end of the function recognises an unknown
    // code.
    const char* phrase = nullptr;
    switch (statusCode) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    // Each case needs its break: without this one, 200 would fall through and come out as
    // "Created".
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non-Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    // 306 is reserved in HTTP and has no case, so it yields no phrase.
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    // The list is not continuous here: 418 to 421 have no case and are treated as unknown.
    case 422: phrase = "Unprocessable Entity"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    // Codes outside the list, such as 0, 299 or 599, are not replaced by a general phrase for
    // their class.
    default: break;
    }
    // An unknown code gives a null QString, for which isEmpty() is also true. The phrases are
    // plain ASCII, so Latin-1 decoding keeps them exact.
    return phrase ? QString::fromLatin1(phrase) : QString();
}

} // namespace kivo
