#pragma once
#include <string>

namespace platform {

// Asks the terminal for a password without echoing it: the prompt goes to
// the terminal, the line typed is returned without its end. Raises
// ESignatureError when there is no terminal to ask.
std::string AskPassword(const std::string& prompt);

} // namespace platform
