// Appends `count` sample entries of one writer to a record file, for the
// test of several processes sharing the file. Says "ready", then starts
// when standard input becomes readable; it spins until then instead of
// sleeping, so that two of them start within microseconds of each other and
// race for the header.
//   velmora-record-appender <path> <writer> <count>

#include "RecordSamples.h"
#include "provisioning/RecordFile.h"

#include <cstdio>
#include <cstdlib>

#include <poll.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <path> <writer> <count>\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString writer = QString::fromLocal8Bit(argv[2]);
    const int count = std::atoi(argv[3]);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    pollfd go{STDIN_FILENO, POLLIN, 0};
    while (::poll(&go, 1, 0) == 0) { }
    for (int i = 0; i < count; ++i) {
        const base::Result<void> result = provisioning::AppendRecord(path, provisioning::samples::Entry(writer, i));
        if (!result.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(platform::ReasonText(result)));
            return 1;
        }
    }
    return 0;
}
