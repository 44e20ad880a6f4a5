#pragma once
#include <exception>
#include <string>

// The line that follows "Download failed": what went wrong, in words a
// player can act on; the error's own message where no plainer words fit.
std::string DownloadFailureReason(const std::exception& error);
