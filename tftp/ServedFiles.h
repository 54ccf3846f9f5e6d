#pragma once

// The files the server may hand out: exactly the images the user chose.
// The owner updates the list from its own thread whenever a path changes;
// the server looks names up at the moment a request arrives. Files opened
// for a step that runs are served from their open descriptor instead.

#include "tftp/OpenFile.h"

#include <memory>
#include <mutex>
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
    };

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

    // The name the board asks for: the part of a UTF-8 path after its last
    // separator, by the same rule as the name in the line sent to it.
    static std::string bareName(const std::string &path);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_paths;
    std::vector<std::shared_ptr<const OpenFile>> m_openFiles;
};

} // namespace tftp
