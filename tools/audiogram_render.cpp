// Writes a saved hearing check exactly as "Export..." does, in the format of
// OUT's suffix (png, svg, pdf, csv): audiogram_render OUT CHECK.json [EARLIER.json]
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

#include "check/charts/AudiogramExport.h"
#include "check/records/CheckStore.h"

namespace {

std::optional<check::CheckRecord> readCheck(const char* path) {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "audiogram_render: %s: %s\n", path, qPrintable(file.errorString()));
        return std::nullopt;
    }
    check::ParsedCheck parsed = check::checkFromJson(file.readAll());
    if (!parsed.record)
        std::fprintf(stderr, "audiogram_render: %s: %s\n", path, qPrintable(parsed.error));
    return parsed.record;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr,
                     "usage: audiogram_render OUT.{png,svg,pdf,csv} CHECK.json [EARLIER.json]\n");
        return 2;
    }
    // Needs no display: fonts and painting work on the offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const auto shown = readCheck(argv[2]);
    const auto earlier = argc == 4 ? readCheck(argv[3]) : std::nullopt;
    if (!shown || (argc == 4 && !earlier)) return 1;
    const QString error =
        check::exportCheck(QString::fromLocal8Bit(argv[1]), *shown, earlier ? &*earlier : nullptr);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "audiogram_render: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
