#include "app/AppIcon.h"

QIcon orvaneIcon() {
    // Filled from the resources once the icon set exists.
    return QIcon();
}
