// Runs the fuzz entry point without libFuzzer: every seed of the corpus,
// then deterministic mutations of them. A failed check inside the entry
// point aborts the process, which fails the test.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Declared by hand because the entry point has no header; the name, the arguments and the C
// linkage are those libFuzzer expects.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

// Returns the content of each file in the folder. A folder that can't be opened gives an empty
// list, which the test then reports as a missing corpus.
std::vector<Input> readCorpus(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            // Skips "." and ".." along with hidden files.
            if (entry->d_name[0] != '.')
                names.push_back(folder + "/" + entry->d_name);
        }
        ::closedir(dir);
    }
    // readdir() promises no order, and mutate() picks seeds by index, so without sorting the same
    // random numbers would give other inputs.
    std::sort(names.begin(), names.end());
    std::vector<Input> inputs;
    for (const std::string &name : names) {
        std::ifstream in(name, std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

// A small xorshift generator: its whole state is one number, so a fixed seed repeats the same
// sequence.
class Random
{
public:
    // Shifts and XORs turn a state of 0 into 0 again for good; setting the lowest bit rules that
    // out.
    explicit Random(std::uint64_t seed) : m_state(seed | 1) { }
    std::uint64_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }
    // Gives 0 to n - 1, and 0 for an empty range, where the remainder would divide by zero.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

private:
    std::uint64_t m_state;
};

// Applies one to eight random edits to a copy of one seed. `seeds` must not be empty, since an
// element is taken without a check. An edit may leave the input empty, so the steps that index
// into it test for that first.
Input mutate(const std::vector<Input> &seeds, Random &random)
{
    Input input = seeds[random.below(seeds.size())];
    const std::size_t steps = 1 + random.below(8);
    for (std::size_t step = 0; step < steps; ++step) {
        switch (random.below(6)) {
        case 0: // flip a bit
            if (!input.empty())
                input[random.below(input.size())] ^= static_cast<std::uint8_t>(1u << random.below(8));
            break;
        case 1: // a random byte
            if (!input.empty())
                input[random.below(input.size())] = static_cast<std::uint8_t>(random.next());
            break;
        case 2: // insert bytes
            // Adds one to four copies of a single byte; the + 1 allows the very end as a place.
            input.insert(input.begin() + static_cast<long>(random.below(input.size() + 1)), 1 + random.below(4),
                         static_cast<std::uint8_t>(random.next()));
            break;
        case 3: // delete bytes
            if (!input.empty()) {
                const std::size_t at = random.below(input.size());
                // Stops at the end of the input: at position 5 of 7 bytes, at most 2 are deleted.
                const std::size_t count = std::min(input.size() - at, 1 + random.below(8));
                input.erase(input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at + count));
            }
            break;
        case 4: { // splice in part of another seed
            // This may be the same seed the input came from; `input` is a copy, so inserting into
            // it doesn't disturb the source range.
            const Input &other = seeds[random.below(seeds.size())];
            if (!other.empty()) {
                const std::size_t from = random.below(other.size());
                const std::size_t count = 1 + random.below(other.size() - from);
                input.insert(input.begin() + static_cast<long>(random.below(input.size() + 1)),
                             other.begin() + static_cast<long>(from), other.begin() + static_cast<long>(from + count));
            }
            break;
        }
        case 5: // cut the end off
            // The new size is between 0 and the present one, so this never adds bytes.
            input.resize(random.below(input.size() + 1));
            break;
        }
    }
    return input;
}

TEST(TftpFuzzCorpus, SeedsAndMutationsRunClean)
{
    const std::vector<Input> seeds = readCorpus(VELMORA_TFTP_CORPUS);
    // Stops here rather than passing with nothing to run, and keeps mutate() from an empty list.
    ASSERT_GE(seeds.size(), 3u) << "seed corpus missing in " << VELMORA_TFTP_CORPUS;
    for (const Input &seed : seeds)
        LLVMFuzzerTestOneInput(seed.data(), seed.size());

    Random random(20240611);
    for (int i = 0; i < 4000; ++i) {
        // Each round starts from an unchanged seed, so edits don't pile up over the rounds.
        const Input input = mutate(seeds, random);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    // Edge inputs: nothing, and a long run of each action byte.
    LLVMFuzzerTestOneInput(nullptr, 0);
    // The bound matches the entry point's choice of action by remainder of 7.
    for (std::uint8_t action = 0; action < 7; ++action) {
        // The action's arguments are the same byte too: with 2, each record is three bytes long
        // and lets 0x0202, or 514 ms, pass.
        const Input repeated(4096, action);
        LLVMFuzzerTestOneInput(repeated.data(), repeated.size());
    }
}

} // namespace
