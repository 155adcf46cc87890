#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mirevo::engine {

// What a finished child program left behind.
struct ProcessResult {
    int exitCode = -1;
    std::string output;  // standard output, up to the cap given to runProgram
    bool truncated = false;
};

// Runs a program found on the search path with an argument list, never through a shell, so no
// character of an argument (a file name from an upload, say) can change what runs. Standard input
// is empty and standard error is discarded. Gives nothing when the program cannot be started or
// does not end normally.
std::optional<ProcessResult> runProgram(const std::vector<std::string>& arguments,
                                        std::size_t outputCap = 64u << 20,
                                        const std::string& standardInput = {});

// The form every path takes on an ffmpeg command line: an absolute path behind "file:", so a
// name that looks like a protocol or an option is still read as a plain local file.
std::string ffmpegInput(const std::string& absolutePath);

}  // namespace mirevo::engine
