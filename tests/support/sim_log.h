// Reads halyard-sim's JSON Lines log (--log FILE) for assertions.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace halyard::test {

// Every event written so far, in order; empty when the file cannot be read.
inline std::vector<QJsonObject> readSimLog(const QString& path)
{
    std::vector<QJsonObject> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (!line.isEmpty())
            out.push_back(QJsonDocument::fromJson(line).object());
    }
    return out;
}

}  // namespace halyard::test
