// A station for the service's tests, as a process of its own so a test can
// kill it: joins the service, registers one board and prints what it hears.
//   tftpd_test_station <socket> <description> <board> <name>=<path>...
// Prints "WELCOME <port>" (or "UNAVAILABLE <why>"), then "REGISTERED" (or
// "REFUSED <why>"), then one "REPORT <kind> <file> <board> <error>" line per
// report, until its standard input closes.

#include "tftp/ServiceClient.h"

#include <cstdio>
#include <iostream>
#include <string>

#include <poll.h>
#include <unistd.h>

using namespace tftp;

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::cerr << "usage: tftpd_test_station <socket> <description> <board> <name>=<path>...\n";
        return 2;
    }
    service::JoinOptions options;
    options.program = service::findServiceProgram({});
    options.port = 0;
    options.socketPath = argv[1];
    options.description = argv[2];
    base::Result<std::unique_ptr<service::Client>> joined = service::Client::join(options);
    if (!joined) {
        std::cout << "UNAVAILABLE " << joined.reason() << std::endl;
        return 1;
    }
    service::Client &client = *joined.value();
    std::cout << "WELCOME " << client.udpPort() << std::endl;

    std::uint32_t board = 0;
    if (!service::parseDottedQuad(argv[3], &board))
        return 2;
    ServedFiles::BoardFiles files;
    for (int i = 4; i < argc; ++i) {
        const std::string pair = argv[i];
        const std::size_t equals = pair.find('=');
        base::Result<std::shared_ptr<const OpenFile>> opened = OpenFile::open(pair.substr(equals + 1));
        if (equals == std::string::npos || !opened) {
            std::cout << "REFUSED cannot open " << pair << std::endl;
            return 1;
        }
        files[pair.substr(0, equals)] = opened.value();
    }
    if (const base::Result<void> registered = client.registerBoard(board, files); !registered)
        std::cout << "REFUSED " << registered.reason() << std::endl;
    else
        std::cout << "REGISTERED" << std::endl;

    for (;;) {
        pollfd waits[2] = {{0, POLLIN, 0}, {client.descriptor(), POLLIN, 0}};
        if (::poll(waits, client.isConnected() ? 2 : 1, -1) < 0)
            continue;
        if (waits[0].revents) {
            char byte;
            if (::read(0, &byte, 1) <= 0)
                return 0;
        }
        if (client.isConnected() && waits[1].revents) {
            std::vector<service::Report> reports;
            const bool open = client.readReports(&reports);
            for (const service::Report &report : reports)
                std::cout << "REPORT " << report.kind << " " << report.report.fileName << " "
                          << tftp::dottedQuad(report.report.board) << " " << report.report.error << std::endl;
            if (!open)
                std::cout << "GONE" << std::endl;
        }
    }
}
