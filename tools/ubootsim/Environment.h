#pragma once

// The environment as cmd/nvedit.c, env/common.c, env/flags.c and
// lib/hashtable.c handle it: sorted export, the static flag list (ethaddr
// is write-once, ipaddr & co. must be IP addresses), U-Boot's error
// messages, and the stored form of env/nand.c (CRC32 + "name=value\0"...).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ubootsim {

class Console;

class Environment
{
public:
    using Variables = std::map<std::string, std::string>;

    // CONFIG_ENV_SIZE; the stored block starts with a 4-byte CRC.
    static constexpr std::size_t kStorageSize = 0x20000;
    static constexpr std::size_t kDataSize = kStorageSize - 4;

    enum class LoadResult { Ok, Missing, BadCrc };

    explicit Environment(Variables defaults);

    std::optional<std::string> get(const std::string &name) const;
    const Variables &variables() const { return m_vars; }

    // env_set(): a value set by U-Boot itself (filesize, fileaddr, ...).
    // An empty optional deletes. Returns 0 on success like env_set().
    int set(Console &console, const std::string &name, const std::optional<std::string> &value);
    // env_do_env_set() with H_INTERACTIVE: argv as typed ("setenv" first).
    int setFromCommand(Console &console, const std::vector<std::string> &argv);
    // do_env_print(): argv as typed ("printenv" first).
    int printFromCommand(Console &console, const std::vector<std::string> &argv) const;

    void resetToDefault();
    // The stored block (CRC + data, kStorageSize bytes); empty and a
    // message on the console when the variables do not fit.
    std::vector<std::uint8_t> exportStorage(Console &console) const;
    // Replaces all variables by the stored ones when the CRC matches.
    LoadResult importStorage(const std::vector<std::uint8_t> &block);

private:
    enum class Operation { Create, Overwrite, Delete };
    // env_flags_validate(): false after printing U-Boot's complaint.
    bool accessAllowed(Console &console, const std::string &name, const std::string *oldValue,
                       const std::string *newValue, Operation op, bool force) const;
    int store(Console &console, const std::string &name, const std::optional<std::string> &value, bool force);

    Variables m_defaults;
    Variables m_vars;
};

} // namespace ubootsim
