// Windows names devices, not files, with NUL, CON, PRN, AUX, COM1-9, LPT1-9,
// CONIN$ and CONOUT$, also with an extension ("nul.obj") or in a folder
// ("sub\con.txt"). NUL is read and written as /dev/null is elsewhere; every
// other device is refused, since reading the console or a port may wait for
// ever and a printer is no place for a model.
#pragma once

#include <filesystem>
#include <string>

namespace ulv {

// The device `path` names, upper case ("NUL", "COM1", ...), as Windows itself
// resolves the name; empty for a file, and always empty on other systems.
std::string windowsDevice(const std::filesystem::path& path);

// Whether a file name (UTF-8, no folder) is one that every Windows takes for
// a device: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, CONIN$ or CONOUT$, in
// any case, with or without an extension. On every system: a file of that
// name made here is no file on Windows, where the game runs.
bool isWindowsDeviceName(const std::string& fileName);

} // namespace ulv
