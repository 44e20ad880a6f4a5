#pragma once
#include <string>

namespace platform {

// Finishes in baseDir what earlier updates left: every staging folder no
// running updater holds. One whose journal has no commit mark (a kill, a crash
// or a power cut during the renames) is undone from its journal; then the
// folder is removed, whether it was still staging, undone, or committed (its
// removal cut short, or kept after Extract could not undo a failure). A
// journal that names anything an installation would not write is not obeyed:
// its folder is left as it is, and recovery never acts outside baseDir on
// its word. Last, the archive, a download cut short, unless a running updater
// holds it: it goes into the part folder (see TPartFolder) when a note there,
// at most three days old, tells what it is, and is removed otherwise, as is a
// part folder without such a note or without the bytes it notes. Raises
// EInstallError when baseDir cannot be opened, and, once every folder has been
// dealt with, when any was kept: one whose undo or removal could not be
// completed (tried again next time) or whose journal was not trusted, or when
// the archive could not be moved into the part folder; the message names each.
void RecoverInterruptedUpdates(const std::string& baseDir, const std::string& archive);

// Whether this program may create files in baseDir, found out by making an
// empty staging folder there and removing it again (one a kill leaves behind,
// the next start's recovery removes): 0, or the system's error code.
int TryWriting(const std::string& baseDir);

} // namespace platform
