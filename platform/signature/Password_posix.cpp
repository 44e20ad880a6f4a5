/*
 * Reads one line from the controlling terminal with echo off, so a redirected standard input or
 * output does not matter, then puts the saved settings back.
 */
#include "platform/signature/Password.h"

#include "platform/signature/Signature.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

std::string AskPassword(const std::string& prompt)
{
    const int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (terminal < 0)
        throw ESignatureError("No terminal to ask for the key's password; set KALMOOR_PUBLISH_PASSWORD");
    termios saved{};
    const bool isTerminal = tcgetattr(terminal, &saved) == 0;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input typed before the prompt, which would otherwise become part of
    // the password.
    if (isTerminal)
        tcsetattr(terminal, TCSAFLUSH, &quiet);
    (void)!write(terminal, prompt.data(), prompt.size());
    std::string password;
    char c = 0;
    // End of input or a read error ends the line as a newline does, keeping what has arrived.
    while (read(terminal, &c, 1) == 1 && c != '\n')
        password += c;
    if (isTerminal)
        tcsetattr(terminal, TCSAFLUSH, &saved);
    (void)!write(terminal, "\n", 1);
    close(terminal);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return password;
}

} // namespace platform
