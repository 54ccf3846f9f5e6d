#pragma once

// A network of the test process's own for an emulated board. The process
// moves into a private network namespace, where a tap link joins the host
// side (kHostAddress/24) to the board's network card. Nothing of it is
// seen outside the process, and the kernel removes the namespace and the
// link when the process ends, however it ends.
//
// Make it on the thread that later starts the servers and the emulator:
// a namespace belongs to the thread that entered it and to the threads and
// processes that thread starts afterwards.

#include <QString>

namespace testsupport {

class GuestNetwork
{
public:
    static constexpr const char *kHostAddress = "10.0.2.2";
    static constexpr const char *kBoardAddress = "10.0.2.15";
    static constexpr int kPrefixLength = 24;

    GuestNetwork();
    ~GuestNetwork();
    GuestNetwork(const GuestNetwork &) = delete;
    GuestNetwork &operator=(const GuestNetwork &) = delete;

    // False with errorString() when the process may not have a namespace
    // of its own (it needs CAP_NET_ADMIN) or the system has no tap devices.
    bool isValid() const { return m_tapFd >= 0; }
    QString errorString() const { return m_error; }

    // The tap's descriptor, for the emulator to inherit (it is close-on-exec
    // until a child clears that).
    int tapFd() const { return m_tapFd; }
    QString interfaceName() const { return m_interfaceName; }

private:
    int m_tapFd = -1;
    QString m_interfaceName;
    QString m_error;
};

} // namespace testsupport
