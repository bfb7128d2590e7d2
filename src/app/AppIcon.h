// The application icon, shown on both windows and in the desktop's launcher.
#pragma once

#include <QIcon>

QIcon orvaneIcon();
