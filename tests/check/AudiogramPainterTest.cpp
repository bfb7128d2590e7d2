#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <ostream>

#include "AudiogramTestData.h"
#include "check/charts/AudiogramPainter.h"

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

// Two chart sizes whose margins leave 700 x 400 and 1400 x 800 pixels, the
// second moved from the origin; with levels -20..60 dB the plot fills them
// (seven octave widths of 20 dB across, 125 Hz and 8 kHz half an octave in
// from the frame), so 100 and 200 pixels per octave and per 20 dB. Two more
// leave room that is too tall or too wide, and the plot is centred in it.
const QRectF Small(0, 0, 784, 474);
const QRectF Large(10, 20, 1484, 874);
const QRectF Tall(0, 0, 784, 874);
const QRectF Wide(0, 0, 1484, 474);

class AudiogramMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(AudiogramMapping, PutsAResultWhereTheAxesSay) {
    const MappingCase& c = GetParam();
    const QPointF p = AudiogramPainter::pointFor(c.area, LevelRange{}, c.frequencyHz, c.levelDb);
    EXPECT_NEAR(p.x(), c.expected.x(), 0.01);
    EXPECT_NEAR(p.y(), c.expected.y(), 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    FourSizes, AudiogramMapping,
    ::testing::Values(
        // Corners: 125 Hz at the left, 8 kHz at the right, -20 dB at the top.
        MappingCase{Small, 125, -20, {114, 44}}, MappingCase{Small, 8000, 60, {714, 444}},
        // Octaves are equal steps; higher levels are lower on the chart.
        MappingCase{Small, 250, 10, {214, 194}}, MappingCase{Small, 1000, 0, {414, 144}},
        MappingCase{Small, 4000, 35, {614, 319}},
        // 3 kHz lies log2(3/2) of an octave past 2 kHz.
        MappingCase{Small, 3000, 25, {572.4963, 269}}, MappingCase{Large, 125, -20, {174, 64}},
        MappingCase{Large, 8000, 60, {1374, 864}}, MappingCase{Large, 250, 10, {374, 364}},
        MappingCase{Large, 1000, 0, {774, 264}}, MappingCase{Large, 4000, 35, {1174, 614}},
        MappingCase{Large, 3000, 25, {1090.9925, 514}},
        // Too tall: 700 x 400 moved down by half the spare 400; too wide:
        // moved right by half the spare 700.
        MappingCase{Tall, 125, -20, {114, 244}}, MappingCase{Tall, 8000, 60, {714, 644}},
        MappingCase{Wide, 125, -20, {464, 44}}, MappingCase{Wide, 8000, 60, {1064, 444}}));

struct ProportionCase {
    QRectF area;
    LevelRange range;
};

class AudiogramProportion : public ::testing::TestWithParam<ProportionCase> {};

// One octave as wide as 20 dB is tall, whatever the chart's shape, and the
// plot inside the margins and centred in them.
TEST_P(AudiogramProportion, AnOctaveIsAsWideAsTwentyDbAreTall) {
    const auto& [area, range] = GetParam();
    const QPointF low = AudiogramPainter::pointFor(area, range, 500, range.topDb);
    const QPointF octaveOn = AudiogramPainter::pointFor(area, range, 1000, range.topDb);
    const QPointF twentyDown = AudiogramPainter::pointFor(area, range, 500, range.topDb + 20);
    EXPECT_NEAR(octaveOn.x() - low.x(), twentyDown.y() - low.y(), 1.0);

    const QRectF plot = AudiogramPainter::plotArea(area, range);
    const QRectF room =
        area.adjusted(AudiogramPainter::LeftMargin, AudiogramPainter::TopMargin,
                      -AudiogramPainter::RightMargin, -AudiogramPainter::BottomMargin);
    EXPECT_TRUE(room.adjusted(-0.01, -0.01, 0.01, 0.01).contains(plot));
    EXPECT_NEAR(plot.center().x(), room.center().x(), 0.01);
    EXPECT_NEAR(plot.center().y(), room.center().y(), 0.01);
    // It touches the room on one side or the other: as large as it can be.
    EXPECT_TRUE(std::abs(plot.width() - room.width()) < 0.01 ||
                std::abs(plot.height() - room.height()) < 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    ScreenAndExports, AudiogramProportion,
    ::testing::Values(ProportionCase{QRectF(0, 0, 420, 320), {}},  // the window's smallest
                      ProportionCase{QRectF(0, 0, 620, 460), {}},
                      ProportionCase{QRectF(0, 96, 900, 624), {}},  // the PNG and SVG page
                      ProportionCase{QRectF(0, 96, 1032, 607), {}},
                      ProportionCase{QRectF(0, 96, 703, 936), {-30, 90}},  // the PDF page
                      ProportionCase{QRectF(5, 5, 2000, 300), {-10, 110}}));

EarResult measured(Ear ear, int hz, int db) {
    return earResult(ear, hz, db, ResultStatus::Measured, db);
}
EarResult noResponse(Ear ear, int hz, std::optional<int> loudest) {
    return earResult(ear, hz, std::nullopt, ResultStatus::NoResponse, loudest);
}
EarResult notTested(Ear ear, int hz) {
    return earResult(ear, hz, std::nullopt, ResultStatus::NotTested);
}
EarResult belowRange(Ear ear, int hz, int quietest) {
    EarResult r = earResult(ear, hz, std::nullopt, ResultStatus::BelowRange);
    r.quietestDb = quietest;
    return r;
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
                      RangeCase{"loudest level", {noResponse(Ear::Left, 8000, 80)}, {}, {-20, 100}},
                      RangeCase{"comparison", {}, {measured(Ear::Left, 2000, 70)}, {-20, 80}},
                      RangeCase{"not drawn",
                                {notTested(Ear::Left, 1000), measured(Ear::Right, 16000, 90)},
                                {},
                                {-20, 60}},
                      // Room for the arrow under a "no response"; one with no
                      // known loudest level goes under everything else.
                      RangeCase{"arrow room", {noResponse(Ear::Left, 8000, 50)}, {}, {-20, 70}},
                      RangeCase{"unknown loudest level",
                                {noResponse(Ear::Left, 2000, std::nullopt)},
                                {},
                                {-20, 80}},
                      RangeCase{"below range", {belowRange(Ear::Right, 1000, -40)}, {}, {-50, 60}}),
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
        // Unknown loudest level: near the bottom of the chart.
        {at(2000, range.bottomDb - AudiogramPainter::NoResponseRoomDb), Ear::Left, Ink::Blue},
    };
    const QRectF plot = AudiogramPainter::plotArea(GetParam(), range);
    for (const auto& c : cases) {
        const QPointF tip = AudiogramPainter::arrowTip(c.centre, c.ear, plot);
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

struct SharedPointCase {
    const char* name;
    QRectF area;
    EarResult right, left;
};

class AudiogramSharedPoint : public ::testing::TestWithParam<SharedPointCase> {};

// Where both ears have a symbol at one point both show, side by side (the
// right ear's to the left), and every symbol and arrow stays inside the plot.
TEST_P(AudiogramSharedPoint, BothEarsShowSideBySideInsideThePlot) {
    const SharedPointCase& c = GetParam();
    CheckRecord record;
    record.results = {c.right, c.left};
    QImage image(int(c.area.right()) + 10, int(c.area.bottom()) + 10, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    AudiogramPainter::paint(painter, c.area, record, nullptr);
    painter.end();

    const LevelRange range = AudiogramPainter::levelRange(record, nullptr);
    const QPointF right = *AudiogramPainter::symbolCentre(c.area, range, record, c.right);
    const QPointF left = *AudiogramPainter::symbolCentre(c.area, range, record, c.left);
    const double r = AudiogramPainter::SymbolRadius;
    EXPECT_NEAR(right.y(), left.y(), 0.01);
    EXPECT_GE(left.x() - right.x(), 2 * r);
    // Both symbols visible: the circle's far side, the cross's centre and arm.
    EXPECT_EQ(inkAt(image, right - QPointF(r, 0)), Ink::Red);
    EXPECT_EQ(inkAt(image, left), Ink::Blue);
    EXPECT_EQ(inkAt(image, left + QPointF(r * 0.7, -r * 0.7)), Ink::Blue);

    // Nothing of either ear in a band just outside the frame (the legend
    // lies further down).
    const QRectF plot = AudiogramPainter::plotArea(c.area, range);
    const QRect outer = plot.adjusted(-6, -6, 6, 6).toRect();
    const QRect inner = plot.adjusted(-2, -2, 2, 2).toRect();
    int spilled = 0;
    for (int y = outer.top(); y <= outer.bottom(); ++y)
        for (int x = outer.left(); x <= outer.right(); ++x)
            if (!inner.contains(x, y) && inkAt(image, QPointF(x, y)) != Ink::Background &&
                inkAt(image, QPointF(x, y)) != Ink::Grey)
                ++spilled;
    EXPECT_EQ(spilled, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudiogramSharedPoint,
    ::testing::Values(SharedPointCase{"no_response_at_8k", Small, noResponse(Ear::Right, 8000, 50),
                                      noResponse(Ear::Left, 8000, 50)},
                      SharedPointCase{"no_response_at_8k_smallest_window", QRectF(0, 0, 420, 320),
                                      noResponse(Ear::Right, 8000, 50),
                                      noResponse(Ear::Left, 8000, 50)},
                      SharedPointCase{"no_response_at_125", Large, noResponse(Ear::Right, 125, 80),
                                      noResponse(Ear::Left, 125, 80)},
                      SharedPointCase{"unknown_loudest_at_8k", QRectF(0, 96, 900, 624),
                                      noResponse(Ear::Right, 8000, std::nullopt),
                                      noResponse(Ear::Left, 8000, std::nullopt)},
                      SharedPointCase{"threshold_at_the_top", Small, measured(Ear::Right, 125, -20),
                                      measured(Ear::Left, 125, -20)},
                      SharedPointCase{"below_range", Small, belowRange(Ear::Right, 8000, -35),
                                      belowRange(Ear::Left, 8000, -35)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
