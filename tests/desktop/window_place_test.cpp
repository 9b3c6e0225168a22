#include <gtest/gtest.h>

#include "common_ui/window_place.h"

using namespace brv;

TEST(WindowPlace, AFrameOffEveryScreenComesBackOntoTheNearest) {
    // Two screens side by side, the left one with a panel along its top.
    const QList<QRect> areas = {QRect(0, 30, 1280, 770), QRect(1280, 0, 1920, 1080)};
    struct Case {
        const char *name;
        QRect frame, want;
    } cases[] = {
        {"whole on the first", QRect(100, 100, 600, 400), QRect(100, 100, 600, 400)},
        {"whole on the second", QRect(1500, 100, 600, 400), QRect(1500, 100, 600, 400)},
        {"across both", QRect(1000, 100, 600, 400), QRect(1000, 100, 600, 400)},
        {"body below the screen", QRect(100, 700, 600, 400), QRect(100, 700, 600, 400)},
        {"title bar under the panel", QRect(100, 0, 600, 400), QRect(100, 30, 600, 400)},
        {"above the screens", QRect(100, -500, 600, 400), QRect(100, 30, 600, 400)},
        {"far right", QRect(9000, 200, 600, 400), QRect(2600, 200, 600, 400)},
        {"far below the second", QRect(2000, 5000, 600, 400), QRect(2000, 680, 600, 400)},
        {"only a sliver of title bar", QRect(-590, 100, 600, 400), QRect(0, 100, 600, 400)},
        // The caption starts at the title bar's left end: a grip is not enough.
        {"two thirds of the title bar off the left edge", QRect(-400, 100, 600, 400), QRect(0, 100, 600, 400)},
        {"a pixel off the right edge", QRect(2601, 200, 600, 400), QRect(2600, 200, 600, 400)},
        {"title bar across a gap between screens", QRect(900, 10, 600, 400), QRect(680, 30, 600, 400)},
        {"larger than the screen", QRect(-4000, -4000, 3000, 2000), QRect(0, 30, 3000, 2000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FrameOnScreen(c.frame, areas, 24), c.want);
    }
    // Without a screen there is nothing to come back onto.
    EXPECT_EQ(FrameOnScreen(QRect(-9000, 0, 10, 10), {}, 24), QRect(-9000, 0, 10, 10));
    EXPECT_EQ(NearestScreenArea(QRect(9000, 200, 10, 10), areas), areas[1]);
    EXPECT_EQ(NearestScreenArea(QRect(1200, 200, 200, 10), areas), areas[1]);
}
