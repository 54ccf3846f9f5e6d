/*
 * Turns datagrams and time into transfers, refusals and reports. A request on the server port is
 * parsed, looked up and checked, takes a slot in the transfer count, and then gets its own channel
 * and Transfer, which later datagrams and timers reach by channel number. Every path that can end
 * a running transfer goes through finishIfDone(), which gives the slot back, closes the channel
 * and reports; the destructor alone skips the report. The core takes no lock, so calls on one
 * instance must not overlap; just the transfer count and the served files are built for use from
 * several threads.
 */
#include "tftp/ServerCore.h"

#include "tftp/Packet.h"

#include <variant>

namespace tftp {

namespace {

const char *packetName(const Packet &packet)
{
    if (std::holds_alternative<Data>(packet))
        return "DATA";
    if (std::holds_alternative<Ack>(packet))
        return "ACK";
    if (std::holds_alternative<OptionAck>(packet))
        return "OACK";
    // The caller has already dealt with malformed packets, errors and requests, so the three names
    // above cover what can reach it.
    return "packet";
}

} // namespace

bool TransferCount::tryTake(std::size_t limit)
{
    std::size_t running = m_count.load();
    // A failed exchange reloads `running`, so the limit is tested again with the fresh value. With
    // a limit of 64 and 63 running, two threads may both read 63; one moves the count to 64, the
    // other then sees 64 and returns false.
    do {
        if (running >= limit)
            return false;
    } while (!m_count.compare_exchange_weak(running, running + 1));
    return true;
}

void TransferCount::release()
{
    // Must pair with exactly one successful tryTake(): the count is unsigned, and one release too
    // many at 0 would wrap it to a huge number that blocks every new transfer.
    m_count.fetch_sub(1);
}

ServerCore::ServerCore(std::shared_ptr<ServedFiles> files, Network &network, SourceOpener opener,
                       ReportHandler onReport, ServerLimits limits)
    : m_files(std::move(files))
    , m_network(network)
    , m_opener(std::move(opener))
    , m_onReport(std::move(onReport))
    , m_limits(limits)
{
    if (!m_files)
        m_files = std::make_shared<ServedFiles>();
}

ServerCore::~ServerCore()
{
    for (const auto &entry : m_transfers) {
        m_network.closeChannel(entry.first);
        // The count may be shared with other cores and outlive this one, so the slots still held
        // have to be given back here.
        m_count->release();
    }
}

void ServerCore::onRequest(const Endpoint &from, const std::uint8_t *data, std::size_t size, Clock::time_point now)
{
    const Packet packet = parsePacket(data, size);
    if (const auto *malformed = std::get_if<Malformed>(&packet)) {
        refuse(now, from, {}, ErrorCode::IllegalOperation, "Malformed request",
               "malformed request: " + malformed->reason);
        return;
    }
    if (std::holds_alternative<ErrorPacket>(packet))
        return; // answering an error with an error could start a ping-pong
    const auto *request = std::get_if<Request>(&packet);
    if (!request) {
        refuse(now, from, {}, ErrorCode::IllegalOperation, "Illegal TFTP operation",
               std::string("unexpected ") + packetName(packet) + " on the server port");
        return;
    }

    // This form is for reports and for comparing with running transfers; the lookup below uses the
    // name exactly as the client sent it.
    const std::string name = printable(request->fileName);
    if (request->opcode == Opcode::WriteRequest) {
        refuse(now, from, name, ErrorCode::AccessViolation, "Write requests are not accepted", "write request refused");
        return;
    }
    // The client's address takes part in the lookup, so the same name can lead to different files
    // for two boards.
    const ServedFiles::Lookup lookup = m_files->lookup(request->fileName, from.address);
    if (lookup.verdict == ServedFiles::Verdict::AccessViolation) {
        refuse(now, from, name, ErrorCode::AccessViolation, "Access violation", "the name has a path component");
        return;
    }
    if (lookup.verdict == ServedFiles::Verdict::NotFound) {
        refuse(now, from, name, ErrorCode::FileNotFound, "File not found",
               request->fileName.empty() ? "empty file name" : "not one of the served files");
        return;
    }
    // Tested apart from other modes just to give the client a more precise message; both branches
    // refuse.
    if (equalsIgnoringCase(request->mode, "netascii")) {
        refuse(now, from, name, ErrorCode::NotDefined, "netascii not supported", "netascii mode is not supported");
        return;
    }
    if (!equalsIgnoringCase(request->mode, "octet")) {
        refuse(now, from, name, ErrorCode::IllegalOperation, "Unknown transfer mode",
               "unknown transfer mode \"" + printable(request->mode, 32) + "\"");
        return;
    }

    // A client uses one port per transfer. The same request again before it
    // acknowledged anything is a retransmission (our first answer was lost
    // or is slow): the running transfer's own timer answers it. Anything
    // else from that port means the client started over.
    for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
        Transfer &running = *it->second;
        if (running.peer() != from)
            continue;
        if (!running.hasProgressed() && running.fileName() == name)
            return;
        running.cancel("the client started a new request", now);
        // This may erase the entry `it` points to, so the loop has to end right after it.
        // Finishing the old transfer before tryTake() also frees its slot, which lets a client
        // start over even when the limit was reached.
        finishIfDone(it->first);
        break;
    }

    if (!m_count->tryTake(m_limits.maxTransfers)) {
        refuse(now, from, name, ErrorCode::NotDefined, "Server busy, try again later",
               "too many transfers at once (" + std::to_string(m_limits.maxTransfers) + ")");
        return;
    }
    // The count is taken for the new transfer; given back if it never starts.
    if (!startTransfer(from, *request, lookup, now))
        m_count->release();
}

bool ServerCore::startTransfer(const Endpoint &from, const Request &request, const ServedFiles::Lookup &found,
                               Clock::time_point now)
{
    const std::string name = printable(request.fileName);
    const std::string &path = found.path;
    // An already opened file takes precedence over the path, which may name something else by now.
    // Without an opener the result is a failure with no reason, and the request is refused like
    // any file that cannot be opened.
    base::Result<std::unique_ptr<BlockSource>> opened = found.file
        ? base::Result<std::unique_ptr<BlockSource>>(openedFileSource(found.file))
        : m_opener ? m_opener(path)
                   : base::Failure{};
    if (!opened || !opened.value()) {
        refuse(now, from, name, ErrorCode::FileNotFound, "File not found",
               "cannot open " + path + ": " + opened.reason());
        return false;
    }
    std::unique_ptr<BlockSource> source = std::move(opened).value();
    const base::Result<int> opening = m_network.openChannel();
    if (!opening) {
        // refuse() would need a channel as well, so here the owner gets a report and no packet
        // goes out.
        TransferReport report;
        report.fileName = name;
        report.path = path;
        report.peer = from.toString();
        report.refused = true;
        report.error = "no UDP port for the transfer: " + opening.reason();
        report.owner = found.owner;
        report.board = found.board;
        deliver(report);
        return false;
    }
    const int channel = opening.value();

    Transfer::Setup setup;
    setup.fileName = name;
    setup.path = path;
    setup.peer = from;
    // The size has to be read before the source is moved into the setup on the next line.
    setup.negotiation = negotiate(request.options, source->size(), m_limits.negotiation);
    setup.source = std::move(source);
    setup.maxRetries = m_limits.maxRetries;
    setup.owner = found.owner;
    setup.board = found.board;
    auto transfer = std::make_unique<Transfer>(std::move(setup), now);
    transfer->start(now, m_network.sink(channel));
    if (m_onStart) {
        try {
            // The handler runs before the transfer enters the map, so activeTransfers() does not
            // include it yet. It also runs before finishIfDone(), which keeps the start report
            // ahead of the final one.
            m_onStart(transfer->report());
        } catch (...) {
            // As for reports: the owner's handler must not take the server down.
        }
    }
    m_transfers[channel] = std::move(transfer);
    // Counts as the first progress report, so the next comes one full interval after the start at
    // the earliest.
    m_progressTold[channel] = now;
    // The transfer may already be over after start(). The slot is then released in here, and the
    // result is still true, because false would make onRequest() release it a second time.
    finishIfDone(channel);
    return true;
}

void ServerCore::onChannelDatagram(int channel, const Endpoint &from, const std::uint8_t *data, std::size_t size,
                                   Clock::time_point now)
{
    const auto it = m_transfers.find(channel);
    // A datagram can arrive for a channel whose transfer has just ended; it is dropped.
    if (it == m_transfers.end())
        return;
    it->second->onDatagram(from, data, size, now, m_network.sink(channel));
    if (m_onProgress && !it->second->isFinished() && now - m_progressTold[channel] >= m_progressInterval) {
        m_progressTold[channel] = now;
        try {
            m_onProgress(it->second->report());
        } catch (...) {
            // As for reports.
        }
    }
    // Comes last because it may destroy the transfer that `it` refers to.
    finishIfDone(channel);
}

void ServerCore::onTimers(Clock::time_point now)
{
    // Due channels are collected first, since finishIfDone() erases from the map and would
    // invalidate an iterator walking it.
    std::vector<int> due;
    for (const auto &entry : m_transfers) {
        if (entry.second->deadline() <= now)
            due.push_back(entry.first);
    }
    for (int channel : due) {
        m_transfers.at(channel)->onTimer(now, m_network.sink(channel));
        finishIfDone(channel);
    }
}

void ServerCore::readAhead()
{
    for (const auto &entry : m_transfers)
        entry.second->readAhead();
}

void ServerCore::abortAll(const std::string &reason, Clock::time_point now)
{
    // channels() returns a copy, so entries can be erased from the map during the loop.
    for (int channel : channels()) {
        m_transfers.at(channel)->abort(reason, now, m_network.sink(channel));
        finishIfDone(channel);
    }
}

void ServerCore::abortOwner(std::uint64_t owner, const std::string &reason, Clock::time_point now)
{
    for (int channel : channels()) {
        // Transfers from the single list carry owner 0, so they are left alone for any real owner
        // id.
        if (m_transfers.at(channel)->owner() != owner)
            continue;
        m_transfers.at(channel)->abort(reason, now, m_network.sink(channel));
        finishIfDone(channel);
    }
}

std::optional<Clock::time_point> ServerCore::nextDeadline() const
{
    std::optional<Clock::time_point> earliest;
    for (const auto &entry : m_transfers) {
        if (!earliest || entry.second->deadline() < *earliest)
            earliest = entry.second->deadline();
    }
    return earliest;
}

std::vector<int> ServerCore::channels() const
{
    std::vector<int> result;
    result.reserve(m_transfers.size());
    for (const auto &entry : m_transfers)
        result.push_back(entry.first);
    return result;
}

bool ServerCore::servesPeer(const Endpoint &peer) const
{
    for (const auto &entry : m_transfers) {
        if (entry.second->peer() == peer)
            return true;
    }
    return false;
}

void ServerCore::refuse(Clock::time_point now, const Endpoint &to, const std::string &fileName, ErrorCode code,
                        const std::string &clientMessage, const std::string &reason)
{
    // The refusal comes from a fresh port, like any answer to a request.
    if (const base::Result<int> channel = m_network.openChannel()) {
        DatagramSink &out = m_network.sink(channel.value());
        std::uint8_t *packet = out.buffer(errorPacketSize(clientMessage));
        out.send(writeErrorPacket(packet, code, clientMessage), to);
        m_network.closeChannel(channel.value());
    }

    // A flood of bad requests must not become a flood of reports for the
    // owner: past the limit they are only counted, and the count goes with
    // the next refusal reported.
    if (!m_refusalWindowStart || now - *m_refusalWindowStart >= std::chrono::seconds(1)) {
        m_refusalWindowStart = now;
        m_refusalsInWindow = 0;
    }
    if (m_refusalsInWindow >= m_limits.maxRefusalReportsPerSecond) {
        ++m_unreportedRefusals;
        return;
    }
    ++m_refusalsInWindow;
    TransferReport report;
    report.fileName = fileName;
    report.peer = to.toString();
    report.refused = true;
    report.error = reason;
    // A refusal to a registered board goes to the station that holds it.
    if (const std::optional<ServedFiles::Owner> holder = m_files->holder(to.address)) {
        report.owner = holder->id;
        report.board = to.address;
    }
    if (m_unreportedRefusals > 0) {
        report.error += " (" + std::to_string(m_unreportedRefusals)
            + " more refused requests before this one were not reported one by one)";
        m_unreportedRefusals = 0;
    }
    deliver(report);
}

void ServerCore::finishIfDone(int channel)
{
    const auto it = m_transfers.find(channel);
    if (it == m_transfers.end() || !it->second->isFinished())
        return;
    // Copied before the erase, which destroys the transfer.
    const TransferReport report = it->second->report();
    m_transfers.erase(it);
    m_count->release();
    m_progressTold.erase(channel);
    m_network.closeChannel(channel);
    // Delivered last, so the handler finds the transfer gone, its slot free and its channel
    // closed.
    deliver(report);
}

void ServerCore::deliver(const TransferReport &report)
{
    if (!m_onReport)
        return;
    try {
        m_onReport(report);
    } catch (...) {
        // The owner's handler must not take the server down.
    }
}

} // namespace tftp
