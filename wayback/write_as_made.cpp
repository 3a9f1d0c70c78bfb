#include "wayback/write_as_made.h"

#include <algorithm>
#include <thread>

#include "platform/ordered_jobs.h"

namespace ulv {

bool writeAsMade(const GltfScene& scene, Model& model, const std::vector<WaitingSection>& waiting,
                 ModelSink& sink) {
    // A few slots: each holds the arrays of one section made and not yet
    // written, and its memory serves the sections after it.
    constexpr std::size_t slots = 8;
    std::vector<MeshSection> made(slots);
    // More workers than slots would only wait.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, unsigned{slots});
    OrderedJobs jobs(waiting.size(), slots, workers, [&](std::size_t job, std::size_t slot) {
        makeArrays(scene, waiting[job].arrays, made[slot]);
    });
    if (!sink.header(model))
        return false;
    std::size_t next = 0;
    for (std::size_t m = 0; m < model.meshes.size(); ++m) {
        Mesh& mesh = model.meshes[m];
        if (!sink.mesh(mesh))
            return false;
        for (std::size_t k = 0; k < mesh.sections.size(); ++k) {
            MeshSection& s = mesh.sections[k];
            if (next < waiting.size() && waiting[next].mesh == m && waiting[next].section == k) {
                MeshSection& arrays = made[jobs.take(next)];
                swapArrays(s, arrays);
                const bool ok = sink.section(s);
                swapArrays(s, arrays);
                jobs.release(next++);
                if (!ok)
                    return false;
                continue;
            }
            if (!sink.section(s))
                return false;
            s = headerOf(s); // its memory for what follows
        }
    }
    return true;
}

} // namespace ulv
