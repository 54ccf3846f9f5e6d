#pragma once

// Dialog templates as data: every control with its number, kind, caption,
// position and size in dialog units and its styles, in template order.
// Template order is also the tab order and the order in which radio groups
// are scanned.

#include <cstddef>
#include <vector>

namespace resources {

enum class ControlKind {
    PushButton,
    DefPushButton, // the dialog's default push button
    RadioButton,   // automatic radio button
    CheckBox,      // automatic check box
    GroupBox,
    Edit,          // single-line edit
    MultiLineEdit, // multi-line edit with vertical scroll bar
    IpAddress,     // four fields of 0..255
    DropDownList,  // combo box without an edit field
    StaticText,
    StaticIcon,
};

// Window styles that matter here.
enum Style : unsigned {
    StyleNone = 0,
    StyleGroup = 1u << 0, // starts a group (radio buttons, arrow-key groups)
    StyleTabStop = 1u << 1,
    StyleDisabled = 1u << 2,
    StyleWantReturn = 1u << 3, // a multi-line edit keeps Enter for itself
    StyleVScroll = 1u << 4,
    StyleAutoHScroll = 1u << 5,
    StyleBorder = 1u << 6,
    StyleReadOnly = 1u << 7,
    StyleNoPrefix = 1u << 8, // static text shows '&' as it is
    StyleStaticEdge = 1u << 9,
};

inline constexpr int kNoId = -1;

struct DialogItem
{
    int id;
    ControlKind kind;
    const char *caption; // UTF-8; nullptr or "" for none
    int x, y, cx, cy;    // dialog units
    unsigned style;
};

// Boxes in the caption of a dialog that is a main window of its own.
enum WindowStyle : unsigned {
    WindowStyleNone = 0,
    WindowMinimizeBox = 1u << 0,
    WindowMaximizeBox = 1u << 1,
};

struct DialogTemplate
{
    int id;
    const char *caption; // UTF-8
    int cx, cy;          // dialog units
    const char *fontFace;
    int pointSize;
    std::vector<DialogItem> items;
    unsigned windowStyle = WindowStyleNone;

    const DialogItem *find(int controlId) const
    {
        for (const DialogItem &item : items)
            if (item.id == controlId)
                return &item;
        return nullptr;
    }
};

// Dialog base units: the average character width and the character height
// of the dialog font, in pixels, as Windows computes them.
struct DialogBaseUnits
{
    int x = 0;
    int y = 0;

    int toPixelsX(int dialogUnits) const { return mulDiv(dialogUnits, x, 4); }
    int toPixelsY(int dialogUnits) const { return mulDiv(dialogUnits, y, 8); }

    // a * b / c rounded half away from zero, as Windows' MulDiv.
    static int mulDiv(int a, int b, int c)
    {
        const long long product = static_cast<long long>(a) * b;
        const long long half = c / 2;
        return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
    }
};

// Average width from the extent of the 52 letters, as GetTextExtentPoint32
// of "A..Za..z" divided the way the dialog manager does it.
inline int AverageCharWidthFromExtent(int extentOf52Letters)
{
    return (extentOf52Letters / 26 + 1) / 2;
}

} // namespace resources
