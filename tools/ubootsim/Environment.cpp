/*
 * Keeps the variables in a sorted map beside a copy of the defaults. set() and setFromCommand()
 * both end in store(), which decides between create, overwrite and delete, and changes the map
 * only if accessAllowed() agrees with the rule that flagsFor() gives for the name.
 * resetToDefault() and importStorage() replace the whole map without those checks. exportStorage()
 * and importStorage() must agree on one layout: four CRC bytes, then NUL-ended name=value entries
 * up to an empty one.
 */
#include "Environment.h"

#include "Console.h"
#include "Crc32.h"

#include <cctype>
#include <cstring>

namespace ubootsim {

namespace {

// include/env_flags.h ENV_FLAGS_LIST_STATIC for a board with networking
// and neither CONFIG_ENV_OVERWRITE nor CONFIG_ENV_OVERWRITE_ETHADDR_ONCE:
// "eth\d*addr:mo,ipaddr:i,gatewayip:i,netmask:i,serverip:i,nvlan:d,
//  vlan:d,dnsip:i,serial#:so"
struct VariableFlags
{
    char type = 's';   // s string, d decimal, x hex, b bool, i IP, m MAC
    char access = 'a'; // a any, r read-only, o write-once, c change-default
};

// Accepts "eth", any number of digits and "addr": "ethaddr" has none and passes, "eth1addr"
// passes, "ethxaddr" does not. The length test also keeps size() - 4 from wrapping on short names.
bool isEthAddrName(const std::string &name)
{
    if (name.size() < 7 || name.compare(0, 3, "eth") != 0 || name.compare(name.size() - 4, 4, "addr") != 0)
        return false;
    for (std::size_t i = 3; i < name.size() - 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

VariableFlags flagsFor(const std::string &name)
{
    if (isEthAddrName(name))
        return {'m', 'o'};
    if (name == "ipaddr" || name == "gatewayip" || name == "netmask" || name == "serverip" || name == "dnsip")
        return {'i', 'a'};
    if (name == "nvlan" || name == "vlan")
        return {'d', 'a'};
    if (name == "serial#")
        return {'s', 'o'};
    // Names without a rule are plain strings that may be created, changed and deleted freely.
    return {};
}

bool isHexPrefix(const char *s)
{
    return s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

// env/flags.c skip_num()
const char *skipNum(bool hex, const char *value, int maxDigits)
{
    // The prefix does not count towards maxDigits, so with a limit of 2 "0x1f" is skipped whole.
    if (hex && isHexPrefix(value))
        value += 2;
    // A limit of -1 counts away from 0 and so sets no bound. The terminating NUL is not a digit,
    // which stops the scan at the end of the string.
    for (int i = maxDigits; i != 0; --i) {
        const auto c = static_cast<unsigned char>(*value);
        if (hex ? !std::isxdigit(c) : !std::isdigit(c))
            break;
        ++value;
    }
    return value;
}

// net/eth_common.c / env/flags.c eth_validate_ethaddr_str()
bool validMac(const char *cur)
{
    for (int i = 0; i < 6; ++i) {
        const char *end = skipNum(true, cur, 2);
        if (cur == end)
            return false;
        // A bare "0x" moves end by two characters without a single digit, so the test above does
        // not catch it.
        if (cur + 2 == end && isHexPrefix(cur))
            return false;
        if (i != 5 && *end != ':')
            return false;
        if (i == 5 && *end != '\0')
            return false;
        // After the sixth group this points past the NUL, but the loop ends before anything is
        // read there.
        cur = end + 1;
    }
    return true;
}

// env/flags.c _env_flags_validate_type()
bool validForType(const std::string &text, char type)
{
    const char *value = text.c_str();
    switch (type) {
    case 'd':
        // An empty value passes, because the scan stops at once on the NUL.
        return *skipNum(false, value, -1) == '\0';
    case 'x': {
        const char *end = skipNum(true, value, -1);
        if (*end != '\0')
            return false;
        return !(value + 2 == end && isHexPrefix(value));
    }
    case 'b':
        // strchr() also finds the terminating NUL, so an empty value needs its own test, which
        // also has to come before value[1] is read.
        return std::strchr("1yYtT0nNfF", value[0]) != nullptr && value[0] != '\0' && value[1] == '\0';
    case 'i': {
        const char *cur = value;
        for (int i = 0; i < 4; ++i) {
            const char *end = skipNum(false, cur, 3);
            if (cur == end)
                return false;
            if (i != 3 && *end != '.')
                return false;
            if (i == 3 && *end != '\0')
                return false;
            cur = end + 1;
        }
        return true;
    }
    case 'm':
        return validMac(value);
    default:
        return true;
    }
}

} // namespace

// m_vars is copied from m_defaults, which works because the class declares m_defaults first.
Environment::Environment(Variables defaults) : m_defaults(std::move(defaults)), m_vars(m_defaults)
{ }

std::optional<std::string> Environment::get(const std::string &name) const
{
    const auto it = m_vars.find(name);
    if (it == m_vars.end())
        return std::nullopt;
    return it->second;
}

bool Environment::accessAllowed(Console &console, const std::string &name, const std::string *oldValue,
                                const std::string *newValue, Operation op, bool force) const
{
    const VariableFlags flags = flagsFor(name);
    // Checked before force is looked at, so "setenv -f" lifts the access rules but not the type
    // check. A deletion has no value to test.
    if (op != Operation::Delete) {
        const std::string value = newValue ? *newValue : std::string();
        if (!validForType(value, flags.type)) {
            console.printf("## Error: flags type check failure for \"%s\" <= \"%s\" (type: %c)\n", name.c_str(),
                           value.c_str(), flags.type);
            return false;
        }
    }
    if (force)
        return true;

    const bool preventDelete = flags.access == 'r' || flags.access == 'o' || flags.access == 'c';
    const bool preventOverwrite = flags.access == 'r' || flags.access == 'o';
    switch (op) {
    case Operation::Delete:
        if (preventDelete) {
            console.printf("## Error: Can't delete \"%s\"\n", name.c_str());
            return false;
        }
        break;
    case Operation::Overwrite:
        if (preventOverwrite) {
            console.printf("## Error: Can't overwrite \"%s\"\n", name.c_str());
            return false;
        }
        if (flags.access == 'c') {
            const auto def = m_defaults.find(name);
            const std::string defval = def == m_defaults.end() ? std::string() : def->second;
            console.printf("oldval: %s  defval: %s\n", oldValue ? oldValue->c_str() : "", defval.c_str());
            // Change-default variables can be overwritten only while they still hold their
            // default; a missing default counts as an empty string.
            if (!oldValue || *oldValue != defval) {
                console.printf("## Error: Can't overwrite \"%s\"\n", name.c_str());
                return false;
            }
        }
        break;
    case Operation::Create:
        if (flags.access == 'r') {
            console.printf("## Error: Can't create \"%s\"\n", name.c_str());
            return false;
        }
        break;
    }
    return true;
}

int Environment::store(Console &console, const std::string &name, const std::optional<std::string> &value, bool force)
{
    // The stored form splits at the first '=', so a name "a=b" with value "c" would come back as
    // "a" with value "b=c".
    if (name.find('=') != std::string::npos) {
        console.printf("## Error: illegal character '=' in variable name \"%s\"\n", name.c_str());
        return 1;
    }
    const auto it = m_vars.find(name);
    if (!value) {
        // hdelete_r(): a missing variable is not an error
        if (it == m_vars.end())
            return 0;
        if (!accessAllowed(console, name, &it->second, nullptr, Operation::Delete, force))
            return 1;
        m_vars.erase(it);
        return 0;
    }
    // Any existing name counts as an overwrite, even with an unchanged value, so setting ethaddr
    // twice to the same address is refused without force.
    const Operation op = it == m_vars.end() ? Operation::Create : Operation::Overwrite;
    const std::string *oldValue = it == m_vars.end() ? nullptr : &it->second;
    if (!accessAllowed(console, name, oldValue, &*value, op, force)) {
        // hsearch_r() failed with EPERM
        console.printf("## Error inserting \"%s\" variable, errno=%d\n", name.c_str(), 1);
        return 1;
    }
    m_vars[name] = *value;
    return 0;
}

int Environment::set(Console &console, const std::string &name, const std::optional<std::string> &value)
{
    return store(console, name, value, false);
}

int Environment::setFromCommand(Console &console, const std::vector<std::string> &argv)
{
    std::size_t first = 1;
    bool force = false;
    // Every letter after the dash must be f: "-ff" acts like "-f", "-x" is a usage error and a
    // lone "-" is skipped. Scanning stops at the first other argument, so a dash inside the value
    // is kept.
    while (first < argv.size() && !argv[first].empty() && argv[first][0] == '-') {
        for (std::size_t i = 1; i < argv[first].size(); ++i) {
            if (argv[first][i] != 'f')
                return -1; // CMD_RET_USAGE
            force = true;
        }
        ++first;
    }
    if (first >= argv.size())
        return 0;
    const std::string &name = argv[first];
    // A name without a value deletes the variable.
    if (first + 1 >= argv.size())
        return store(console, name, std::nullopt, force);
    // The remaining arguments are joined with single spaces, whatever blanks separated them when
    // typed.
    std::string value;
    for (std::size_t i = first + 1; i < argv.size(); ++i) {
        if (i > first + 1)
            value += ' ';
        value += argv[i];
    }
    return store(console, name, value, force);
}

int Environment::printFromCommand(Console &console, const std::vector<std::string> &argv) const
{
    std::size_t first = 1;
    bool hideDot = true;
    if (argv.size() > 1 && argv[1].size() >= 2 && argv[1][0] == '-' && argv[1][1] == 'a') {
        ++first;
        hideDot = false;
    }
    if (first >= argv.size()) {
        // hexport_r() with '\n' as separator, then the size it reports
        std::size_t total = 0;
        std::string text;
        for (const auto &[key, value] : m_vars) {
            if (hideDot && !key.empty() && key[0] == '.')
                continue;
            text += key + '=' + value + '\n';
            // The 2 stands for '=' and the separator, and the 1 added when printing for the NUL
            // that closes the list. A lone "a=1" gives 1 + 1 + 2 + 1 = 5 bytes.
            total += key.size() + value.size() + 2;
        }
        console.puts(text);
        console.printf("\nEnvironment size: %zu/%lu bytes\n", total + 1, static_cast<unsigned long>(kDataSize));
        return 0;
    }
    int missing = 0;
    // A missing name does not stop the listing; the result is the number of missing names, so 0
    // means all were found. Names starting with a dot are shown when asked for directly.
    for (std::size_t i = first; i < argv.size(); ++i) {
        const auto it = m_vars.find(argv[i]);
        if (it == m_vars.end()) {
            console.printf("## Error: \"%s\" not defined\n", argv[i].c_str());
            ++missing;
        } else {
            console.printf("%s=%s\n", it->first.c_str(), it->second.c_str());
        }
    }
    return missing;
}

void Environment::resetToDefault()
{
    m_vars = m_defaults;
}

std::vector<std::uint8_t> Environment::exportStorage(Console &console) const
{
    std::string data;
    for (const auto &[key, value] : m_vars) {
        data += key + '=' + value;
        data += '\0';
    }
    // The extra byte is the NUL that ends the list after the last entry; the zero-filled block
    // below supplies it.
    if (data.size() + 1 > kDataSize) {
        console.printf("Env export buffer too small: %lu, but need %lu\n", static_cast<unsigned long>(kDataSize),
                       static_cast<unsigned long>(data.size() + 1));
        console.printf("Cannot export environment: errno = %d\n", 12);
        return {};
    }
    std::vector<std::uint8_t> block(kStorageSize, 0);
    std::memcpy(block.data() + 4, data.data(), data.size());
    // Covers the zero padding too, so the reader can check the block without knowing how much of
    // it is used.
    const std::uint32_t crc = crc32(0, block.data() + 4, kDataSize);
    // Low byte first on any host: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        block[std::size_t(i)] = std::uint8_t(crc >> (8 * i));
    return block;
}

Environment::LoadResult Environment::importStorage(const std::vector<std::uint8_t> &block)
{
    // The fixed offsets below rely on this size. An empty block, as a failed export returns, ends
    // here as BadCrc with the current variables untouched.
    if (block.size() != kStorageSize)
        return LoadResult::BadCrc;
    std::uint32_t stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= std::uint32_t(block[std::size_t(i)]) << (8 * i);
    if (stored != crc32(0, block.data() + 4, kDataSize))
        return LoadResult::BadCrc;

    Variables imported;
    std::size_t pos = 4;
    while (pos < block.size() && block[pos] != 0) {
        std::size_t end = pos;
        while (end < block.size() && block[end] != 0)
            ++end;
        const std::string entry(reinterpret_cast<const char *>(block.data() + pos), end - pos);
        const std::size_t eq = entry.find('=');
        // Only the first '=' splits, so "args=a=b" gives args the value "a=b". Entries without '='
        // or without a name are skipped, and a repeated name keeps its last value.
        if (eq != std::string::npos && eq > 0)
            imported[entry.substr(0, eq)] = entry.substr(eq + 1);
        pos = end + 1;
    }
    m_vars = std::move(imported);
    return LoadResult::Ok;
}

} // namespace ubootsim
