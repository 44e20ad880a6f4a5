#pragma once
#include "tests/support/Files.h"

#include <string>
#include <vector>

// kalmoor-publish run through the shell as a publisher runs it, its report
// kept in a file of the scratch folder.
struct TPublishRun {
    int Status = -1; // 0 for success
    std::vector<std::string> Lines;
};

TPublishRun RunPublish(const TScratchFolder& scratch, const std::vector<std::string>& arguments);
