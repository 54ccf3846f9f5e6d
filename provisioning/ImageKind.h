#pragma once

// The images the window writes into NAND, and everything Velmora says and
// keeps of each: one row a kind (kImageKindRows). A new kind of image is a
// new enumerator and a new row here, a row of each board type's layout
// (BoardTypes.h) and, in the window, a row of its image controls.

#include "settings/SettingsKeys.h"

#include <array>
#include <cstddef>
#include <iterator>

namespace provisioning {

// In the order of the window's buttons.
enum class ImageKind { UBoot, Kernel, Logo, Rootfs };

// The window's file picker for an image: Qt's name filter (followed by
// "All Files (*)"), the suffix a name typed without one gets, and the name
// offered first (a pattern only repeats the filter and is not offered).
struct ImagePicker
{
    const char *nameFilter = nullptr;
    const char *defaultSuffix = "";
    const char *initialName = "";
};

struct ImageKindRow
{
    ImageKind kind;
    const char *name;              // how messages name it: "kernel image"
    const char *shortName;         // "kernel"
    const char *emptyPathMessage;  // the window's words for an empty path
    const char *action;            // the record's action: "flash-kernel"
    const char *cliOption;         // velmora-cli's option: --kernel FILE
    settings::TextKey settingsKey; // its path in section [Config]
    ImagePicker picker;
    ImagePicker ubiPicker; // for a board that takes a UBI image of it; none: `picker`
};

inline constexpr ImageKindRow kImageKindRows[] = {
    {ImageKind::UBoot,
     "U-Boot image",
     "U-Boot",
     "Select files that you want to download!",
     "flash-uboot",
     "uboot",
     {settings::kSection, "U-Boot"},
     {"Binary Files (u-boot*.bin)", "bin", "u-boot*.bin"},
     {}},
    {ImageKind::Kernel,
     "kernel image",
     "kernel",
     "Select a kernel image file!",
     "flash-kernel",
     "kernel",
     {settings::kSection, "Kernel"},
     {"uImage Files (uImage*)", "", "uImage*"},
     {}},
    {ImageKind::Logo,
     "logo image",
     "logo",
     "Select a FPGA image file!",
     "flash-logo",
     "logo",
     {settings::kSection, "FPGA"},
     {"Binary Files (*.jpg)", "jpg", ""},
     {}},
    {ImageKind::Rootfs,
     "root file system image",
     "root file system",
     "Select a rootfs image file!",
     "flash-rootfs",
     "rootfs",
     {settings::kSection, "Root File System"},
     {"Binary Files (*.yaffs2)", "yaffs2", ""},
     {"Binary Files (*.ubi)", "ubi", ""}},
};

inline constexpr std::size_t kImageKindCount = std::size(kImageKindRows);

inline constexpr std::array<ImageKind, kImageKindCount> kImageKinds = [] {
    std::array<ImageKind, kImageKindCount> kinds{};
    for (std::size_t i = 0; i < kImageKindCount; ++i)
        kinds[i] = kImageKindRows[i].kind;
    return kinds;
}();

constexpr const ImageKindRow &Describe(ImageKind kind)
{
    return kImageKindRows[static_cast<std::size_t>(kind)];
}

// The rows are in enumerator order: Describe() looks them up by position.
static_assert([] {
    for (std::size_t i = 0; i < kImageKindCount; ++i)
        if (static_cast<std::size_t>(kImageKindRows[i].kind) != i)
            return false;
    return true;
}());

// One T for each image, looked up by the image itself; initialised in
// ImageKind order.
template <typename T> struct PerImage
{
    std::array<T, kImageKindCount> items;

    constexpr const T &operator[](ImageKind kind) const { return items[static_cast<std::size_t>(kind)]; }
    constexpr T &operator[](ImageKind kind) { return items[static_cast<std::size_t>(kind)]; }
};

} // namespace provisioning
