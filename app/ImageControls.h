#pragma once

// The window's controls of each image, a row each: the path's edit, the
// button that writes the image (U-Boot, Kernel, LOGO, RootFS) and the
// "...." button of its file picker.

#include "provisioning/ImageKind.h"
#include "resources/Resource.h"

#include <iterator>

struct ImageControls
{
    provisioning::ImageKind kind;
    int edit;
    int flashButton;
    int browseButton;
};

inline constexpr ImageControls kImageControls[] = {
    {provisioning::ImageKind::UBoot, IDC_EDIT_UBOOT, IDC_BTN_UBOOT, IDC_BTN_BROWSE_UBOOT},
    {provisioning::ImageKind::Kernel, IDC_EDIT_KERNEL, IDC_BTN_KERNEL, IDC_BTN_BROWSE_KERNEL},
    {provisioning::ImageKind::Logo, IDC_EDIT_LOGO, IDC_BTN_LOGO, IDC_BTN_BROWSE_LOGO},
    {provisioning::ImageKind::Rootfs, IDC_EDIT_ROOTFS, IDC_BTN_ROOTFS, IDC_BTN_BROWSE_ROOTFS},
};
static_assert(std::size(kImageControls) == provisioning::kImageKindCount, "a row of controls for every image");
