// Replacing output files safely: every file is written beside its target
// under a temporary name, and all are renamed into place only when every one
// is complete, so a failure leaves whatever was there before.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace ulv {

// Writes the files at `paths` (UTF-8) through `write`, which gets one stream
// per path, in order, and says whether it succeeded. The files are renamed
// into place from the last to the first, so the first, which names the
// others, is never in place without them. A file that replaces another is
// put on the disk before its rename unless `flushReplaced` is false (which
// only a measurement of what the flush costs wants). False when anything
// failed.
bool replaceFiles(const std::vector<std::string>& paths,
                  const std::function<bool(const std::vector<std::ostream*>&)>& write,
                  bool flushReplaced = true);

// One of several files written together: where (UTF-8), and whether it may
// replace a file there. One that may not is only ever created.
struct FileToWrite {
    std::string path;
    bool mayReplace = true;
};

// replaceFiles() for files of both kinds. A file that may not replace one
// already there (or there by the time of its rename, made meanwhile) is
// left out and its path added to `leftOut`; the others are still written.
// `write` gets a stream for it all the same, which takes what it is given.
bool writeFiles(const std::vector<FileToWrite>& files,
                const std::function<bool(const std::vector<std::ostream*>&)>& write,
                std::vector<std::string>& leftOut);

// Writes a new file at `path` (UTF-8) through `write`, as replaceFiles does,
// but never over anything that is there: false when something is, or
// when writing failed.
bool createFile(const std::string& path, const std::function<bool(std::ostream&)>& write);

} // namespace ulv
