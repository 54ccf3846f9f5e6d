/*
 * Answers which file a requested name stands for, from three sources behind one mutex: board
 * registrations, open files and configured paths. A registered client address is answered from its
 * registration alone; other addresses get the open files first, then the paths. Results are
 * returned by value, so a caller can go on using a path or an open file after the lists have been
 * replaced. Registrations are keyed by board address, and only the owner id that holds one can
 * replace or remove it.
 */
#include "tftp/ServedFiles.h"

#include "tftp/BareName.h"
#include "tftp/Endpoint.h"

namespace tftp {

ServedFiles::ServedFiles(std::vector<std::string> fullPaths) : m_paths(std::move(fullPaths))
{ }

void ServedFiles::setPaths(std::vector<std::string> fullPaths)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paths = std::move(fullPaths);
}

std::vector<std::string> ServedFiles::paths() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_paths;
}

void ServedFiles::setOpenFiles(std::vector<std::shared_ptr<const OpenFile>> files)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openFiles = std::move(files);
}

std::string ServedFiles::bareName(const std::string &path)
{
    return filename::BareName(path);
}

namespace {

bool hasPathComponent(const std::string &name)
{
    return name.find_first_of("/\\") != std::string::npos || name == "." || name == "..";
}

} // namespace

ServedFiles::Lookup ServedFiles::lookup(const std::string &requestedName) const
{
    // Address 0 can never be registered, so this overload sees the single list only.
    return lookup(requestedName, 0);
}

ServedFiles::Lookup ServedFiles::lookup(const std::string &requestedName, std::uint32_t clientAddress) const
{
    if (requestedName.empty())
        return {Verdict::NotFound, {}, {}};
    if (hasPathComponent(requestedName))
        return {Verdict::AccessViolation, {}, {}};

    // The name checks above need no shared state; from here on the lists must stay unchanged until
    // the result is built.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto board = m_boards.find(clientAddress); clientAddress != 0 && board != m_boards.end()) {
        const Registration &registration = board->second;
        const auto file = registration.files.find(requestedName);
        // There is no fallback to the single list: a registered board asking for a name outside
        // its own set gets NotFound, even if a configured path would match.
        if (file == registration.files.end() || !file->second)
            return {Verdict::NotFound, {}, {}, registration.owner.id, clientAddress};
        return {Verdict::Found, file->second->path(), file->second, registration.owner.id, clientAddress};
    }
    for (const std::shared_ptr<const OpenFile> &file : m_openFiles) {
        if (file && bareName(file->path()) == requestedName)
            return {Verdict::Found, file->path(), file};
    }
    for (const std::string &path : m_paths) {
        if (!path.empty() && bareName(path) == requestedName)
            return {Verdict::Found, path, {}};
    }
    return {Verdict::NotFound, {}, {}};
}

base::Result<void> ServedFiles::registerBoard(std::uint32_t boardAddress, const Owner &owner, BoardFiles files)
{
    if (boardAddress == 0)
        return base::Failure{"no board address"};
    if (owner.id == 0)
        return base::Failure{"no owner"};
    // The whole set is checked before the lock is taken, so a refused call leaves an earlier
    // registration as it was. An empty set passes, and the board then finds nothing.
    for (const auto &entry : files) {
        if (entry.first.empty() || hasPathComponent(entry.first))
            return base::Failure{"\"" + entry.first + "\" is no bare file name"};
        if (!entry.second)
            return base::Failure{"no open file for \"" + entry.first + "\""};
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto held = m_boards.find(boardAddress);
    if (held != m_boards.end() && held->second.owner.id != owner.id)
        return base::Failure{"board " + dottedQuad(boardAddress) + " is already served for "
                             + held->second.owner.description};
    // Replaces the owner's earlier set as a whole; names missing from the new set are no longer
    // served.
    m_boards[boardAddress] = Registration{owner, std::move(files)};
    return {};
}

void ServedFiles::unregisterBoard(std::uint32_t boardAddress, std::uint64_t owner)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto held = m_boards.find(boardAddress);
    if (held != m_boards.end() && held->second.owner.id == owner)
        m_boards.erase(held);
}

void ServedFiles::unregister(std::uint64_t owner)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_boards.begin(); it != m_boards.end();) {
        if (it->second.owner.id == owner)
            it = m_boards.erase(it);
        else
            ++it;
    }
}

std::optional<ServedFiles::Owner> ServedFiles::holder(std::uint32_t boardAddress) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto held = m_boards.find(boardAddress);
    if (held == m_boards.end())
        return std::nullopt;
    return held->second.owner;
}

std::size_t ServedFiles::registeredBoards() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boards.size();
}

} // namespace tftp
