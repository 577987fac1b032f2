/*
 * Feeds a whole buffer to zlib's deflate and grows the output 16 KiB at a time until the stream
 * reports its end, so a caller gets a complete gzip member or a null array, not a partial one.
 */
#include "common/Categories/DataCompression.h"

#include <zlib.h>

#include <limits>

namespace kivo {

QByteArray gzip(const QByteArray& data)
{
    // avail_in is a uInt, so the cast below would cut a larger size short.
    if (data.isEmpty() || quint64(data.size()) > std::numeric_limits<uInt>::max())
        return data;

    z_stream stream{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    // Window bits 15 plus 16: the gzip wrapper around the deflate stream.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();

    constexpr qsizetype kChunk = 16384;
    QByteArray compressed;
    compressed.resize(kChunk);
    int status = Z_OK;
    do {
        // total_out doubles as the write offset; data() is fetched again on each pass because
        // resize may move the bytes.
        if (qsizetype(stream.total_out) >= compressed.size())
            compressed.resize(compressed.size() + kChunk);
        stream.next_out = reinterpret_cast<Bytef*>(compressed.data()) + stream.total_out;
        stream.avail_out = uInt(compressed.size() - qsizetype(stream.total_out));
        status = deflate(&stream, Z_FINISH);
    } while (status == Z_OK || (status == Z_BUF_ERROR && stream.avail_out == 0));

    const bool finished = status == Z_STREAM_END;
    const qsizetype total = qsizetype(stream.total_out);
    // deflateEnd stands first in the condition so that it frees the state on failure too.
    if (deflateEnd(&stream) != Z_OK || !finished)
        return QByteArray();
    compressed.resize(total);
    return compressed;
}

} // namespace kivo
