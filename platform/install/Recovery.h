#pragma once
#include <string>

namespace platform {

// Finishes in baseDir what earlier updates left: every staging folder no
// running updater holds. One whose journal has no commit mark (a kill, a crash
// or a power cut during the renames) is undone from its journal; then the
// folder is removed, whether it was still staging, undone, or committed (its
// removal cut short, or kept after Extract could not undo a failure). Last,
// the archive, a download cut short, unless a running updater holds it.
// Raises EZipError when baseDir cannot be opened, or when an undo or a removal
// cannot be completed: the message then names the staging folder, which is
// kept and tried again next time.
void RecoverInterruptedUpdates(const std::string& baseDir, const std::string& archive);

} // namespace platform
