// How many addresses a second the shared MAC address pool hands out when 1,
// 4 or 8 stations take at the same time, each with a connection of its own
// (as each bench PC has). Every run takes from a fresh pool and checks that
// no address came out twice.
//
//   bench_mac_pool [--database CONNINFO] [--takes N]
//
// --takes: addresses per run, shared out between the stations (default 8000).
// Without --database the program starts a throw-away cluster with
// scripts/pg-test-cluster and measures twice: durable (fsync on, as a real
// server runs) and with fsync off (as the tests' cluster runs). With
// --database it measures that server as it is; it needs the right to create
// tables there.

#include "provisioning/MacAddress.h"
#include "provisioning/MacPool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

using namespace provisioning;

namespace {

struct Figures
{
    double addressesPerSecond = 0;
    double msPerTake = 0; // mean, as one station sees it
    bool allDistinct = false;
    QString failure;
};

Figures measure(const QString &database, int stations, int takes)
{
    Figures figures;
    const QString name =
        QStringLiteral("bench_%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    // Far from the usual ranges, and a fresh block for every run.
    const quint64 first = 0x0EBE00000000u + (quint64(QRandomGenerator::global()->bounded(1 << 16)) << 16);
    const PoolReply created = MacPool({database, name}).create(MacFromNumber(first), MacFromNumber(first + 0xFFFF));
    if (!created.ok()) {
        figures.failure = created.message;
        return figures;
    }

    const int each = takes / stations;
    const auto stationCount = static_cast<std::size_t>(stations);
    std::vector<std::vector<quint64>> taken(stationCount);
    std::vector<QString> failures(stationCount);
    std::atomic_int ready{0};
    std::atomic_bool go{false};
    std::vector<std::thread> threads;
    for (int s = 0; s < stations; ++s) {
        threads.emplace_back([&, s] {
            MacPool pool({database, name});
            // Connected before the clock starts: a record row opens the
            // connection without touching the pool.
            pool.record(RecordEntry());
            ++ready;
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < each; ++i) {
                const PoolReply reply = pool.take();
                if (!reply.ok()) {
                    failures[std::size_t(s)] = reply.message;
                    return;
                }
                taken[std::size_t(s)].push_back(*MacToNumber(reply.address));
            }
        });
    }
    while (ready < stations)
        std::this_thread::yield();
    QElapsedTimer clock;
    clock.start();
    go = true;
    for (std::thread &thread : threads)
        thread.join();
    const double seconds = clock.nsecsElapsed() / 1e9;

    for (const QString &failure : failures) {
        if (!failure.isEmpty()) {
            figures.failure = failure;
            return figures;
        }
    }
    std::set<quint64> all;
    for (const std::vector<quint64> &one : taken)
        all.insert(one.begin(), one.end());
    const int total = each * stations;
    figures.allDistinct = all.size() == std::size_t(total);
    figures.addressesPerSecond = total / seconds;
    figures.msPerTake = seconds * 1000.0 / each;
    return figures;
}

bool runAll(const QString &database, const char *label, int takes)
{
    std::printf("\n%s\n", label);
    std::printf("  %-9s %14s %20s %10s\n", "stations", "addresses/s", "ms per take (mean)", "distinct");
    for (const int stations : {1, 4, 8}) {
        const Figures figures = measure(database, stations, takes);
        if (!figures.failure.isEmpty()) {
            std::fprintf(stderr, "bench_mac_pool: %s\n", qPrintable(figures.failure));
            return false;
        }
        std::printf("  %-9d %14.0f %20.2f %10s\n", stations, figures.addressesPerSecond, figures.msPerTake,
                    figures.allDistinct ? "yes" : "NO");
        std::fflush(stdout);
    }
    return true;
}

// A cluster of the bench's own through scripts/pg-test-cluster.
class Cluster
{
public:
    ~Cluster()
    {
        if (m_running)
            script({QStringLiteral("stop"), m_folder.path()});
    }
    // Starts it (again) with these server settings; its connection string.
    QString start(const QStringList &settings)
    {
        if (m_running)
            script({QStringLiteral("stop"), m_folder.path()});
        m_running = false;
        const QString conninfo = script(QStringList{QStringLiteral("start"), m_folder.path()} + settings);
        m_running = !conninfo.isEmpty();
        return conninfo;
    }

private:
    static QString script(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(VELMORA_PG_CLUSTER_SCRIPT), arguments);
        if (!process.waitForFinished(120000) || process.exitCode() != 0)
            return {};
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    QTemporaryDir m_folder;
    bool m_running = false;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QString database;
    int takes = 8000;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--database") && i + 1 < arguments.size()) {
            database = arguments[++i];
        } else if (arguments[i] == QLatin1String("--takes") && i + 1 < arguments.size()) {
            takes = std::max(8, arguments[++i].toInt());
        } else {
            std::fprintf(stderr, "usage: bench_mac_pool [--database CONNINFO] [--takes N]\n");
            return 2;
        }
    }

    std::printf("MAC address pool: %d takes per run, shared out between the stations, each with its own "
                "connection\n",
                takes);
    if (!database.isEmpty())
        return runAll(database, qPrintable(QStringLiteral("server: %1").arg(database)), takes) ? 0 : 1;

    Cluster cluster;
    for (const char *fsync : {"on", "off"}) {
        const QString conninfo =
            cluster.start({QStringLiteral("-c"), QStringLiteral("fsync=%1").arg(QLatin1String(fsync)),
                           QStringLiteral("-c"), QStringLiteral("full_page_writes=%1").arg(QLatin1String(fsync))});
        if (conninfo.isEmpty()) {
            std::fprintf(stderr, "bench_mac_pool: the throw-away cluster did not start\n");
            return 1;
        }
        const QString label = QStringLiteral("throw-away cluster on a Unix socket, fsync %1").arg(QLatin1String(fsync));
        if (!runAll(conninfo, qPrintable(label), takes))
            return 1;
    }
    return 0;
}
