// ulvtool: converts a .MOD model file to a Wavefront OBJ file and its MTL
// library, or to glTF 2.0 when the output's name ends in .glb or .gltf.
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/help.h"
#include "convert/convert_model.h"
#include "convert/textures.h"
#include "model/model.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/huge_pages.h"
#include "platform/interrupt.h"
#include "platform/utf8_path.h"
#include "texture/find.h"

namespace {

void say(const char* message) { std::cout << message << std::endl; }

} // namespace

namespace ulv {

void printUsage() {
    std::cout << "ULVTOOL Convertor v" << 0 << "." << 1 << std::endl;
    say("Usage:");
    say("   ulvtool filename [output filename]");
    say("where [filename] is a valid Ulvane model file");
}

} // namespace ulv

namespace {

// The arguments after the program's name, as UTF-8 text.
int convert(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        ulv::printUsage();
        return 0;
    }
    // Every argument is a path; these three only when nothing has that name.
    if (const std::string& only = arguments[0];
        arguments.size() == 1 && (only == "--help" || only == "-h" || only == "--version") &&
        !ulv::existsAt(ulv::utf8Path(only))) {
        std::cout << (only == "--version" ? ulv::toolVersion() + "\n" : ulv::toolHelp())
                  << std::flush;
        return 0;
    }
    std::vector<std::string> paths;
    for (const std::string& argument : arguments) {
        if (argument == "-v")
            ulv::verbose = true;
        else
            paths.push_back(argument);
    }
    if (paths.empty()) {
        say("Must specify an input file");
        return 1;
    }
    const std::string& inputPath = paths.front();
    const std::string outputPath = paths.size() > 1 ? paths.back() : "default.obj";
    // More than two paths is most often a shell pattern (ulvtool *.MOD): the
    // last of its files would be replaced by the first one's model.
    if (paths.size() > 2) {
        std::error_code error;
        const std::filesystem::path output = ulv::utf8Path(outputPath);
        if (ulv::existsAt(output) || std::filesystem::is_symlink(output, error)) {
            say(("More than two files given, and " + ulv::printable(outputPath) +
                 " exists: nothing written. The first file is read and the last written; "
                 "ulvbatch converts many models at once")
                    .c_str());
            return 1;
        }
        std::string ignored;
        for (std::size_t i = 1; i + 1 < paths.size(); ++i)
            ignored += (i > 1 ? ", " : "") + ulv::printable(paths[i]);
        say(("Ignored: " + ignored + " (the first file is read and the last written)").c_str());
    }

    ulv::ConvertOptions options;
    options.textureFolders = ulv::splitFolderList(ulv::environmentText("ULVTOOL_TEXTURES"));
    // Set to anything but 0: a model file made from glTF writes no texture.
    const std::string leave = ulv::environmentText("ULVTOOL_LEAVE_TEXTURES");
    options.leaveTextures = !leave.empty() && leave != "0";
    const ulv::Conversion result =
        ulv::convertModel(inputPath, outputPath, ulv::verbose ? &std::cout : nullptr, options);
    // Cut short: nothing to say, as for a program that the signal ended.
    if (result.interrupted)
        return ulv::interruptedStatus;
    for (const std::string& note : result.notes)
        say(note.c_str());
    if (!result.failure.empty()) {
        say(result.failure.c_str());
        return 1;
    }
    return 0;
}

} // namespace

#ifdef _WIN32
// The wide arguments: the narrow ones are in the ANSI code page, which cannot
// hold every file name.
int wmain(int argc, wchar_t** argv) {
    ulv::catchInterrupts(ulv::OnInterrupt::end);
    return convert(ulv::utf8Arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
    // Past a file size limit a write must fail and be reported like a full
    // disk, not kill the tool and leave its temporary files behind.
    std::signal(SIGXFSZ, SIG_IGN);
    ulv::catchInterrupts(ulv::OnInterrupt::end);
    ulv::useHugePagesForTheHeap();
    return convert(ulv::utf8Arguments(argc, argv));
}
#endif
