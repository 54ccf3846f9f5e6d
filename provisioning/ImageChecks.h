#pragma once

// Everything that is checked about an image before a single byte goes to
// the board: a refusal here costs nothing, a wrong image on the board can
// cost the board.

#include "base/Result.h"
#include "provisioning/FlashTemplates.h"
#include "tftp/OpenFile.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace provisioning {

// U-Boot asks its TFTP server for at most this many bytes of a file name
// (net/tftp.c keeps 128 bytes with the terminating zero) and cuts longer
// names: the board would ask for another file.
inline constexpr int kMaxBootFileNameBytes = 127;

// How messages name an image, and what is said when its path is empty.
QString ImageName(ImageKind kind);        // "kernel image"
QString ImageShortName(ImageKind kind);   // "kernel"
QString EmptyPathMessage(ImageKind kind); // "Select a kernel image file!"

// What the check found out about an image that may go.
struct ImageCheck
{
    QString warning;     // worth telling, but the sequence goes on
    QByteArray fileName; // the bare name the board asks for, as it goes on the line
    qint64 size = -1;    // the local file's size; -1 when there is none to measure
    // The local file, opened once by the check: it is hashed and served
    // from this descriptor, whatever the path names later. Empty when
    // there is no local file.
    std::shared_ptr<const tftp::OpenFile> file;
};

// The bare name of `path` as it goes on the board's command line; empty
// when the path names no file or the name has a character the line can't
// take. The name the check found, whether or not the image may go.
QByteArray BootFileName(const QString &path);

// "/dev/zero is a device, not an image file." when `path` exists and is no
// regular file; empty otherwise.
QString NotAnImageFile(const QString &path);

// The image paths of the dialog.
using ImagePaths = PerImage<QString>;

// Checks the image of `kind` among `paths` for board `boardIndex`.
// `servedHere`: Velmora's own TFTP server hands the images to the board,
// so the file must be here, readable, and the only one of the four paths
// with its bare name. Otherwise the board may fetch from another server
// and a missing local file only earns a warning. The root file system's
// length goes on the line, so it must be readable either way. A path that
// names a folder, a device, a FIFO or a socket is refused either way.
// The image that may go is opened here (see ImageCheck::file). A failure
// is the refusal: why nothing may be sent.
base::Result<ImageCheck> CheckImage(ImageKind kind, const ImagePaths &paths, int boardIndex, bool servedHere);

} // namespace provisioning
