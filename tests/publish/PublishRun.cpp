/*
 * Quotes the program and its arguments into one shell command, waits for it, and returns its raw
 * status with the lines of its standard output.
 */
#include "tests/publish/PublishRun.h"

#include "tests/support/ChildProcess.h"

#include <cstdlib>
#include <fstream>

TPublishRun RunPublish(const TScratchFolder& scratch, const std::vector<std::string>& arguments)
{
    std::string program = PUBLISH_PATH;
#ifdef _WIN32
    program = testsupport::WindowsPath(program);
#endif
    const std::string report = scratch.Path("report.txt");
    std::string command = "\"\"" + program + "\"";
    for (const std::string& argument : arguments)
        command += " \"" + argument + "\"";
    command += " > \"" + report + "\"\"";
#ifdef _WIN32
    const int status = std::system(command.c_str());
#else
    // The outermost quotes are for cmd, which strips them; here they would break the command, so
    // they are cut off.
    const int status = std::system(command.substr(1, command.size() - 2).c_str());
#endif
    TPublishRun run{status, {}};
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);)
        run.Lines.push_back(line);
    return run;
}
