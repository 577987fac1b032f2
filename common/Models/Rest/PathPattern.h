#pragma once

// Path patterns of resources: "/calls/:modelId", "/calls/:call.modelId/shared_screens". A segment
// that begins with a colon names a key path of the record the path is for.

#include <QString>

namespace kivo {

class KeyValueRecord;

namespace pathpattern {

// `pattern` with every colon segment replaced by the record's value at the key path, as text,
// percent-escaped so that it stays one segment (no value gives an empty segment). A value of "."
// or ".." stays as it is; requests refuse paths with such segments (ObjectRequestOperation).
QString interpolate(const QString& pattern, const KeyValueRecord& record);

// Whether `path` (without query) fits `pattern`: the same number of segments, literal segments
// equal, colon segments matching any non-empty segment.
bool matches(const QString& pattern, const QString& path);

} // namespace pathpattern

} // namespace kivo
