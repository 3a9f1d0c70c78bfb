#include "platform/replace_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/device_names.h"
#include "platform/interrupt.h"
#include "platform/utf8_path.h"

namespace ulv {
namespace {

namespace fs = std::filesystem;

struct Target {
    fs::path path;          // where the file ends up
    LiveTemp temp;          // empty when the target is written directly
    bool replaces = false;  // a file is there now, which the temporary replaces
    bool mayReplace = true; // else it is only created
    bool leftOut = false;   // one that may not replace was there
};

// Takes whatever it is given: the stream of a file left out.
class Discard : public std::streambuf {
  protected:
    std::streamsize xsputn(const char*, std::streamsize size) override { return size; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// A file buffer whose writes fail once an interrupt has come, so that the
// writer stops and its temporary files are removed instead of completed.
class FileBuffer : public std::filebuf {
  protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        return interrupted() ? 0 : std::filebuf::xsputn(data, size);
    }
    int_type overflow(int_type c) override {
        return interrupted() ? traits_type::eof() : std::filebuf::overflow(c);
    }
};

std::uint64_t processId() {
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<std::uint64_t>(::getpid());
#endif
}

// Whether the process `id` may still be running: only a process known to be
// gone has left its files behind.
bool mayBeRunning(std::uint64_t id) {
#ifdef _WIN32
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (!process)
        return ::GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool running = !::GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
#else
    if (id > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()))
        return false;
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
#endif
}

// Temporary files are named .NAME.ulvtool-PID-NUMBER.tmp: the process that
// made one can be told, and a later run can remove those of processes that
// are gone (killed outright, or the machine stopped).
constexpr std::string_view tempTag = ".ulvtool-";

// The process of a temporary file's name, when it is one of ours.
std::optional<std::uint64_t> ownerOf(const std::string& name) {
    if (name.empty() || name[0] != '.' || name.size() < 5 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
        return std::nullopt;
    const std::size_t tag = name.rfind(tempTag);
    if (tag == std::string::npos || tag == 0)
        return std::nullopt;
    std::uint64_t id = 0;
    std::size_t at = tag + tempTag.size(), digits = 0;
    for (; at < name.size() && name[at] >= '0' && name[at] <= '9' && digits < 19; ++at, ++digits)
        id = id * 10 + static_cast<std::uint64_t>(name[at] - '0');
    if (digits == 0 || at >= name.size() || name[at] != '-')
        return std::nullopt;
    for (++at; at < name.size() - 4; ++at)
        if (name[at] < '0' || name[at] > '9')
            return std::nullopt;
    return id;
}

// Removes, once per folder and run, the temporary files that processes now
// gone left in `folder`.
void removeStaleTemps(const fs::path& folder) {
    static std::mutex mutex;
    static std::set<fs::path> cleaned;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!cleaned.insert(folder.empty() ? fs::path(".") : folder).second)
            return;
    }
    const std::uint64_t self = processId();
    std::error_code error;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::optional<std::uint64_t> owner = ownerOf(utf8Text(it->path().filename()));
        std::error_code ignored;
        if (owner && *owner != self && !mayBeRunning(*owner) &&
            fs::is_regular_file(it->symlink_status(ignored)))
            fs::remove(it->path(), ignored);
    }
}

// A temporary file beside `target`, created (see LiveTemp) under a new name.
bool createTemp(const fs::path& target, LiveTemp& temp) {
    std::random_device seed;
    std::mt19937 random(seed());
    // Keep the temporary name within the usual 255-unit limit.
    fs::path::string_type stem = target.filename().native().substr(0, 200);
#ifdef _WIN32
    // Never keep half of a UTF-16 surrogate pair.
    if (!stem.empty() && stem.back() >= 0xD800 && stem.back() <= 0xDBFF)
        stem.pop_back();
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path name = ".";
        name += stem;
        name += utf8Path(std::string(tempTag) + std::to_string(processId()) + "-" +
                         std::to_string(random() % 1000000) + ".tmp");
        const Created created = temp.create(target.parent_path() / name);
        if (created != Created::taken)
            return created == Created::yes;
    }
    return false;
}

bool prepare(Target& target, bool flushReplaced) {
    if (target.path.filename().empty())
        return false;
    // Windows devices exist for no file function; see device_names.h.
    if (const std::string device = windowsDevice(target.path); !device.empty())
        return device == "NUL";
    std::error_code error;
    const fs::file_status status = fs::status(target.path, error);
    if (fs::is_directory(status))
        return false;
    if (!target.mayReplace && fs::exists(fs::symlink_status(target.path, error))) {
        target.leftOut = true;
        return true;
    }
    // Devices and pipes cannot be renamed over; they are written as they are.
    if (fs::exists(status) && !fs::is_regular_file(status))
        return true;
    // Replace what a link points to, not the link.
    if (fs::is_symlink(fs::symlink_status(target.path, error))) {
        const fs::path resolved = fs::canonical(target.path, error);
        if (!error)
            target.path = resolved;
    }
    target.replaces = flushReplaced && fs::is_regular_file(status);
    removeStaleTemps(target.path.parent_path());
    return createTemp(target.path, target.temp);
}

bool open(FileBuffer& file, const Target& target) {
    // The writer buffers; the stream passes its large writes straight through.
    file.pubsetbuf(nullptr, 0);
    if (target.temp.empty())
        return file.open(target.path, std::ios::binary | std::ios::out | std::ios::trunc);
    // The temporary was just made, empty. Truncating it again would make
    // ext4 write all its data out within close(), as it does for a file
    // rewritten in place: a tenth of a second for 300 MB.
    return file.open(target.temp.path(), std::ios::binary | std::ios::in | std::ios::out);
}

bool close(FileBuffer& file) { return file.is_open() && file.close(); }

// Puts the file's data, or a folder's entries, on the disk.
bool flush(const fs::path& path, bool folder) {
#ifdef _WIN32
    // NTFS journals its folders itself; only a file's data needs flushing.
    if (folder)
        return true;
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = ::FlushFileBuffers(handle) != 0;
    return ::CloseHandle(handle) != 0 && ok;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    // Some file systems cannot flush a folder; they keep no more than that.
    const bool ok = ::fsync(fd) == 0 || (folder && errno == EINVAL);
    return ::close(fd) == 0 && ok;
#endif
}

enum class Committed { yes, taken, failed };

Committed commit(const Target& target) {
    if (target.temp.empty())
        return Committed::yes;
    const fs::path& temp = target.temp.path();
#ifdef _WIN32
    // A plain rename there refuses to replace an existing file.
    const DWORD flags = (target.mayReplace ? MOVEFILE_REPLACE_EXISTING : DWORD{0}) |
                        (target.replaces ? MOVEFILE_WRITE_THROUGH : DWORD{0});
    if (::MoveFileExW(temp.c_str(), target.path.c_str(), flags) != 0)
        return Committed::yes;
    const DWORD why = ::GetLastError();
    return !target.mayReplace && (why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS)
               ? Committed::taken
               : Committed::failed;
#else
    if (!target.mayReplace) {
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.path.c_str(), RENAME_NOREPLACE) ==
            0)
            return Committed::yes;
        if (errno == EEXIST)
            return Committed::taken;
        // A file system that cannot rename without replacing: look first.
        std::error_code error;
        if (errno != EINVAL)
            return Committed::failed;
        if (fs::exists(fs::symlink_status(target.path, error)))
            return Committed::taken;
    }
    std::error_code error;
    fs::rename(temp, target.path, error);
    return error ? Committed::failed : Committed::yes;
#endif
}

bool writeAll(const std::vector<FileToWrite>& wanted,
              const std::function<bool(const std::vector<std::ostream*>&)>& write,
              bool flushReplaced, std::vector<std::string>& leftOut) {
    std::vector<Target> targets;
    for (const FileToWrite& file : wanted) {
        Target& target = targets.emplace_back();
        target.path = utf8Path(file.path);
        target.mayReplace = file.mayReplace;
    }
    bool ok = true;
    for (Target& target : targets)
        ok = ok && prepare(target, flushReplaced);
    if (ok) {
        std::vector<FileBuffer> files(targets.size());
        Discard discard;
        std::vector<std::unique_ptr<std::ostream>> streams;
        std::vector<std::ostream*> pointers;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (targets[i].leftOut) {
                streams.push_back(std::make_unique<std::ostream>(&discard));
            } else {
                ok = ok && open(files[i], targets[i]);
                streams.push_back(std::make_unique<std::ostream>(&files[i]));
            }
            pointers.push_back(streams.back().get());
        }
        try {
            ok = ok && write(pointers);
        } catch (...) {
            // Whatever the writer threw, no temporary file is left behind.
            for (std::size_t i = 0; i < targets.size(); ++i) {
                close(files[i]);
                targets[i].temp.remove();
            }
            throw;
        }
        // All are closed whatever happened, and all must close cleanly.
        for (std::size_t i = 0; i < targets.size(); ++i)
            ok = (targets[i].leftOut || close(files[i])) && !streams[i]->fail() && ok;
    }
    // A file that replaces another is on the disk before its rename, so that
    // a power cut leaves the old file or the whole new one, never an empty one.
    // A new file replaces nothing that could be lost.
    for (const Target& target : targets)
        ok = ok && (!target.replaces || flush(target.temp.path(), false));
    std::vector<LiveTemp*> temps;
    for (Target& target : targets)
        if (!target.temp.empty())
            temps.push_back(&target.temp);
    ok = ok && commitTemps(temps, [&] {
             for (std::size_t i = targets.size(); i-- > 0;) {
                 const Committed committed = commit(targets[i]);
                 if (committed == Committed::failed)
                     return false;
                 if (committed == Committed::taken) {
                     // Not remove(): the handler's slot is taken while committing.
                     std::error_code error;
                     fs::remove(targets[i].temp.path(), error);
                     targets[i].leftOut = true;
                 }
             }
             return true;
         });
    if (!ok) {
        for (Target& target : targets)
            target.temp.remove();
        return false;
    }
    // And the renames themselves, once per folder. Should that fail, the new
    // files are in place but may not survive a power cut: reported as a failure.
    std::vector<fs::path> folders;
    for (const Target& target : targets) {
        const fs::path folder = target.path.has_parent_path() ? target.path.parent_path() : ".";
        if (target.replaces && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    for (const fs::path& folder : folders)
        ok = flush(folder, true) && ok;
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (targets[i].leftOut)
            leftOut.push_back(wanted[i].path);
    return ok;
}

} // namespace

bool replaceFiles(const std::vector<std::string>& paths,
                  const std::function<bool(const std::vector<std::ostream*>&)>& write,
                  bool flushReplaced) {
    std::vector<FileToWrite> files;
    for (const std::string& path : paths)
        files.push_back({path, true});
    std::vector<std::string> leftOut;
    return writeAll(files, write, flushReplaced, leftOut);
}

bool writeFiles(const std::vector<FileToWrite>& files,
                const std::function<bool(const std::vector<std::ostream*>&)>& write,
                std::vector<std::string>& leftOut) {
    return writeAll(files, write, true, leftOut);
}

bool createFile(const std::string& path, const std::function<bool(std::ostream&)>& write) {
    std::vector<std::string> leftOut;
    return writeAll(
               {{path, false}},
               [&](const std::vector<std::ostream*>& streams) { return write(*streams[0]); }, false,
               leftOut) &&
           leftOut.empty();
}

} // namespace ulv
