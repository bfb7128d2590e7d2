// The methods a person chooses from: each row's caption, the search its
// factory makes and the name its file records belong to one method.
#include <gtest/gtest.h>

#include <QString>
#include <set>
#include <string>

#include "check/procedure/FineSearch.h"
#include "check/procedure/SearchMethod.h"
#include "check/procedure/ThresholdSearch.h"

using namespace check;

namespace {

struct MethodRow {
    SearchMethodKind kind;
    const char* fileName;  // as the saved check names it
    bool fine;             // whether the factory makes the fine search
};

class SearchMethodChoiceTest : public ::testing::TestWithParam<MethodRow> {};

TEST_P(SearchMethodChoiceTest, CaptionFactoryAndFileNameAgree) {
    const MethodRow& row = GetParam();
    int listed = 0;
    for (const SearchMethodChoice& choice : SearchMethodChoices) {
        if (choice.kind != row.kind) continue;
        ++listed;
        // The caption names the method the file records.
        EXPECT_TRUE(
            choice.caption.startsWith(QString::fromLatin1(row.fileName), Qt::CaseInsensitive))
            << choice.caption.toStdString();
    }
    EXPECT_EQ(listed, 1) << "each method is listed once";

    EXPECT_EQ(methodName(row.kind), QString::fromLatin1(row.fileName));
    EXPECT_EQ(methodFromName(methodName(row.kind)), row.kind);

    SearchLimits limits;
    limits.startDb = 20;
    limits.floorDb = -10;
    const auto playable = [](int) { return true; };
    for (const auto& search :
         {makeSearch(row.kind, limits, playable), searchFactory(row.kind)(limits, playable)}) {
        ASSERT_NE(search, nullptr);
        EXPECT_EQ(dynamic_cast<FineSearch*>(search.get()) != nullptr, row.fine);
        EXPECT_EQ(dynamic_cast<ThresholdSearch*>(search.get()) != nullptr, !row.fine);
        EXPECT_EQ(search->maxPresentations(),
                  row.fine ? FineLimits::OwnMaxPresentations : limits.maxPresentations);
        // Both start where the check says.
        EXPECT_EQ(search->nextLevel(), limits.startDb);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, SearchMethodChoiceTest,
                         ::testing::Values(MethodRow{SearchMethodKind::Standard, "standard", false},
                                           MethodRow{SearchMethodKind::Fine, "fine", true}),
                         [](const auto& info) { return std::string(info.param.fileName); });

TEST(SearchMethodChoices, CaptionsAreDistinctAndEveryKindIsListed) {
    std::set<QString> captions;
    std::set<SearchMethodKind> kinds;
    for (const SearchMethodChoice& choice : SearchMethodChoices) {
        EXPECT_FALSE(choice.caption.isEmpty());
        captions.insert(choice.caption);
        kinds.insert(choice.kind);
    }
    EXPECT_EQ(captions.size(), SearchMethodChoices.size());
    EXPECT_EQ(kinds,
              (std::set<SearchMethodKind>{SearchMethodKind::Standard, SearchMethodKind::Fine}));
}

}  // namespace
