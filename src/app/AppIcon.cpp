#include "app/AppIcon.h"

#include <QSize>
#include <QString>
#include <array>

// The icon images live in orvane_core, a static library: without a call that
// names them, the linker would drop them from the program.
static void registerIconResources() { Q_INIT_RESOURCE(orvane); }

QIcon orvaneIcon() {
    static const bool registered = (registerIconResources(), true);
    (void)registered;

    // PNGs only: the SVG icon engine is a separate Qt package that many
    // systems lack. Small sizes are drawn separately, not scaled down.
    static constexpr std::array sizes{16, 22, 24, 32, 48, 64, 128, 256};
    QIcon icon;
    for (int size : sizes) {
        icon.addFile(QStringLiteral(":/orvane/icons/%1.png").arg(size), QSize(size, size));
    }
    return icon;
}
