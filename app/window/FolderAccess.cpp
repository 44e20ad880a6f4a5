#include "app/window/FolderAccess.h"

TFolderVerdict CheckGameFolder(const std::string& shownFolder, const TFolderAccess& access)
{
    const int error = access.TryWriting();
    // Any other failure (a full disk, say) is met by the run as it always was.
    if (!error || !access.IsAccessDenied(error))
        return TFolderVerdict::Go;
    if (!access.CanElevate) {
        access.Tell("Cannot update: the folder \"" + shownFolder + "\" is not writable.");
        return TFolderVerdict::Stop;
    }
    // Administrator's rights did not help: the first write reports why.
    if (access.IsElevated())
        return TFolderVerdict::Go;
    if (!access.Ask("Kalmoor is installed in a folder that only an administrator can change:\n\n" + shownFolder +
                    "\n\nUpdate as administrator?"))
        return TFolderVerdict::Go;
    switch (access.StartAsAdministrator()) {
    case platform::TElevatedStart::Started:
        return TFolderVerdict::Handed;
    case platform::TElevatedStart::Refused:
        access.Tell("The update was not started: it needs an administrator's consent. Nothing was changed.");
        return TFolderVerdict::Stop;
    case platform::TElevatedStart::Failed:
        break;
    }
    return TFolderVerdict::Go;
}
