#pragma once
// The golden table of tests/data/stanza/golden.txt, shared by the in-process test and the
// sorvo-tool test.
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

struct GoldenRow {
    QString name;
    QString input;
    QString fields;  // empty when the row gives none
    QString written; // empty for a failing row
    QString failure; // empty for a succeeding row
};

inline QList<GoldenRow> loadGolden(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QList<GoldenRow> rows;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("## "))) {
            rows.append(GoldenRow{line.mid(3), {}, {}, {}, {}});
            continue;
        }
        if (rows.isEmpty() || line.size() < 2 || line.at(1) != QLatin1Char(' '))
            continue;
        const QString value = line.mid(2);
        switch (line.at(0).unicode()) {
        case '<':
            rows.last().input = value;
            break;
        case '=':
            rows.last().fields = value;
            break;
        case '>':
            rows.last().written = value;
            break;
        case '!':
            rows.last().failure = value;
            break;
        }
    }
    return rows;
}
