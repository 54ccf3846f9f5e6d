#pragma once

#include <array>
#include <cstddef>
#include <iterator>

namespace provisioning {

// The images the dialog writes into NAND, in the order of its buttons.
enum class ImageKind { UBoot, Kernel, Logo, Rootfs };

inline constexpr ImageKind kImageKinds[] = {ImageKind::UBoot, ImageKind::Kernel, ImageKind::Logo, ImageKind::Rootfs};
inline constexpr std::size_t kImageKindCount = std::size(kImageKinds);

// One T for each image, looked up by the image itself; initialised in
// ImageKind order.
template <typename T> struct PerImage
{
    std::array<T, kImageKindCount> items;

    constexpr const T &operator[](ImageKind kind) const { return items[static_cast<std::size_t>(kind)]; }
    constexpr T &operator[](ImageKind kind) { return items[static_cast<std::size_t>(kind)]; }
};

} // namespace provisioning
