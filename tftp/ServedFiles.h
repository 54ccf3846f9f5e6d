#pragma once

// The files the server may hand out: exactly the images the user chose.
// The owner updates the list from its own thread whenever a path changes;
// the server looks names up at the moment a request arrives.

#include <mutex>
#include <string>
#include <vector>

namespace tftp {

class ServedFiles
{
public:
    enum class Verdict {
        Found,           // path holds the configured full path
        NotFound,        // no configured file has that name (or the name is empty)
        AccessViolation, // the name has a path component: '/', '\\', "." or ".."
    };

    struct Lookup
    {
        Verdict verdict = Verdict::NotFound;
        std::string path;
    };

    ServedFiles() = default;
    explicit ServedFiles(std::vector<std::string> fullPaths);

    void setPaths(std::vector<std::string> fullPaths);
    std::vector<std::string> paths() const;

    // Matches the requested name against the bare names of the configured
    // paths, case-sensitively. When two paths share a bare name the first
    // one wins. Empty paths are skipped.
    Lookup lookup(const std::string &requestedName) const;

    // The name the board asks for: the part of a UTF-8 path after its last
    // separator, by the same rule as the name in the line sent to it.
    static std::string bareName(const std::string &path);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_paths;
};

} // namespace tftp
