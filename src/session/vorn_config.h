// Build-time connection settings (see the VORN_* cache variables), implemented by the
// source that src/session/config.cmake generates.
#pragma once

#include <string>

namespace vorn_config {
std::string directoryHost();
int directoryPort();
std::string companyHost();
std::string dbUser();
std::string dbPassword(); // de-obfuscated on each call; never stored in plain text in the binary
// The certificate authority (PEM) pinned for the directory connection; empty unless the
// build sets VORN_DIRECTORY_CA.
std::string directoryCa();
// Seconds a statement may go without answer before it is cancelled (VORN_ANSWER_TIMEOUT).
int answerTimeout();
} // namespace vorn_config
