/*
 * Checks the board list against which the flash templates are indexed. A row number in kBoardTypes
 * is also the board index, so the seven names are pinned in order and the empty string after them
 * must sit at index 7, where a filling loop stops. An index outside 0 to 6 gives an empty name, no
 * layout and YAFFS2 as the root file system format.
 */
#include "provisioning/BoardTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace provisioning;

TEST(BoardTypes, RowsInComboOrderEndedByEmptyString)
{
    const char *const expected[] = {
        "Series A", "Series B", "Series C", "Series D", "Series E(Hi3536C)", "265 Series F", "265 Series G",
    };
    for (int row = 0; row < 7; ++row) {
        SCOPED_TRACE(row);
        ASSERT_NE(kBoardTypes[row], nullptr);
        EXPECT_EQ(std::string(kBoardTypes[row]), expected[row]);
        EXPECT_EQ(BoardTypeName(row).toStdString(), expected[row]);
    }
    ASSERT_NE(kBoardTypes[7], nullptr);
    EXPECT_STREQ(kBoardTypes[7], "");
}

TEST(BoardTypes, FillingUntilTheEmptyStringCountsTheBoardIndices)
{
    // The dialog adds rows until it meets "": that count must match what the
    // templates know about.
    int rows = 0;
    while (std::strlen(kBoardTypes[rows]) != 0)
        ++rows;
    EXPECT_EQ(rows, kBoardTypeCount);
}

TEST(BoardTypes, NoSelectionAndRowsPastTheEndAreNoBoard)
{
    // -2147483647 - 1 is the smallest int; written as -2147483648 the constant would not be an int
    // and the list would mix types.
    for (int index : {-1, 7, 8, -2147483647 - 1, 2147483647}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(IsBoardIndex(index));
        EXPECT_TRUE(BoardTypeName(index).isEmpty());
    }
    EXPECT_TRUE(IsBoardIndex(0));
    EXPECT_TRUE(IsBoardIndex(6));
}

TEST(BoardTypes, WithoutABoardTheRootFileSystemIsYaffs2)
{
    for (int index : {-1, 7, -2147483647 - 1, 2147483647}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(Layout(ImageKind::Rootfs, index), nullptr);
        EXPECT_EQ(RootfsFormat(index), ImageFormat::Yaffs2);
    }
}
