#pragma once

// Stand-ins for a full disk and for another user's folder.

#include <csignal>

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace testsupport {

// While it lives, writes beyond `bytes` in any file of this process fail
// as they would on a full disk (File too large instead of the signal).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = m_saved;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_previousHandler)(int) = nullptr;
};

// The user "nobody"; only root can give a folder to another user.
constexpr uid_t kNobodyUid = 65534;
inline bool CanGiveFilesAway()
{
    return ::geteuid() == 0;
}

} // namespace testsupport
