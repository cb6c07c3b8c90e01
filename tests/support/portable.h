// Small operating-system services the tests need, for Linux and for Windows (where the
// test programs run under Wine, next to the build machine's PostgreSQL servers).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace portable {

// Sets or removes a variable of this process's environment (what getenv and the C
// libraries of this process then see).
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

// A new, empty folder with a unique name under the temporary folder, the name starting
// with `prefix` (UTF-8). Throws std::runtime_error when it cannot be created.
std::filesystem::path makeTempDir(const std::string& prefix);

// This process's id.
long processId();

// Runs a program of the machine that hosts the tests with these arguments (argv[0] is the
// program's path), waits for it and returns its exit status; -1 when it could not run or
// did not exit normally. Under Wine that is a program of the Linux host: the paths in
// `argv` may be given in either form, Windows paths are translated.
int runHostProgram(const std::vector<std::string>& argv);

} // namespace portable
