#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "app/AppIcon.h"

namespace {

class AppIconSize : public ::testing::TestWithParam<int> {};

// Every size the desktop asks for must come from its own image, not from a
// scaled neighbour or an empty icon (lost resources in the static library).
TEST_P(AppIconSize, HasItsOwnOpaqueImage) {
    const int size = GetParam();
    const QIcon icon = orvaneIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));

    const QImage image = icon.pixmap(QSize(size, size)).toImage();
    ASSERT_EQ(image.size(), QSize(size, size));
    EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 4)), 255) << "tile centre should be opaque";
    EXPECT_LT(qAlpha(image.pixel(0, 0)), 128) << "rounded corner should be cut away";
}

INSTANTIATE_TEST_SUITE_P(Sizes, AppIconSize, ::testing::Values(16, 22, 24, 32, 48, 64, 128, 256),
                         [](const auto& info) { return std::to_string(info.param) + "px"; });

}  // namespace
