#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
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
// is empty and standard error is discarded. The program is killed once it runs past `timeLimit`
// (a crafted file can keep a decoder busy for ever). Gives nothing when the program cannot be
// started, runs past its time or does not end normally. The child's environment lacks the cloud's
// signing key and address.
std::optional<ProcessResult> runProgram(const std::vector<std::string>& arguments,
                                        std::size_t outputCap = 64u << 20,
                                        const std::string& standardInput = {},
                                        std::chrono::milliseconds timeLimit = std::chrono::seconds(60));

// What a child program whose output was streamed left behind.
struct StreamedProcess {
    int exitCode = -1;
    std::string errorOutput;  // standard error, up to the cap given to streamProgram
    bool stopped = false;     // the output handler asked to stop, and the program was killed
};

// Runs a program as runProgram does (time limit included), but hands its standard output to `onOutput` piece by piece
// as it arrives, so a consumer can work while the program still runs; `onOutput` returning false
// kills the program. Standard error is kept up to `errorCap` bytes (the rest is read and
// dropped, so the program never blocks on it). Gives nothing when the program cannot be
// started, or ends abnormally without having been stopped.
std::optional<StreamedProcess> streamProgram(const std::vector<std::string>& arguments,
                                             const std::function<bool(const char* data, std::size_t size)>& onOutput,
                                             std::size_t errorCap,
                                             std::chrono::milliseconds timeLimit = std::chrono::minutes(10));

// The form every path takes on an ffmpeg command line: an absolute path behind "file:", so a
// name that looks like a protocol or an option is still read as a plain local file.
std::string ffmpegInput(const std::string& absolutePath);

}  // namespace mirevo::engine
