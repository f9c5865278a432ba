/*
 * Turns the argument list into Options, or throws a UsageError that names the option and the text
 * at fault. parseCommandLine goes through the arguments once, handing each value to a small parser
 * that checks its form and, for many options, its range. Rules that join several options wait
 * until the loop is over, so the order in which options are given does not matter to them. The
 * extension helpers judge the output's name, and the same list of formats serves names and
 * --format.
 */
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <utility>

#include "standard_streams.h"

namespace sorvel::tool {

namespace {

// An argument as a message shows it: whole, or for a long one (a
// 5000-digit number, say) its start and its length, so that the message
// stays a line.
std::string shown(const std::string& text)
{
    // A number of 5000 digits shows as its first 24, then "... (5000 characters)". The gap between
    // the two limits keeps a text just over the longest from growing when it is shortened.
    constexpr std::size_t kLongest = 40, kStart = 24;
    if (text.size() <= kLongest)
        return text;
    std::size_t cut = kStart;
    // Bytes of the form 10xxxxxx continue a UTF-8 character; stepping back to its first byte drops
    // the whole character instead of showing half of it.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a UTF-8 character
    return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " characters)";
}

// The quotes make an empty argument visible in a message, as ''.
std::string quoted(const std::string& text)
{
    return "'" + shown(text) + "'";
}

// The whole text has to be the number: "12x" stops the conversion at the x and "" has nothing to
// convert, and both are refused. The result is held to the range of int, so the callers' casts to
// int lose nothing.
long long parseInteger(const std::string& text, const std::string& what)
{
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || v < INT_MIN ||
        v > INT_MAX)
        throw UsageError(what + ": " + quoted(text) + " is not an integer");
    return v;
}

// Empty parts are kept: "40x" gives "40" and "", and an empty text gives one empty part. The
// callers rely on this, since a missing number then fails in parseInteger instead of going
// unnoticed.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        // At the last part `at` is npos, and substr cuts the huge count down to what is left of
        // the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// "40x30" becomes a width of 40 and a height of 30, while "40" and "4x3x2" fail on the number of
// parts. Only the form is checked here, not the range of the counts.
cv::Size parseGrid(const std::string& text)
{
    const std::vector<std::string> parts = split(text, 'x');
    if (parts.size() != 2)
        throw UsageError("--grid: expected COLSxROWS, got " + quoted(text));
    return cv::Size(static_cast<int>(parseInteger(parts[0], "--grid")),
                    static_cast<int>(parseInteger(parts[1], "--grid")));
}

std::vector<cv::Point> parseCorners(const std::string& text)
{
    const std::vector<std::string> parts = split(text, ',');
    if (parts.size() != 8)
        throw UsageError("--corners: expected X0,Y0,X1,Y1,X2,Y2,X3,Y3, got " + quoted(text));
    std::vector<cv::Point> corners;
    // The numbers go in pairs, x before y, and the points keep the order in which they were given;
    // "0,0,9,0,9,9,0,9" gives (0,0), (9,0), (9,9), (0,9).
    for (std::size_t i = 0; i < 8; i += 2)
        corners.emplace_back(static_cast<int>(parseInteger(parts[i], "--corners")),
                             static_cast<int>(parseInteger(parts[i + 1], "--corners")));
    return corners;
}

// A count of at least one, for --jobs.
int parseCount(const std::string& text, const std::string& what)
{
    const long long v = parseInteger(text, what);
    if (v < 1)
        throw UsageError(what + ": expected a count of at least 1, got " + quoted(text));
    return static_cast<int>(v);
}

// The limit in the message is the constant that is tested, so the two stay in step when it
// changes.
int parseThreads(const std::string& text)
{
    const long long v = parseInteger(text, "--threads");
    if (v < 1 || v > kMaxThreads)
        throw UsageError("--threads: expected a count from 1 to " + std::to_string(kMaxThreads) +
                         ", got " + quoted(text));
    return static_cast<int>(v);
}

// Form and range share one test and one message: "abc", "0" and a number too long for long long
// are all told the range that is accepted.
long long parseMaxPixels(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || v < 1 ||
        v > kMaxMaxPixels)
        throw UsageError("--max-pixels: expected a count from 1 to " +
                         std::to_string(kMaxMaxPixels) + ", got " + quoted(text));
    return v;
}

// strtod also reads "inf", "nan" and exponents such as "1e-2", and this accepts them all; each
// caller has to refuse the values that it cannot use.
double parseNumber(const std::string& text, const std::string& what)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size())
        throw UsageError(what + ": " + quoted(text) + " is not a number");
    return v;
}

double parseNoiseToSignal(const std::string& text)
{
    // The word is tested before the number, since parseNumber would refuse it as no number.
    if (text == "auto")
        return kAutoNoiseToSignal;
    const double v = parseNumber(text, "--nsr");
    // The library's own word for auto is not a number to be given.
    if (v == kAutoNoiseToSignal)
        throw UsageError("--nsr: expected a number >= 0 or auto, got " + quoted(text));
    return v;  // the rest of the range is the library's to judge
}

// A width in pixels, --sigma or --disc.
double parseWidth(const std::string& text, const std::string& what)
{
    const double v = parseNumber(text, what);
    // Written as a negation because every comparison with NaN is false: "nan" is refused here,
    // where a test for v <= 0 would let it through. The second test refuses "inf".
    if (!(v > 0.0) || !std::isfinite(v))
        throw UsageError(what + ": expected a width in pixels > 0, got " + quoted(text));
    return v;
}

// One of `choices`, by the name sorvel::toString gives it: --psf, --edges,
// --scale.
template <class Choice>
Choice parseChoice(const std::string& text, const char* option, std::initializer_list<Choice> choices)
{
    // The list for the message grows while the choices are tried and is used only when none
    // matches. Its separator depends on the position: nothing before the first, " or " before the
    // last, ", " before those between. Names for matching and for the message come from the same
    // toString, so they cannot differ.
    std::string names;  // "automatic, table or measured"
    for (auto it = choices.begin(); it != choices.end(); ++it) {
        if (text == toString(*it))
            return *it;
        names += (it == choices.begin() ? "" : std::next(it) == choices.end() ? " or " : ", ") +
                 std::string(toString(*it));
    }
    throw UsageError(std::string(option) + ": expected " + names + ", got " + quoted(text));
}

PsfModel parsePsf(const std::string& text)
{
    // A model missing from this list cannot be chosen on the command line, and the message does
    // not name it.
    return parseChoice(text, "--psf",
                       {PsfModel::automatic, PsfModel::table, PsfModel::measured, PsfModel::varying});
}

Scale parseScale(const std::string& text)
{
    return parseChoice(text, "--scale", {Scale::input, Scale::full});
}

Edges parseEdges(const std::string& text)
{
    return parseChoice(text, "--edges", {Edges::periodic, Edges::tapered});
}

// The formats an output is written in, by extension.
const char* const kOutputFormats[] = {".png", ".tif", ".tiff", ".pgm", ".jpg", ".jpeg"};

std::string parseFormat(const std::string& text)
{
    // The dot brings "png" to ".png", the form that lowerExtension returns, so that the format and
    // a file's extension can be compared and used alike. The match is exact: "PNG" is refused
    // here, although a file named x.PNG is accepted.
    const std::string extension = "." + text;
    if (!isOutputFormat(extension))
        throw UsageError("--format: expected png, tif, tiff, pgm, jpg or jpeg, got " + quoted(text));
    return extension;
}

int parseDepth(const std::string& text)
{
    // Compared as text, so "08" or "+8" is refused too and stoi below cannot fail.
    if (text != "8" && text != "16")
        throw UsageError("--depth: expected 8 or 16, got " + quoted(text));
    return std::stoi(text);
}

int parseQuality(const std::string& text)
{
    const long long v = parseInteger(text, "--quality");
    if (v < 1 || v > 100)
        throw UsageError("--quality: expected a JPEG quality from 1 to 100, got " + quoted(text));
    return static_cast<int>(v);
}

// --depth and --quality against the format each output is written in.
void checkEncodingOptions(const Options& o, bool haveDepth, bool haveQuality)
{
    // False for a batch whatever the other options say, because a batch has no single OUTPUT whose
    // format could be asked. The flags tell whether an option was given at all, so a default depth
    // is not held against a JPEG; an explicit --depth 8 agrees with one and passes.
    const bool jpeg = o.outputDir.empty() && isJpegFormat(outputFormat(o.output, o.format));
    if (haveDepth && jpeg && o.depth != 8)
        throw UsageError("--depth: a JPEG file holds 8 bits; " + o.output + " cannot hold 16");
    // Tested before the general case below: a batch has `jpeg` false as well and would get the
    // message meant for a single OUTPUT.
    if (haveQuality && !o.outputDir.empty())
        throw UsageError("--quality: for a JPEG OUTPUT; a batch writes no JPEG (its JPEG inputs "
                         "come out as .png)");
    if (haveQuality && !jpeg)
        throw UsageError("--quality: for a JPEG OUTPUT only (.jpg, .jpeg or --format jpg)");
}

// "--name=value" as the option and its value; any other argument as itself.
struct Argument {
    std::string option;
    // Nothing and an empty text are different here: "--kernel" has no value yet and may take the
    // next argument, "--kernel=" has an empty one.
    std::optional<std::string> value;
};

Argument splitAttachedValue(const std::string& arg)
{
    // The first "=" divides, so a value may hold more of them: "--output-dir=a=b" names the folder
    // "a=b". Arguments that do not start with two dashes stay whole, which keeps a file named
    // "a=b.png" intact.
    const std::size_t equals = arg.find('=');
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0 || equals == std::string::npos)
        return {arg, std::nullopt};
    return {arg.substr(0, equals), arg.substr(equals + 1)};
}

// After an option is taken: a value given with "=" that it did not use.
void refuseValue(const std::string& option, const std::optional<std::string>& unused)
{
    // Works together with the `value` lambda in parseCommandLine, which empties the optional when
    // it takes the text; what is still there belongs to an option without a value, as in
    // "--quiet=yes".
    if (unused)
        throw UsageError(option + " takes no value, got " + quoted(option + "=" + *unused));
}

// A picture's name: a .png file, or standard output, where it goes as PNG.
void requirePng(const char* option, const std::string& name)
{
    // An empty name means that the option was not given. The extension is compared in lower case,
    // so "grid.PNG" passes.
    if (!name.empty() && !isStandardStream(name) && lowerExtension(name) != ".png")
        throw UsageError(std::string(option) + ": the picture must be a .png file (or -)");
}

// An empty name names no file, and a problem line about it would name
// none either.
void refuseEmptyNames(const std::vector<std::string>& positional)
{
    for (const std::string& name : positional)
        if (name.empty())
            throw UsageError("an empty file name among INPUT and OUTPUT");
}

}  // namespace

// The dot is part of the result: "Photo.TIFF" gives ".tiff", "a.b.png" gives ".png" and "photo"
// gives "". By the rule of std::filesystem a name that is just ".png" has no extension.
std::string lowerExtension(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127;
    // hence the unsigned parameter.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Expects the dot and lower case, as lowerExtension and parseFormat give them. The value sought is
// a std::string, so the search compares the characters, not the pointers in the table.
bool isOutputFormat(const std::string& extension)
{
    return std::find(std::begin(kOutputFormats), std::end(kOutputFormats), extension) !=
           std::end(kOutputFormats);
}

bool isJpegFormat(const std::string& extension)
{
    return extension == ".jpg" || extension == ".jpeg";
}

bool isSupportedOutput(const std::string& path)
{
    // Standard output has no extension to judge; its format is the one in Options, which
    // parseFormat has checked if it was given.
    return isStandardStream(path) || isOutputFormat(lowerExtension(path));
}

// For a named file `format` is ignored and the extension decides, which is why parseCommandLine
// refuses --format beside one.
std::string outputFormat(const std::string& name, const std::string& format)
{
    return isStandardStream(name) ? format : lowerExtension(name);
}

std::string versionText()
{
    return std::string("sorvel-deblur ") + SORVEL_VERSION;
}

// `args` starts at the first real argument, without the program's name, since index 0 is read like
// the others. Apart from help and version, Options that are returned have passed all the checks
// below: one INPUT with an OUTPUT, or a folder with at least one INPUT.
Options parseCommandLine(const std::vector<std::string>& args)
{
    Options o;
    // Options has a value in these fields whether or not the option was given, so the checks after
    // the loop need to know which were.
    bool haveGrid = false, haveFormat = false, haveOutput = false, haveDepth = false,
         haveQuality = false;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Argument argument = splitAttachedValue(args[i]);
        const std::string& a = argument.option;
        // A fresh copy for each argument; the branch that needs a value empties it, and the check
        // at the end of the loop looks at what is left.
        std::optional<std::string> attached = argument.value;
        // The option's value: the one after "=", else the next argument.
        auto value = [&]() -> std::string {
            // Taking the value also marks it as used, so refuseValue finds nothing afterwards.
            if (attached)
                return *std::exchange(attached, std::nullopt);
            if (i + 1 >= args.size())
                throw UsageError(a + " needs a value");
            // Moving i on keeps the value from being read again as an argument of its own. It is
            // taken whatever it looks like, so "-o -" works and "--nsr -1" reaches the number
            // parser.
            return args[++i];
        };
        // Where an empty value would mean the option is not given.
        auto fileName = [&]() -> std::string {
            std::string name = value();
            if (name.empty())
                throw UsageError(a + ": an empty file name");
            return name;
        };
        // Returns at once: later arguments are not looked at and the checks after the loop do not
        // run, so "--help" works without an INPUT. The caller has to look at these two flags
        // before it uses the inputs, which are empty here.
        if (a == "-h" || a == "--help" || a == "--version") {
            refuseValue(a, attached);
            (a == "--version" ? o.version : o.help) = true;
            return o;
        } else if (a == "-v" || a == "--verbose") {
            o.verbose = true;
        } else if (a == "--grid") {
            o.grid = parseGrid(value());
            haveGrid = true;
        } else if (a == "--corners") {
            o.corners = parseCorners(value());
        } else if (a == "--nsr") {
            o.noiseToSignal = parseNoiseToSignal(value());
        } else if (a == "--psf") {
            o.psf = parsePsf(value());
        } else if (a == "--sigma") {
            o.sigma = parseWidth(value(), a);
        } else if (a == "--disc") {
            o.disc = parseWidth(value(), a);
        } else if (a == "--kernel") {
            o.kernelFile = fileName();
        } else if (a == "--edges") {
            o.edges = parseEdges(value());
        } else if (a == "--scale") {
            o.scale = parseScale(value());
        } else if (a == "--show-grid") {
            o.showGrid = fileName();
        } else if (a == "--blur-map") {
            o.blurMap = fileName();
        } else if (a == "--background") {
            o.background = fileName();
        } else if (a == "--compare") {
            o.compare = fileName();
        } else if (a == "--output-dir") {
            o.outputDir = fileName();
        } else if (a == "-o") {
            // Two outputs would leave it unclear which was meant. Other options that take a value
            // may be repeated, and the last one counts.
            if (haveOutput)
                throw UsageError("-o given twice");
            o.output = fileName();
            haveOutput = true;
        } else if (a == "--format") {
            o.format = parseFormat(value());
            haveFormat = true;
        } else if (a == "--depth") {
            o.depth = parseDepth(value());
            haveDepth = true;
        } else if (a == "--quality") {
            o.quality = parseQuality(value());
            haveQuality = true;
        } else if (a == "--jobs") {
            o.jobs = parseCount(value(), "--jobs");
        } else if (a == "--threads") {
            o.threads = parseThreads(value());
        } else if (a == "--max-pixels") {
            o.maxPixels = parseMaxPixels(value());
        } else if (a == "--in-place") {
            o.inPlace = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "--skip-existing") {
            o.skipExisting = true;
        } else if (a == "--") {
            // Everything behind "--" is a file name, even one that starts with a dash, such as
            // "-v.png"; the loop ends here because nothing is left to read.
            positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            // Only the loop is left, so the checks on the whole command line still follow.
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            // The length test lets a lone "-" fall through to the file names, where it stands for
            // a standard stream.
            throw UsageError("unknown option " + shown(a));
        } else {
            positional.push_back(a);
        }
        // Reached after each option that was recognised. An unknown one such as "--foo=1" has been
        // refused by name before this, and a file name carries no attached value.
        refuseValue(a, attached);
    }
    refuseEmptyNames(positional);
    // A Gaussian and a disc can be combined into one blur, but a kernel file is a whole PSF by
    // itself.
    if ((o.sigma.has_value() || o.disc.has_value()) && !o.kernelFile.empty())
        throw UsageError("give --sigma, --disc or both, or --kernel, not both");
    // There is no option for finding the grid; leaving out --grid asks for it. Corners only bound
    // a region whose cell count is known, so they are refused when the count is still to be found.
    o.findGrid = !haveGrid;
    if (o.findGrid && !o.corners.empty())
        throw UsageError("--corners needs --grid (without both, the grid is found in the image)");
    // Done after the loop, so a wrong picture name is reported before any image is read, together
    // with the other usage errors.
    requirePng("--compare", o.compare);
    requirePng("--show-grid", o.showGrid);
    requirePng("--blur-map", o.blurMap);

    if (haveOutput && !o.outputDir.empty())
        throw UsageError("-o: give an OUTPUT or --output-dir, not both");
    // An empty folder name can only mean that --output-dir was not given, since `fileName` refuses
    // one; this is what separates the single run from the batch.
    if (o.outputDir.empty()) {
        // With -o the OUTPUT is already known and one name must remain; without it there are two,
        // INPUT first. "-o c.png a.png b.png" is therefore refused, not read as two inputs.
        if (positional.size() != (haveOutput ? 1u : 2u))
            throw UsageError(haveOutput ? "expected one INPUT with -o OUTPUT"
                                        : "expected INPUT OUTPUT (or -o OUTPUT INPUT, or "
                                          "--output-dir DIR INPUT...)");
        o.inputs = {positional[0]};
        if (!haveOutput)
            o.output = positional[1];
        // Covers both ways of giving the OUTPUT, because o.output is filled from the second name
        // just above.
        if (!isSupportedOutput(o.output))
            throw UsageError(o.output + ": output must end in .png, .tif, .tiff, .pgm, .jpg or "
                                        ".jpeg, or be - (standard output)");
        // A named file with both an extension and a --format could contradict itself, so the
        // option is refused even where the two agree.
        if (haveFormat && !isStandardStream(o.output))
            throw UsageError("--format: for an OUTPUT of - (standard output) only; " + o.output +
                             " is written as its extension says");
    } else {
        if (isStandardStream(o.outputDir))
            throw UsageError("--output-dir: - (standard output) cannot hold a batch's files");
        if (haveFormat)
            throw UsageError("--format: for an OUTPUT of - (standard output) only, not a batch");
        if (positional.empty())
            throw UsageError("--output-dir: no INPUT given");
        // Each output of a batch takes its name from its input, and one "-" among many is enough
        // to refuse the run.
        if (std::any_of(positional.begin(), positional.end(), isStandardStream))
            throw UsageError("--output-dir: - (standard input) has no name to write a batch's "
                             "output under");
        // The option names one picture file, which the inputs of a larger batch would write over
        // in turn. A batch of one INPUT is allowed; the next two checks follow the same rule.
        if (!o.compare.empty() && positional.size() > 1)
            throw UsageError("--compare takes a single INPUT");
        if (!o.showGrid.empty() && positional.size() > 1)
            throw UsageError("--show-grid takes a single INPUT");
        if (!o.blurMap.empty() && positional.size() > 1)
            throw UsageError("--blur-map takes a single INPUT");
        o.inputs = positional;
    }
    // Comes last because it needs the final o.output, which may have come from the second file
    // name, and the final choice between single run and batch.
    checkEncodingOptions(o, haveDepth, haveQuality);
    return o;
}

const char* helpText()
{
    // A raw string literal, printed as it stands: spaces and line breaks count, and the text must
    // not contain a closing parenthesis followed directly by a double quote, which would end it.
    // Because it is a literal, the returned pointer stays valid for the whole run and is not to be
    // freed. Choices, limits and defaults are written out by hand here, so a change to the parsers
    // above has to be repeated in this text.
    return R"(usage: sorvel-deblur [options] INPUT OUTPUT
       sorvel-deblur [options] -o OUTPUT INPUT
       sorvel-deblur [options] --output-dir DIR INPUT...

Removes out-of-focus blur from an image of a regular grid scene (a
chessboard, squares, dots, lines, a mesh). INPUT is a PNG, TIFF, PNM (PGM,
PPM), BMP or JPEG file, grey or colour (with or without alpha), 8- or 16-bit
(8-bit samples are widened to 16 bits). The grid and the blur are found on
the luminance, every colour channel is deconvolved with that blur and alpha
is kept as it is. OUTPUT is written in the format of its extension, through
a temporary file in the same folder, so a failed run leaves no partial file
and an existing OUTPUT intact: .png, .tif, .tiff at 16 bits (or --depth 8),
with the input's channels; .pgm at 16 bits, grey only; .jpg, .jpeg at 8
bits, without alpha (--quality). With no options the grid is found in the
image, the blur is measured on its edges and the borders are tapered:
  sorvel-deblur photo.png sharp.png

A file name of - is standard input (INPUT, --background) or standard
output (OUTPUT, as PNG or --format; --compare, --show-grid, --blur-map, PNG):
  sorvel-deblur - - < photo.png > sharp.png
Every option that takes a value takes it as --option VALUE or
--option=VALUE.

options:
  --grid COLSxROWS   the number of grid cells the corner region spans across
                     and down, e.g. --grid 40x30 (default: the grid is found
                     in each image; -v and --show-grid tell what was found)
  --corners X0,Y0,X1,Y1,X2,Y2,X3,Y3
                     with --grid: the region's corner points in pixels, the
                     corners of whole cells, clockwise from the top left
                     (default: the whole image, 0,0,W,0,W,H,0,H), e.g.
                     --corners 12,8,1012,8,1012,758,12,758; only their extent
                     on each axis is used
  --nsr auto|K       the Wiener noise-to-signal power ratio. auto (the
                     default): chosen for each image and its PSF, from the
                     image's noise and spectrum, falling with frequency
                     (-v prints the noise and the ratio). K >= 0: that
                     constant, e.g. --nsr 0.01; larger values smooth more
  --psf automatic|table|measured|varying
                     how the blur is found (default automatic). measured:
                     the blur measured on the straight edges of the grid, a
                     uniform disc (a defocus) where the edges' spectra fall
                     to zero as a disc's do, else a Gaussian (-v tells which
                     evidence chose it); a scene whose blur cannot be
                     measured (flat, too few straight edges, edges too close
                     for their blur) is refused with the reason, one without
                     blur is left as it is. table: the blur table of the
                     library's exported class, from the cell pitch and the
                     contrast at the image centre; use it to get the class's
                     results. varying: a PSF that varies across the frame,
                     from the blur map measured on the grid's edges:
                     overlapping tiles, each deblurred with its own PSF and
                     blended without seams. automatic: measured where the
                     scene shows its blur, varying where the blur map varies
                     by more than its uncertainty (-v tells which and why)
  --sigma S          a blur known beforehand: a Gaussian of standard
                     deviation S pixels, e.g. --sigma 2.5
  --disc R           a defocus known beforehand: a uniform disc of radius R
                     pixels, e.g. --disc 3.5; with --sigma S, the disc seen
                     through a lens: the disc convolved with a Gaussian of S
  --kernel FILE      any PSF known beforehand, as an image of its values
                     (8- or 16-bit, or a float TIFF), normalised to unit sum,
                     its centre at its middle pixel. --sigma, --disc (or
                     both) or --kernel replaces --psf; with one, an image in
                     which no grid is found is deblurred all the same
  --edges tapered|periodic
                     how the borders are treated (default tapered). tapered:
                     the borders are blended toward the blurred image first,
                     so the wrap of the transform does not ring along the
                     frame; right whenever the frame cuts the scene (a
                     photograph). periodic: the image wraps around, as in the
                     exported class; right for a pattern that repeats across
                     the frame
  --scale input|full how the result is brought to 16 bits (default input).
                     input: at the input's own levels (the filter's gain is
                     undone, values clipped to 0..65535), so the frames of a
                     batch keep one gain. full: stretched so that the
                     brightest sample is 65535, as the exported class does;
                     --psf table --edges periodic --scale full gives the
                     class's result to the bit
  --background FILE  a background frame of the same size and channels,
                     subtracted first, e.g. --background dark.png
  --compare FILE.png write a picture of input and output side by side (a
                     colour image's luminance), with the centre column's
                     profile before and after, e.g. --compare compare.png
  --show-grid FILE.png
                     write the input with the lattice found drawn over it
                     (its points and the lines between neighbours) and the
                     region of whole cells outlined, to check it by eye
  --blur-map FILE.png
                     write the input in grey with the blur measured across
                     it in colour, the edge stretches measured marked and a
                     colour bar in pixels of sigma: where the image is sharp
  --output-dir DIR   batch mode: deblur every INPUT into DIR under its own
                     name (as .png where its extension is no output
                     format), e.g. --output-dir sharp/ frames/*.tif
  -o OUTPUT          the OUTPUT, given before or after the one INPUT
  --format png|tif|tiff|pgm|jpg|jpeg
                     the format of an OUTPUT of - (standard output); default
                     png
  --depth 8|16       the bits per sample of a PNG, TIFF or PGM OUTPUT
                     (default 16; 8: the nearest of the 16-bit value / 257)
  --quality N        the quality of a JPEG OUTPUT, 1 to 100 (default 95)
  --jobs N           batch mode: deblur up to N files at once, so at most N
                     images are in memory (default: one per core); a file
                     waits to be decoded while those in flight would leave
                     too little of the machine's available memory for it
  --threads N        the threads the whole run may use, files and the passes
                     inside one call together (default: one per core; at
                     most 1024, and more than the cores count as one per
                     core); --jobs 1 --threads 1 runs fully serially
  --max-pixels N     refuse an image (or background) whose header gives more
                     than N pixels, before it is decoded (default 268435456,
                     2^28, about 16k x 16k; at most 2^30)
  --in-place         let an OUTPUT replace its own INPUT (as a batch does
                     when DIR is the inputs' folder); without it that is
                     refused. Outputs that would replace another INPUT, the
                     background or each other are always refused
  --skip-existing    leave an OUTPUT that is newer than its INPUT alone and
                     count it as done, so an interrupted batch can be run
                     again (only the times are compared, not the options)
  -q, --quiet        batch mode: no progress display (problems still show)
  -v, --verbose      tell, for each file, the grid found (cells, pitch,
                     angle, corners), the model that chose the PSF and on
                     what evidence, what was measured (the blur, or the
                     contrast the blur table reads; how much the blur varies
                     across the frame: least and most, and where), what was
                     done and in
                     what time, and whether the result is sharper: its blur
                     measured on the grid's edges against the input's. On
                     stdout, or on stderr where stdout carries an image
  -h, --help         show this help
  --version          show the version

In batch mode, progress goes to stderr: on a terminal one line that updates
itself (files done, files per second, time left), otherwise a plain line
every 20 seconds at most and one at the end.

SIGINT (Ctrl+C) and SIGTERM stop the run: its temporary files are removed,
a closing line says what was done, and the exit code is 130 or 143. A run
also removes the temporary files that a killed run left for its outputs.

exit codes: 0 success; 2 invalid parameters or usage (name clashes and an
image in which no grid can be found included); 1 any other failure
(unreadable or unsupported file, an image library error); 130 or 143
interrupted. In batch mode the other files go on after a failure; the exit
code is 2 if any file had invalid parameters, else 1 if any failed.

examples:
  sorvel-deblur -v photo.png sharp.png
  sorvel-deblur -o sharp.jpg --quality 90 photo.jpg
  sorvel-deblur -v --show-grid grid.png photo.png sharp.png
  sorvel-deblur -v --blur-map blur.png photo.png sharp.png
  sorvel-deblur -v --grid 40x30 --compare compare.png scene.png sharp.png
  sorvel-deblur --grid 40x30 --psf table --edges periodic --scale full scene.png sharp.png
)";
}

}  // namespace sorvel::tool
