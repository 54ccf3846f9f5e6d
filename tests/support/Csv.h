#pragma once

// Reads CSV text as RFC 4180 writes it, for tests of the record file.

#include <QByteArray>
#include <QStringList>

#include <optional>
#include <vector>

namespace testsupport {

// A strict RFC 4180 reader: every record ends in CR LF, quotes only enclose
// whole fields. nullopt for anything else.
inline std::optional<std::vector<QStringList>> ParseCsv(const QByteArray &text)
{
    std::vector<QStringList> records;
    QStringList record;
    QByteArray field;
    bool quotedField = false;
    qsizetype i = 0;
    while (i < text.size()) {
        const char c = text.at(i);
        if (c == '"') {
            if (!field.isEmpty() || quotedField)
                return std::nullopt;
            quotedField = true;
            for (++i;; ++i) {
                if (i == text.size())
                    return std::nullopt;
                if (text.at(i) == '"') {
                    if (i + 1 < text.size() && text.at(i + 1) == '"')
                        ++i;
                    else
                        break;
                }
                field += text.at(i);
            }
            ++i;
        } else if (c == ',' || c == '\r') {
            if (c == '\r' && text.mid(i, 2) != "\r\n")
                return std::nullopt;
            record << QString::fromUtf8(field);
            field.clear();
            quotedField = false;
            if (c == '\r') {
                records.push_back(record);
                record.clear();
                ++i;
            }
            ++i;
        } else if (c == '\n' || quotedField) {
            return std::nullopt;
        } else {
            field += c;
            ++i;
        }
    }
    if (!record.isEmpty() || !field.isEmpty() || quotedField)
        return std::nullopt;
    return records;
}

} // namespace testsupport
