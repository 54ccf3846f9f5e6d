#pragma once

// The files the server may hand out: exactly the images the user chose.
// The owner updates the list from its own thread whenever a path changes;
// the server looks names up at the moment a request arrives. Files opened
// for a step that runs are served from their open descriptor instead.
//
// A server shared by several stations serves per board instead: each
// station registers its board's IPv4 address with the images opened for
// it, and a request from that address sees only those images. The single
// list (paths and open files) answers every address no board registration
// covers; a program with its own server uses only that list, the shared
// service only registrations.

#include "base/Result.h"
#include "tftp/OpenFile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tftp {

class ServedFiles
{
public:
    enum class Verdict {
        Found,           // path holds the configured full path (and file the opened file, if any)
        NotFound,        // no configured file has that name (or the name is empty)
        AccessViolation, // the name has a path component: '/', '\\', "." or ".."
    };

    struct Lookup
    {
        Verdict verdict = Verdict::NotFound;
        std::string path;
        std::shared_ptr<const OpenFile> file; // serve this, not what path names now
        std::uint64_t owner = 0;              // the registration's owner; 0 for the single list
        std::uint32_t board = 0;              // the registered board address; 0 for the single list
    };

    // A station holding board registrations: an id unique for the server's
    // life (never 0), and what it calls itself for others to read, e.g.
    // "COM3 (velmora-cli, pid 1234)".
    struct Owner
    {
        std::uint64_t id = 0;
        std::string description;
    };

    // The board's images under the bare names it asks for.
    using BoardFiles = std::map<std::string, std::shared_ptr<const OpenFile>>;

    ServedFiles() = default;
    explicit ServedFiles(std::vector<std::string> fullPaths);

    void setPaths(std::vector<std::string> fullPaths);
    std::vector<std::string> paths() const;

    // The files opened for the steps that run now: each is served under the
    // bare name of the path it was opened by, from its descriptor, ahead of
    // any configured path with that name. Replaces the ones set before.
    void setOpenFiles(std::vector<std::shared_ptr<const OpenFile>> files);

    // Matches the requested name against the bare names of the open files,
    // then of the configured paths, case-sensitively. When two paths share a bare name the first
    // one wins. Empty paths are skipped.
    Lookup lookup(const std::string &requestedName) const;
    // The same for a request from `clientAddress` (host order): a board
    // address someone registered sees only that board's images.
    Lookup lookup(const std::string &requestedName, std::uint32_t clientAddress) const;

    // Serves `files` to `boardAddress` for `owner`, replacing what that
    // owner registered for it before. Refused, naming the holder, when
    // another owner holds the address; also refused for address 0 and for
    // names that are no bare names.
    base::Result<void> registerBoard(std::uint32_t boardAddress, const Owner &owner, BoardFiles files);
    // Ends one board's registration, if `owner` holds it.
    void unregisterBoard(std::uint32_t boardAddress, std::uint64_t owner);
    // Ends every registration of `owner`.
    void unregister(std::uint64_t owner);
    // Who holds a board address now; none when no one does.
    std::optional<Owner> holder(std::uint32_t boardAddress) const;
    std::size_t registeredBoards() const;

    // The name the board asks for: the part of a UTF-8 path after its last
    // separator, by the same rule as the name in the line sent to it.
    static std::string bareName(const std::string &path);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_paths;
    std::vector<std::shared_ptr<const OpenFile>> m_openFiles;
    struct Registration
    {
        Owner owner;
        BoardFiles files;
    };
    std::map<std::uint32_t, Registration> m_boards;
};

} // namespace tftp
