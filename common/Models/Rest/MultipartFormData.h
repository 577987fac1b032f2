#pragma once

// The body of a multipart form upload ("multipart/form-data"): form fields and file parts, in the
// order appended.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace kivo {

class MultipartFormData {
public:
    MultipartFormData();

    void appendPartWithFormData(const QByteArray& data, const QString& name);
    void appendPartWithFileData(const QByteArray& data, const QString& name, const QString& fileName,
                                const QString& mimeType);
    // Every value of `parameters` as a form field; nested maps and lists are named the way form
    // bodies name them ("message[text]", "ids[]").
    void appendPartsWithParameters(const QVariantMap& parameters);

    QByteArray boundary() const { return m_boundary; }
    // "multipart/form-data; boundary=...".
    QByteArray contentType() const;
    // The whole body with its closing boundary.
    QByteArray body() const;

private:
    struct Part {
        QByteArray headers;
        QByteArray data;
    };

    void appendParameter(const QString& name, const QVariant& value);

    QByteArray m_boundary;
    QList<Part> m_parts;
};

} // namespace kivo
