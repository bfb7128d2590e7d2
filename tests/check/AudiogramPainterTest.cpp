#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <ostream>

#include "AudiogramTestData.h"
#include "check/AudiogramPainter.h"

// Chart areas in test names and failures as x,y widthxheight.
inline void PrintTo(const QRectF& r, std::ostream* os) {
    *os << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}

using namespace check;
using audiogram_test::earResult;
using audiogram_test::Ink;
using audiogram_test::inkAt;

namespace {

struct MappingCase {
    QRectF area;
    double frequencyHz, levelDb;
    QPointF expected;
};

// Two chart sizes whose plots are 600 x 400 and 1200 x 800 pixels, the second
// moved from the origin; levels -20..60 dB, so 5 and 10 pixels per dB.
const QRectF Small(0, 0, 684, 474);
const QRectF Large(10, 20, 1284, 874);

class AudiogramMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(AudiogramMapping, PutsAResultWhereTheAxesSay) {
    const MappingCase& c = GetParam();
    const QPointF p = AudiogramPainter::pointFor(c.area, LevelRange{}, c.frequencyHz, c.levelDb);
    EXPECT_NEAR(p.x(), c.expected.x(), 0.01);
    EXPECT_NEAR(p.y(), c.expected.y(), 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    TwoSizes, AudiogramMapping,
    ::testing::Values(
        // Corners: 125 Hz at the left, 8 kHz at the right, -20 dB at the top.
        MappingCase{Small, 125, -20, {64, 44}}, MappingCase{Small, 8000, 60, {664, 444}},
        // Octaves are equal steps; higher levels are lower on the chart.
        MappingCase{Small, 250, 10, {164, 194}}, MappingCase{Small, 1000, 0, {364, 144}},
        MappingCase{Small, 4000, 35, {564, 319}},
        // 3 kHz lies log2(3/2) of an octave past 2 kHz.
        MappingCase{Small, 3000, 25, {522.4963, 269}}, MappingCase{Large, 125, -20, {74, 64}},
        MappingCase{Large, 8000, 60, {1274, 864}}, MappingCase{Large, 250, 10, {274, 364}},
        MappingCase{Large, 1000, 0, {674, 264}}, MappingCase{Large, 4000, 35, {1074, 614}},
        MappingCase{Large, 3000, 25, {990.9925, 514}}));

EarResult measured(Ear ear, int hz, int db) {
    return earResult(ear, hz, db, ResultStatus::Measured, db);
}
EarResult noResponse(Ear ear, int hz, std::optional<int> loudest) {
    return earResult(ear, hz, std::nullopt, ResultStatus::NoResponse, loudest);
}
EarResult notTested(Ear ear, int hz) {
    return earResult(ear, hz, std::nullopt, ResultStatus::NotTested);
}

struct RangeCase {
    const char* name;
    std::vector<EarResult> shown, comparison;
    LevelRange expected;
};

class AudiogramLevelRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(AudiogramLevelRange, CoversEveryDrawnLevelWithRoomToSpare) {
    const RangeCase& c = GetParam();
    CheckRecord shown, comparison;
    shown.results = c.shown;
    comparison.results = c.comparison;
    EXPECT_EQ(AudiogramPainter::levelRange(shown, &comparison), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudiogramLevelRange,
    ::testing::Values(RangeCase{"empty", {}, {}, {-20, 60}},
                      RangeCase{"inside",
                                {measured(Ear::Left, 1000, -15), measured(Ear::Right, 500, 55)},
                                {},
                                {-20, 60}},
                      RangeCase{"just below", {measured(Ear::Right, 1000, 56)}, {}, {-20, 70}},
                      RangeCase{"just above", {measured(Ear::Right, 1000, -16)}, {}, {-30, 60}},
                      RangeCase{"loudest level", {noResponse(Ear::Left, 8000, 80)}, {}, {-20, 90}},
                      RangeCase{"comparison", {}, {measured(Ear::Left, 2000, 70)}, {-20, 80}},
                      RangeCase{
                          "not drawn",
                          {notTested(Ear::Left, 1000), noResponse(Ear::Left, 2000, std::nullopt),
                           measured(Ear::Right, 16000, 90)},
                          {},
                          {-20, 60}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

// One right and one left result of each kind, apart from each other, with a
// comparison check at other levels.
class AudiogramDrawing : public ::testing::TestWithParam<QRectF> {
protected:
    void SetUp() override {
        shown.results = {measured(Ear::Right, 500, 5),
                         measured(Ear::Right, 1000, 15),
                         noResponse(Ear::Right, 4000, 45),
                         measured(Ear::Left, 1000, 35),
                         noResponse(Ear::Left, 2000, std::nullopt),
                         notTested(Ear::Left, 250),
                         notTested(Ear::Right, 8000)};
        comparison.results = {measured(Ear::Right, 250, 25), measured(Ear::Left, 8000, 5)};
        const QRectF area = GetParam();
        image = QImage(int(area.right()) + 10, int(area.bottom()) + 10, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        AudiogramPainter::paint(painter, area, shown, &comparison);
    }
    QPointF at(int hz, double db) const {
        return AudiogramPainter::pointFor(GetParam(),
                                          AudiogramPainter::levelRange(shown, &comparison), hz, db);
    }
    const double r = AudiogramPainter::SymbolRadius;
    CheckRecord shown, comparison;
    QImage image;
};

TEST_P(AudiogramDrawing, RightEarIsARedCircleAndLeftEarABlueCross) {
    for (const QPointF centre : {at(500, 5), at(1000, 15)}) {
        // A ring: red on the circle, paper inside it.
        EXPECT_EQ(inkAt(image, centre + QPointF(0, r)), Ink::Red);
        EXPECT_EQ(inkAt(image, centre + QPointF(0, -r)), Ink::Red);
        EXPECT_EQ(inkAt(image, centre + QPointF(r / 2, -r / 2)), Ink::Background);
    }
    // A cross: blue at the centre and along the diagonals, nothing straight above.
    const QPointF cross = at(1000, 35);
    EXPECT_EQ(inkAt(image, cross), Ink::Blue);
    EXPECT_EQ(inkAt(image, cross + QPointF(r * 0.7, r * 0.7)), Ink::Blue);
    EXPECT_EQ(inkAt(image, cross + QPointF(-r * 0.7, -r * 0.7)), Ink::Blue);
    EXPECT_EQ(inkAt(image, cross + QPointF(0, -r)), Ink::Background);
    // The right ear's thresholds are joined by a red line.
    EXPECT_EQ(inkAt(image, (at(500, 5) + at(1000, 15)) / 2), Ink::Red);
}

TEST_P(AudiogramDrawing, NoResponseIsTheSymbolWithADownwardArrowAtTheLoudestLevel) {
    const LevelRange range = AudiogramPainter::levelRange(shown, &comparison);
    const struct {
        QPointF centre;
        Ear ear;
        Ink ink;
    } cases[] = {
        {at(4000, 45), Ear::Right, Ink::Red},
        // Unknown loudest level: the bottom of the chart.
        {at(2000, range.bottomDb), Ear::Left, Ink::Blue},
    };
    for (const auto& c : cases) {
        const QPointF tip = AudiogramPainter::arrowTip(c.centre, c.ear);
        EXPECT_GT(tip.y(), c.centre.y() + AudiogramPainter::ArrowLength / 2) << "points down";
        EXPECT_EQ(inkAt(image, c.centre + (tip - c.centre) * 0.6), c.ink);
        EXPECT_EQ(inkAt(image, tip - (tip - c.centre) * 0.1), c.ink);
        const QPointF onSymbol = c.ear == Ear::Right ? c.centre + QPointF(r, 0) : c.centre;
        EXPECT_EQ(inkAt(image, onSymbol), c.ink);
    }
    // "No response" is not joined to the thresholds beside it.
    EXPECT_EQ(inkAt(image, (at(1000, 15) + at(4000, 45)) / 2), Ink::Background);
}

TEST_P(AudiogramDrawing, ComparisonIsGreyAndNotTestedIsNotDrawn) {
    EXPECT_EQ(inkAt(image, at(250, 25) + QPointF(0, r)), Ink::Grey);
    EXPECT_EQ(inkAt(image, at(8000, 5) + QPointF(r * 0.7, -r * 0.7)), Ink::Grey);

    CheckRecord tested = shown;
    std::erase_if(tested.results,
                  [](const EarResult& e) { return e.status == ResultStatus::NotTested; });
    ASSERT_EQ(tested.results.size(), shown.results.size() - 2);
    QImage withoutThem(image.size(), QImage::Format_RGB32);
    withoutThem.fill(Qt::black);
    QPainter painter(&withoutThem);
    AudiogramPainter::paint(painter, GetParam(), tested, &comparison);
    painter.end();
    EXPECT_EQ(withoutThem, image);
}

// A fine-method threshold: its symbol with a bar from the interval's low end
// to its high end, left out inside the ring; nothing beyond either end.
TEST_P(AudiogramDrawing, AnIntervalIsAVerticalBarThroughTheSymbol) {
    CheckRecord fine;
    fine.results = {measured(Ear::Right, 2000, 20)};
    fine.results[0].intervalDb = LevelInterval{14, 27};
    QImage drawn(image.size(), QImage::Format_RGB32);
    drawn.fill(Qt::black);
    QPainter painter(&drawn);
    AudiogramPainter::paint(painter, GetParam(), fine, nullptr);
    painter.end();
    const LevelRange range = AudiogramPainter::levelRange(fine, nullptr);
    auto point = [&](double db) { return AudiogramPainter::pointFor(GetParam(), range, 2000, db); };
    const struct {
        double levelDb;
        Ink ink;
    } rows[] = {
        {14.5, Ink::Red}, {16, Ink::Red},          {25, Ink::Red},
        {26.5, Ink::Red}, {12.5, Ink::Background}, {28.5, Ink::Background},
    };
    for (const auto& row : rows)
        EXPECT_EQ(inkAt(drawn, point(row.levelDb)), row.ink) << row.levelDb;
    EXPECT_EQ(inkAt(drawn, point(20) + QPointF(0, -r / 2)), Ink::Background) << "inside the ring";
    EXPECT_EQ(inkAt(drawn, point(20) + QPointF(0, r)), Ink::Red) << "the ring";
}

INSTANTIATE_TEST_SUITE_P(TwoSizes, AudiogramDrawing, ::testing::Values(Small, Large),
                         [](const auto& info) {
                             return info.param == Small ? std::string("Small")
                                                        : std::string("Large");
                         });

}  // namespace
