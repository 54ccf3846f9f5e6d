/*
 * Looks up the constant board table behind an index check, so a combo box without a selection (-1)
 * gives an empty name, no layout or YAFFS2 instead of a read outside the array.
 */
#include "provisioning/BoardTypes.h"

namespace provisioning {

QString BoardTypeName(int boardIndex)
{
    if (!IsBoardIndex(boardIndex))
        return {};
    return QString::fromLatin1(kBoards[boardIndex].name);
}

const ImageLayout *Layout(ImageKind kind, int boardIndex)
{
    if (!IsBoardIndex(boardIndex))
        return nullptr;
    // Points into the static table: valid for the whole run, and not the caller's to delete.
    return &kBoards[boardIndex].images[kind];
}

ImageFormat RootfsFormat(int boardIndex)
{
    const ImageLayout *const rootfs = Layout(ImageKind::Rootfs, boardIndex);
    return rootfs ? rootfs->format : ImageFormat::Yaffs2;
}

} // namespace provisioning
