#include "resources/DialogTemplates.h"

#include "resources/Resource.h"
#include "resources/Version.h"

namespace resources {



// The main dialog: 507 x 399 dialog units, 8-point Arial. Items are in
// template order, which is also the tab order and the order in which the
// radio groups are scanned.
const DialogTemplate &MainDialogTemplate()
{
    // Each row gives id, kind, text, x, y, width, height and styles; nullptr means no initial
    // text. A radio group starts at its StyleGroup button, and a button's place in the group is
    // the index kept in the settings file. Baudrate 8, the default, counts from 2400 at id 1016 to
    // 115200 at id 1024; Data Bits 3 counts from 5 to 8. Inserting or moving a radio button
    // therefore changes what saved files mean. Row order counts, not id order: box 1071 stands
    // between buttons 1025 and 1026. VELMORA_VERSION must be a string literal, since it is joined
    // to the title at compile time.
    static const DialogTemplate dialogTemplate{
        IDD_VELMORA_DIALOG,
        "Velmora V " VELMORA_VERSION,
        507,
        399,
        "Arial",
        8,
        {
            {1, ControlKind::DefPushButton, "Exit", 16, 56, 50, 14, StyleTabStop},
            {1000, ControlKind::MultiLineEdit, nullptr, 7, 98, 323, 293,
             StyleVScroll | StyleWantReturn | StyleTabStop | StyleStaticEdge},
            {1001, ControlKind::CheckBox, "Enter into U-Boot", 337, 296, 68, 10, StyleTabStop},
            {1002, ControlKind::PushButton, "Connect", 16, 19, 50, 14, StyleTabStop},
            {1003, ControlKind::PushButton, "Disconnect", 16, 36, 50, 14, StyleTabStop | StyleDisabled},
            {1004, ControlKind::GroupBox, "Port", 76, 12, 98, 76, StyleNone},
            {1005, ControlKind::RadioButton, "COM 1", 85, 22, 36, 10, StyleGroup | StyleDisabled},
            {1006, ControlKind::RadioButton, "COM 2", 85, 35, 36, 10, StyleDisabled},
            {1007, ControlKind::RadioButton, "COM 3", 85, 48, 36, 10, StyleDisabled},
            {1008, ControlKind::RadioButton, "COM 4", 85, 61, 36, 10, StyleDisabled},
            {1009, ControlKind::RadioButton, "COM 5", 85, 74, 36, 10, StyleDisabled},
            {1010, ControlKind::RadioButton, "COM 6", 128, 22, 36, 10, StyleDisabled},
            {1011, ControlKind::RadioButton, "COM 7", 128, 35, 36, 10, StyleDisabled},
            {1012, ControlKind::RadioButton, "COM 8", 128, 48, 36, 10, StyleDisabled},
            {1013, ControlKind::RadioButton, "COM 9", 128, 61, 36, 10, StyleDisabled},
            {1014, ControlKind::RadioButton, "COM 10", 128, 74, 40, 10, StyleDisabled},
            {1015, ControlKind::GroupBox, "Baud rate", 174, 12, 98, 76, StyleNone},
            {1016, ControlKind::RadioButton, "2400", 183, 22, 32, 10, StyleGroup},
            {1017, ControlKind::RadioButton, "4800", 183, 35, 32, 10, StyleNone},
            {1018, ControlKind::RadioButton, "9600", 183, 48, 32, 10, StyleNone},
            {1019, ControlKind::RadioButton, "14400", 183, 61, 36, 10, StyleNone},
            {1020, ControlKind::RadioButton, "19200", 183, 74, 36, 10, StyleNone},
            {1021, ControlKind::RadioButton, "38400", 226, 22, 36, 10, StyleNone},
            {1022, ControlKind::RadioButton, "56000", 226, 35, 36, 10, StyleNone},
            {1023, ControlKind::RadioButton, "57600", 226, 48, 36, 10, StyleNone},
            {1024, ControlKind::RadioButton, "115200", 226, 61, 40, 10, StyleNone},
            {1025, ControlKind::RadioButton, "256000", 226, 74, 40, 10, StyleNone},
            {1071, ControlKind::GroupBox, "Data Bits", 272, 12, 41, 76, StyleNone},
            {1026, ControlKind::RadioButton, "5", 281, 22, 20, 10, StyleGroup},
            {1027, ControlKind::RadioButton, "6", 281, 35, 20, 10, StyleNone},
            {1028, ControlKind::RadioButton, "7", 281, 48, 20, 10, StyleNone},
            {1029, ControlKind::RadioButton, "8", 281, 61, 20, 10, StyleNone},
            {1072, ControlKind::GroupBox, "Parity", 313, 12, 47, 76, StyleNone},
            {1030, ControlKind::RadioButton, "None", 320, 22, 32, 10, StyleGroup},
            {1031, ControlKind::RadioButton, "Odd", 320, 35, 32, 10, StyleNone},
            {1032, ControlKind::RadioButton, "Even", 320, 48, 32, 10, StyleNone},
            {1033, ControlKind::RadioButton, "Mark", 320, 61, 32, 10, StyleNone},
            {1034, ControlKind::RadioButton, "Space", 320, 74, 32, 10, StyleNone},
            {1073, ControlKind::GroupBox, "Stop Bits", 360, 12, 41, 76, StyleNone},
            {1035, ControlKind::RadioButton, "1", 369, 22, 20, 10, StyleGroup},
            {1036, ControlKind::RadioButton, "1.5", 369, 35, 26, 10, StyleNone},
            {1037, ControlKind::RadioButton, "2", 369, 48, 20, 10, StyleNone},
            {1074, ControlKind::GroupBox, "Flow Control", 401, 12, 61, 76, StyleNone},
            {1038, ControlKind::RadioButton, "None", 409, 22, 45, 10, StyleGroup},
            {1039, ControlKind::RadioButton, "RTS/CTS", 409, 35, 45, 10, StyleNone},
            {1040, ControlKind::RadioButton, "XON/XOFF", 409, 48, 45, 10, StyleNone},
            {1070, ControlKind::GroupBox, "Serial Setting", 7, 7, 463, 88, StyleNone},
            {1043, ControlKind::Edit, nullptr, 372, 211, 81, 12, StyleBorder | StyleTabStop | StyleAutoHScroll},
            {1045, ControlKind::PushButton, "....", 454, 210, 14, 12, StyleTabStop},
            {1050, ControlKind::IpAddress, nullptr, 381, 112, 85, 12, StyleTabStop},
            {1051, ControlKind::IpAddress, nullptr, 381, 125, 85, 12, StyleTabStop},
            {1053, ControlKind::PushButton, "환경변수", 338, 311, 50, 14, StyleTabStop},
            {1054, ControlKind::PushButton, "Server IP", 337, 112, 41, 12, StyleTabStop},
            {1077, ControlKind::GroupBox, "Nand Image", 332, 180, 140, 92, StyleNone},
            {1049, ControlKind::Edit, nullptr, 372, 225, 81, 12, StyleBorder | StyleTabStop | StyleAutoHScroll},
            {1055, ControlKind::Edit, nullptr, 372, 252, 81, 12, StyleBorder | StyleTabStop | StyleAutoHScroll},
            {1056, ControlKind::PushButton, "....", 454, 225, 14, 12, StyleTabStop},
            {1057, ControlKind::PushButton, "....", 454, 252, 14, 12, StyleTabStop},
            {1058, ControlKind::PushButton, "Kernel", 337, 225, 33, 12, StyleTabStop},
            {1059, ControlKind::PushButton, "RootFS", 337, 252, 33, 12, StyleTabStop},
            {1065, ControlKind::PushButton, "Reset", 422, 293, 50, 14, StyleTabStop},
            {1076, ControlKind::GroupBox, "IP Setting", 333, 101, 137, 40, StyleNone},
            {1047, ControlKind::DropDownList, nullptr, 338, 162, 128, 76, StyleVScroll | StyleTabStop},
            {1048, ControlKind::Edit, nullptr, 381, 277, 85, 12, StyleBorder | StyleTabStop | StyleAutoHScroll},
            {1066, ControlKind::Edit, nullptr, 372, 239, 81, 12, StyleBorder | StyleTabStop | StyleAutoHScroll},
            {1067, ControlKind::PushButton, "....", 454, 239, 14, 12, StyleTabStop},
            {1068, ControlKind::PushButton, "LOGO", 337, 239, 33, 12, StyleTabStop},
            {1052, ControlKind::PushButton, "U-Boot", 337, 211, 33, 12, StyleTabStop},
            {1069, ControlKind::PushButton, "IP", 337, 125, 41, 12, StyleTabStop},
            {1094, ControlKind::PushButton, "Board Type", 336, 147, 131, 12, StyleTabStop},
            {1095, ControlKind::PushButton, "New MAC", 336, 277, 43, 12, StyleTabStop},
            {1096, ControlKind::PushButton, "Clear Screen", 16, 74, 50, 14, StyleTabStop},
            {1106, ControlKind::PushButton, "Ctrl-C", 450, 311, 50, 14, StyleTabStop},
            {1079, ControlKind::PushButton, "Enter", 394, 311, 50, 14, StyleTabStop},
            {1063, ControlKind::PushButton, "NAND ERASE", 337, 194, 129, 12, StyleTabStop},
        },
        WindowMinimizeBox | WindowMaximizeBox,
    };
    // The reference stays valid after the call because the template is a function-local static.
    // C++ also guarantees that its initialisation runs once, even when two threads make the first
    // call together.
    return dialogTemplate;
}

// Describes the small about box, 235 x 55 dialog units in a 9-point font. The icon and the text
// carry kNoId, so neither has an id of its own to be addressed by. The button uses id 1, the same
// number as Exit in the main dialog, so an id identifies a control only together with the dialog
// it belongs to.
const DialogTemplate &AboutDialogTemplate()
{
    // Unlike the main dialog's template, this one ends after the item list and gives no window
    // flags, so that last member keeps the default of platform::DialogTemplate. A flag added here
    // has to follow the closing brace of the items.
    static const DialogTemplate dialogTemplate{
        IDD_ABOUTBOX,
        "Velmora 정보",
        235,
        55,
        "MS 셸 대화 상자",
        9,
        {
            {kNoId, ControlKind::StaticIcon, nullptr, 11, 17, 20, 20, StyleNone},
            {kNoId, ControlKind::StaticText, "Velmora 버전 1.2.1", 40, 10, 119, 8, StyleNoPrefix | StyleGroup},
            {1, ControlKind::DefPushButton, "확인", 178, 7, 50, 16, StyleTabStop | StyleGroup},
        },
    };
    // As with the main dialog, every caller gets the same constant object, so a variant of the box
    // needs a template of its own.
    return dialogTemplate;
}

// Maps a resource number to its text with a plain switch, so a new string needs both its number in
// Resource.h and a case here. The ampersand in the text marks the letter A as the menu's keyboard
// mnemonic and is not meant to be shown.
QString LoadString(int id)
{
    switch (id) {
    // The literal goes through fromUtf8, so its bytes must be UTF-8: keep the source saved and
    // compiled in that encoding, or the Korean text comes out garbled.
    case IDS_ABOUTBOX:
        return QString::fromUtf8("Velmora 정보(&A)...");
    default:
        // An unknown number gives a null QString, for which isEmpty() is true, so callers can test
        // for a missing text without a separate error value.
        return {};
    }
}

} // namespace resources
