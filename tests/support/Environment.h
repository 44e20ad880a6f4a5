#pragma once
#include <string>

// Sets or removes a variable of this process's environment, which the
// program's own code and every program it starts then see.
void SetVariable(const std::string& name, const std::string& value);
void RemoveVariable(const std::string& name);

// Whether this Windows program runs under wine, whose TLS falls short of
// Windows' in ways the tests name where they skip.
bool UnderWine();

// Whether this process holds the file at `path` open, for tests that must see
// an event dispatched while a file is read.
bool HeldOpen(const std::string& path);

// The name a test's https site is reached by, and the subjectAltName that
// names it in the site's certificate. Given a CA file, curl on Windows checks
// the name itself, against a certificate's DNS names only: there the site is
// "localhost". Elsewhere it is the address, so that the tests check addresses.
std::string HttpsHost();
std::string HttpsHostAltName();
