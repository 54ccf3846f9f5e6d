#include "tftp/ServedFiles.h"

#include "tftp/BareName.h"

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

ServedFiles::Lookup ServedFiles::lookup(const std::string &requestedName) const
{
    if (requestedName.empty())
        return {Verdict::NotFound, {}, {}};
    if (requestedName.find_first_of("/\\") != std::string::npos || requestedName == "." || requestedName == "..")
        return {Verdict::AccessViolation, {}, {}};

    std::lock_guard<std::mutex> lock(m_mutex);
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

} // namespace tftp
