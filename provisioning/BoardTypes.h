#pragma once

#include <QString>

namespace provisioning {

// Rows of the board-type combo box; the row index is the board index that
// picks memory and NAND layouts. The empty string ends the list.
inline constexpr const char *kBoardTypes[8] = {
    "Series A",
    "Series B",
    "Series C",
    "Series D",
    "Series E(Hi3536C)",
    "265 Series F",
    "265 Series G",
    "",
};

inline constexpr int kBoardTypeCount = 7;

// -1 (no selection) and anything past the last row are not board indices.
constexpr bool IsBoardIndex(int boardIndex)
{
    return boardIndex >= 0 && boardIndex < kBoardTypeCount;
}

// The label of a row, which is also the model name given to the board;
// empty when boardIndex is not a board index.
QString BoardTypeName(int boardIndex);

} // namespace provisioning
