/*
 * Wraps std::filesystem and file streams so that failure comes back as a value, not an exception.
 * It returns a bool, a list cut short, an empty optional with a short reason in `why`, or a string
 * that is empty on success. makeWritableFolder tests a folder by creating and removing a probe
 * file, and turns system errors into text through lastError and reasonFor. readPlainFile and
 * readFileStart check the path with fs::status, which follows links, before opening it, so only
 * regular files are read.
 */
#include "platform/files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include <fstream>
#include <system_error>

#include "platform/huge_pages.h"

#include "platform/interrupt.h"
#include "platform/utf8_path.h"

namespace ulv {

namespace fs = std::filesystem;

bool existsAt(const fs::path& path) {
    std::error_code error;
    // Any error, such as a refused permission along the path, counts as absent.
    return fs::exists(path, error);
}

namespace {

// What the last failed call of the system's set.
std::error_code lastError() {
#ifdef _WIN32
    return {static_cast<int>(::GetLastError()), std::system_category()};
#else
    return {errno, std::generic_category()};
#endif
}

// The system's words, without the line end and full stop Windows adds.
std::string reasonFor(const std::error_code& error) {
    // Trailing CR, LF, blanks and full stops are all stripped, in any mix.
    std::string text = error.message();
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

} // namespace

std::string makeWritableFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return reasonFor(error);
    // A path that is there but is not a folder is refused with the not-a-directory reason.
    if (!fs::is_directory(folder, error))
        return reasonFor(std::make_error_code(std::errc::not_a_directory));
    // A file made and removed again: permissions, a read-only file system
    // and quotas all show, where a look at the folder's mode would not.
    LiveTemp probe;
    // Up to 100 probe names are tried. A result that is neither yes nor failed moves on to the
    // next name, and if all 100 give that, the reason is that the file exists.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const Created created =
            probe.create(folder / (".ulvtool-probe." + std::to_string(attempt) + ".tmp"));
        if (created == Created::yes) {
            probe.remove();
            return "";
        }
        if (created == Created::failed)
            return reasonFor(lastError());
    }
    return reasonFor(std::make_error_code(std::errc::file_exists));
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // The first error ends the listing, so a folder that fails midway yields the names read before
    // it.
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        names.push_back(utf8Text(it->path().filename()));
    return names;
}

std::optional<std::vector<std::uint8_t>> readFileStart(const fs::path& path, std::uint64_t most,
                                                       std::string& why) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::is_regular_file(status)) {
        why = !fs::exists(status)        ? "not found"
              : fs::is_directory(status) ? "is a folder"
                                         : "not a regular file";
        return std::nullopt;
    }
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        why = "cannot be read";
        return std::nullopt;
    }
    // A file shorter than `most` is read whole. If it shrinks before the read, the read fails and
    // nothing is returned.
    const auto wanted = static_cast<std::size_t>(std::min<std::uintmax_t>(size, most));
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(wanted);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(wanted))) {
        why = "cannot be read";
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::vector<std::uint8_t>> readPlainFile(const fs::path& path, std::uintmax_t maxSize,
                                                       std::string& why) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::is_regular_file(status)) {
        why = !fs::exists(status)        ? "not found"
              : fs::is_directory(status) ? "is a folder"
                                         : "not a regular file";
        return std::nullopt;
    }
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        why = "cannot be read";
        return std::nullopt;
    }
    if (size > maxSize) {
        why = "file too large";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    // The advice is given on the reserved buffer before resize writes to it.
    adviseHugePages(bytes.data(), static_cast<std::size_t>(size), true);
    bytes.resize(static_cast<std::size_t>(size));
    // The peek must find end of file, so a file that grew since its size was taken is refused
    // rather than cut short.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)) ||
        in.peek() != std::ifstream::traits_type::eof()) {
        why = "cannot be read";
        return std::nullopt;
    }
    return bytes;
}

} // namespace ulv
