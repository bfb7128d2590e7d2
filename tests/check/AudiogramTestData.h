// Checks the audiogram tests draw, and how they read colours off a picture.
#pragma once

#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>
#include <optional>

#include "check/records/CheckStore.h"

namespace audiogram_test {

inline QString dataPath(const char* name) {
    return QStringLiteral(ORVANE_CHECK_TEST_DATA "/") + QLatin1String(name);
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fixed example check of the README's picture (and its earlier check).
inline check::CheckRecord exampleCheck(const char* name = "example-check.json") {
    return check::checkFromJson(readFile(dataPath(name))).record.value();
}

// One result; what the record carries beyond these stays at its default.
inline check::EarResult earResult(check::Ear ear, int frequencyHz, std::optional<int> thresholdDb,
                                  check::ResultStatus status,
                                  std::optional<int> loudestDb = std::nullopt) {
    check::EarResult result;
    result.ear = ear;
    result.frequencyHz = frequencyHz;
    result.thresholdDb = thresholdDb;
    result.status = status;
    result.loudestDb = loudestDb;
    return result;
}

enum class Ink { Background, Red, Blue, Grey };

// What a pixel shows: the ears' colours, the comparison's grey, or paper and
// light gridlines.
inline Ink inkAt(const QImage& image, QPointF point) {
    const QColor c = image.pixelColor(point.toPoint());
    const int r = c.red(), g = c.green(), b = c.blue();
    if (r > g + 60 && r > b + 60) return Ink::Red;
    if (b > r + 60 && b > g + 60) return Ink::Blue;
    if (std::max({r, g, b}) < 185 && std::max({r, g, b}) - std::min({r, g, b}) < 30)
        return Ink::Grey;
    return Ink::Background;
}

}  // namespace audiogram_test
