#include "batch/convert_all.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "batch/progress.h"
#include "convert/convert_model.h"
#include "convert/copy_textures.h"
#include "platform/interrupt.h"
#include "platform/threads.h"
#include "platform/utf8_path.h"
#include "texture/find.h"

namespace ulv {
namespace {

namespace fs = std::filesystem;

enum : std::uint8_t { pending, converted, failed, givenUp };

enum class Outcome { converted, failed, interrupted };

ConvertOptions convertOptions(const BatchOptions& options, TextureCopies* copies) {
    ConvertOptions convert;
    convert.textureFolders = options.textureFolders;
    convert.missingApart = true;
    convert.copies = options.copyTextures ? copies : nullptr;
    convert.makeFolder = options.outputFolder.has_value();
    convert.leaveTextures = options.leaveTextures;
    return convert;
}

// Model files made from glTF write textures back where the game keeps them,
// which several models may share. Those that would write one file with
// different bytes are found first, and write nothing; those that would
// write the same take turns in their order, so the first writes it and the
// others find it written.
struct SharedTextures {
    std::vector<std::string> conflicts;          // per model: its line, when it is in one
    std::vector<std::vector<std::size_t>> after; // per model: the models it waits for
};

SharedTextures sharedTextures(const BatchList& list, const BatchOptions& options) {
    const std::size_t count = list.models.size();
    std::vector<std::vector<TextureClaim>> claims(count);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; !interrupted() && (i = next++) < count;) {
            const BatchModel& model = list.models[i];
            if (isUnreadableFolder(model) || model.collidesWith != noModel)
                continue;
            const fs::path output = outputFor(list, model, options.outputFolder, options.extension);
            claims[i] = texturesPlanned(utf8Text(list.pathOf(model)), utf8Text(output),
                                        convertOptions(options, nullptr));
        }
    };
    std::vector<std::thread> workers;
    for (unsigned k = 1; k < std::min<std::size_t>(std::max(1u, options.jobs), count); ++k)
        if (std::thread worker = startThread(work); worker.joinable())
            workers.push_back(std::move(worker));
    work();
    for (std::thread& worker : workers)
        worker.join();

    struct Claimed {
        std::uint64_t digest;
        std::size_t first;     // the first model to claim it
        std::size_t last;      // the last so far
        std::size_t other = 0; // the first whose bytes differ from the first's
        bool differs = false;
    };
    std::map<std::string, Claimed> byKey;
    SharedTextures shared{std::vector<std::string>(count),
                          std::vector<std::vector<std::size_t>>(count)};
    for (std::size_t i = 0; i < count; ++i)
        for (const TextureClaim& claim : claims[i]) {
            const auto [at, first] = byKey.emplace(claim.key, Claimed{claim.digest, i, i});
            Claimed& c = at->second;
            if (first)
                continue;
            if (c.digest != claim.digest && !c.differs) {
                c.differs = true;
                c.other = i;
            }
            shared.after[i].push_back(c.last);
            c.last = i;
        }
    for (std::size_t i = 0; i < count; ++i)
        for (const TextureClaim& claim : claims[i]) {
            const Claimed& c = byKey.at(claim.key);
            if (!c.differs || !shared.conflicts[i].empty())
                continue;
            const std::size_t other = c.first == i ? c.other : c.first;
            shared.conflicts[i] = "Texture " + printable(claim.name) +
                                  " is painted differently by " + list.nameOf(list.models[other]) +
                                  ": nothing written";
        }
    return shared;
}

// The picture of a model beside its output, for a gallery: its notes and
// textures found nowhere added to the output's, unless said already.
void addPicture(const std::string& input, const fs::path& picture, const ConvertOptions& convert,
                Conversion& result) {
    Conversion drawn = convertModel(input, utf8Text(picture), nullptr, convert);
    result.interrupted = drawn.interrupted;
    for (std::string& note : drawn.notes)
        if (std::find(result.notes.begin(), result.notes.end(), note) == result.notes.end())
            result.notes.push_back(std::move(note));
    std::vector<std::string>& missing = result.missingTextures;
    for (std::string& name : drawn.missingTextures)
        if (std::find(missing.begin(), missing.end(), name) == missing.end())
            missing.push_back(std::move(name));
    result.counts = drawn.counts;
    result.failure = std::move(drawn.failure);
}

// Converts one model; `text` gets what is to be printed about it, `report`
// what became of it.
Outcome convertOne(const BatchList& list, std::size_t index, const BatchOptions& options,
                   TextureCopies& copies, const std::string& conflict, std::string& text,
                   ModelReport& report) {
    const BatchModel& model = list.models[index];
    const std::string name = list.nameOf(model);
    if (options.verbose)
        text = name + ":\n";
    const auto fail = [&](const std::string& message) {
        text += name + ": " + message + "\n";
        report.failure = message;
        return Outcome::failed;
    };
    if (isUnreadableFolder(model))
        return fail("Unable to read the folder");
    if (model.collidesWith != noModel)
        return fail("Same output as " + list.nameOf(list.models[model.collidesWith]));
    if (!conflict.empty())
        return fail(conflict);
    const fs::path output = outputFor(list, model, options.outputFolder, options.extension);
    const ConvertOptions convert = convertOptions(options, &copies);
    std::ostringstream dump;
    const std::string input = utf8Text(list.pathOf(model));
    Conversion result =
        convertModel(input, utf8Text(output), options.verbose ? &dump : nullptr, convert);
    if (result.failure.empty() && options.pictures)
        addPicture(input, outputFor(list, model, options.outputFolder, ".png"),
                   convertOptions(options, nullptr), result);
    if (result.interrupted)
        return Outcome::interrupted;
    text += dump.str();
    for (const std::string& note : result.notes)
        text += name + ": " + note + "\n";
    report.notes = std::move(result.notes);
    report.missingTextures = std::move(result.missingTextures);
    report.counts = result.counts;
    if (!result.failure.empty())
        return fail(result.failure);
    report.converted = true;
    return Outcome::converted;
}

struct Shared {
    std::mutex mutex;
    std::condition_variable finished;
    std::condition_variable anyDone; // for models waiting for others
    std::vector<std::uint8_t> state;
    // What is to be printed about models finished but not yet reported.
    std::unordered_map<std::size_t, std::string> texts;
    std::uintmax_t bytesDone = 0;
    std::atomic<std::size_t> next{0};
    // Textures found nowhere, with the number of models that wanted each.
    std::map<std::string, std::size_t> missing;
    TextureCopies copies;
    SharedTextures textures; // per model, or none at all
    std::vector<ModelReport>* reports = nullptr;
};

void work(const BatchList& list, const BatchOptions& options, Shared& shared) {
    const std::deque<BatchModel>& models = list.models;
    // No model is started once an interrupt has come.
    for (std::size_t i; !interrupted() && (i = shared.next++) < models.size();) {
        std::string text;
        ModelReport report;
        Outcome outcome = Outcome::failed;
        std::uintmax_t size = 0;
        if (options.progress && !isUnreadableFolder(models[i])) {
            std::error_code error;
            size = fs::file_size(list.pathOf(models[i]), error);
            if (error)
                size = 0;
        }
        const bool sharing = !shared.textures.conflicts.empty();
        if (sharing && !shared.textures.after[i].empty()) {
            std::unique_lock<std::mutex> lock(shared.mutex);
            // Earlier models only, taken before this one: no cycle. An
            // interrupt wakes no one: looked for now and then.
            const auto ready = [&] {
                return interrupted() ||
                       std::all_of(shared.textures.after[i].begin(), shared.textures.after[i].end(),
                                   [&](std::size_t j) { return shared.state[j] != pending; });
            };
            while (!shared.anyDone.wait_for(lock, std::chrono::milliseconds(100), ready)) {
            }
        }
        try {
            static const std::string none;
            outcome = convertOne(list, i, options, shared.copies,
                                 sharing ? shared.textures.conflicts[i] : none, text, report);
        } catch (const std::bad_alloc&) {
            report = {};
            report.failure = "Not enough memory to read the model";
            text = list.nameOf(models[i]) + ": " + report.failure + "\n";
        }
        const std::lock_guard<std::mutex> lock(shared.mutex);
        shared.state[i] = outcome == Outcome::converted ? converted
                          : outcome == Outcome::failed  ? failed
                                                        : givenUp;
        if (!text.empty() && outcome != Outcome::interrupted)
            shared.texts.emplace(i, std::move(text));
        for (const std::string& name : report.missingTextures)
            ++shared.missing[name];
        if (shared.reports && outcome != Outcome::interrupted)
            (*shared.reports)[i] = std::move(report);
        shared.bytesDone += size;
        shared.finished.notify_one();
        shared.anyDone.notify_all();
    }
}

} // namespace

BatchCounts convertAll(const BatchList& list, const BatchOptions& options, std::ostream& out,
                       std::vector<ModelReport>* reports) {
    const std::deque<BatchModel>& models = list.models;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Shared shared;
    shared.state.assign(models.size(), pending);
    if (reports) {
        reports->assign(models.size(), {});
        shared.reports = reports;
    }
    if (options.extension == ".mod" && !options.leaveTextures)
        shared.textures = sharedTextures(list, options);

    const std::size_t count = std::min<std::size_t>(std::max(1u, options.jobs), models.size());
    std::vector<std::thread> workers;
    workers.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        std::thread worker = startThread([&] { work(list, options, shared); });
        if (!worker.joinable())
            break; // the threads that did start share the work
        workers.push_back(std::move(worker));
    }
    if (workers.empty())
        work(list, options, shared);

    // This thread reports, in order, each model once it and all before it
    // are done, and redraws the progress line in between.
    BatchCounts counts;
    ProgressLine progress;
    constexpr auto redraw = std::chrono::milliseconds(100);
    Clock::time_point drawn = start - redraw;
    std::string text;
    const auto show = [&](std::size_t done, std::uintmax_t bytesDone, Clock::duration elapsed) {
        progress.show(progressText(done, models.size(), bytesDone, elapsed,
                                   list.nameOf(models[done]), ProgressLine::columns()));
    };
    if (options.progress && !models.empty())
        show(0, 0, {});
    std::size_t reported = 0;
    // Takes what is to be printed about the models done from `reported` on:
    // up to the first not done, or after an interrupt all that are done.
    const auto take = [&](bool all) {
        text.clear();
        for (; reported < models.size(); ++reported) {
            const std::uint8_t state = shared.state[reported];
            if (state == pending || state == givenUp) {
                if (!all)
                    break;
                continue;
            }
            ++(state == converted ? counts.converted : counts.failed);
            const auto found = shared.texts.find(reported);
            if (found != shared.texts.end()) {
                text += found->second;
                shared.texts.erase(found);
            }
        }
    };
    const auto print = [&] {
        if (text.empty())
            return;
        if (options.progress)
            progress.clear();
        out << text << std::flush;
    };
    std::unique_lock<std::mutex> lock(shared.mutex);
    while (reported < models.size() && !interrupted()) {
        shared.finished.wait_for(
            lock, redraw, [&] { return shared.state[reported] != pending || interrupted(); });
        take(false);
        const std::uintmax_t bytesDone = shared.bytesDone;
        lock.unlock();
        print();
        const Clock::time_point now = Clock::now();
        if (options.progress && reported < models.size() &&
            (now - drawn >= redraw || !text.empty())) {
            show(reported, bytesDone, now - start);
            drawn = now;
        }
        lock.lock();
    }
    lock.unlock();
    for (std::thread& worker : workers)
        worker.join();
    // Interrupted: whatever finished is reported, in order, before giving up.
    take(true);
    print();
    progress.clear();
    for (const auto& [name, wanting] : shared.missing)
        out << "Texture " << name << " not found: wanted by " << wanting
            << (wanting == 1 ? " model" : " models") << "\n";
    out << std::flush;
    return counts;
}

} // namespace ulv
