#include "output_names.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include "code_page_path.h"
#include "standard_streams.h"

namespace fs = std::filesystem;

namespace sorvel::tool {

namespace {

// `path` as a key: on Windows upper-cased, as NTFS and FAT take names
// case-insensitively.
std::string keyOf(const fs::path& path)
{
#ifdef _WIN32
    std::wstring text = path.native();
    if (!text.empty())
        CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return fs::path(text).u8string();
#else
    return path.string();
#endif
}

fs::path realPath(const fs::path& path)
{
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path, ec);
    return ec ? fs::absolute(path, ec).lexically_normal() : real;
}

// Keys no path has: "-" is no folder entry but a stream, read from where
// the run reads and written to where it writes.
const std::string kStandardInputKey("\0standard input", 15);
const std::string kStandardOutputKey("\0standard output", 16);

// The folder entry that `name` stands for: the real path of its folder and
// its own name. An output is moved into place there, replacing the entry
// whatever it was (a link, not what the link points to).
std::string entryKey(const std::string& name)
{
    const fs::path path = pathFromName(name);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    return keyOf(realPath(folder) / path.filename());
}

// Where `name`'s content lives once links are followed: the entry that an
// output must not replace either.
std::string contentKey(const std::string& name)
{
    return keyOf(realPath(pathFromName(name)));
}

// One file the run writes, and what it is written for.
struct Write {
    std::string name;
    std::string forInput;           // the input it is made from
    const char* picture = nullptr;  // the option of a picture, or none for the output
};

std::vector<Write> writesOf(const Options& options)
{
    std::vector<Write> writes;
    for (const std::string& input : options.inputs)
        writes.push_back({options.outputDir.empty() ? options.output
                                                    : batchOutput(options.outputDir, input),
                          input, nullptr});
    if (!options.compare.empty())
        writes.push_back({options.compare, options.inputs[0], "--compare"});
    if (!options.showGrid.empty())
        writes.push_back({options.showGrid, options.inputs[0], "--show-grid"});
    if (!options.blurMap.empty())
        writes.push_back({options.blurMap, options.inputs[0], "--blur-map"});
    return writes;
}

std::string describe(const Write& w)
{
    return w.picture != nullptr ? std::string("the ") + w.picture + " picture " + w.name
                                : "its output " + w.name;
}

}  // namespace

std::string batchOutput(const std::string& dir, const std::string& input)
{
    fs::path name = pathFromName(input).filename();
    const std::string kept = nameFromPath(name);
    if (!isSupportedOutput(kept) || isJpegFormat(lowerExtension(kept)))
        name.replace_extension(".png");
    return nameFromPath(pathFromName(dir) / name);
}

std::vector<std::string> outputsOf(const Options& options)
{
    std::vector<std::string> names;
    for (const Write& w : writesOf(options))
        if (!isStandardStream(w.name))
            names.push_back(w.name);
    return names;
}

bool writesStandardOutput(const Options& options)
{
    const std::vector<Write> writes = writesOf(options);
    return std::any_of(writes.begin(), writes.end(),
                       [](const Write& w) { return isStandardStream(w.name); });
}

std::vector<NameClash> nameClashesOf(const Options& options)
{
    std::vector<NameClash> clashes;
    // What the run reads, by both keys: the input's index, or one past the
    // inputs for the background and two past for the kernel. Standard input
    // can be read once only.
    const std::size_t background = options.inputs.size(), kernel = background + 1;
    std::map<std::string, std::size_t> reads;
    const auto read = [&](const std::string& name, std::size_t index) {
        if (!isStandardStream(name)) {
            reads.emplace(entryKey(name), index);
            reads.emplace(contentKey(name), index);
        } else if (!reads.emplace(kStandardInputKey, index).second) {
            clashes.push_back({name, index == kernel
                                         ? "the kernel cannot be - (standard input) where another file is"
                                         : "the background and INPUT cannot both be - (standard input)"});
        }
    };
    for (std::size_t i = 0; i < options.inputs.size(); ++i)
        read(options.inputs[i], i);
    if (!options.background.empty())
        read(options.background, background);
    if (!options.kernelFile.empty())
        read(options.kernelFile, kernel);

    std::map<std::string, const Write*> written;
    const std::vector<Write> writes = writesOf(options);
    for (const Write& w : writes) {
        const std::string key = isStandardStream(w.name) ? kStandardOutputKey : entryKey(w.name);
        const std::string& file = w.forInput;
        if (const auto [at, first] = written.emplace(key, &w); !first) {
            const Write& other = *at->second;
            clashes.push_back({file, describe(w) + " is also " +
                                         (other.picture != nullptr
                                              ? std::string("the ") + other.picture + " picture"
                                              : "the output of " + other.forInput)});
            continue;
        }
        const auto found = reads.find(key);
        if (found == reads.end())
            continue;
        if (found->second >= background) {
            clashes.push_back({file, describe(w) + " would replace the " +
                                         (found->second == background ? "background" : "kernel")});
            continue;
        }
        const std::string& replaced = options.inputs[found->second];
        if (entryKey(replaced) != entryKey(file) || w.picture != nullptr)
            clashes.push_back({file, describe(w) + " would replace the input " + replaced});
        else if (!options.inPlace)
            clashes.push_back(
                {file, describe(w) + " would replace the input (give --in-place to allow it)"});
    }
    return clashes;
}

}  // namespace sorvel::tool
