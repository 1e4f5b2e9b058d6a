#include "ShellLaunch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <vector>

extern char** environ;

namespace panoply::platform {

namespace {
// The Windows command-line rule read back: blanks separate, quotes group, 2n backslashes before
// a quote give n and the quote groups, 2n+1 give n and a literal quote.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false, any = false;
    // Backslashes are counted, not copied, until the next character shows whether a quote follows.
    // Three before a quote give 3 / 2 = 1 backslash, and the odd one makes the quote literal.
    size_t backslashes = 0;
    for (const char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            current.append(backslashes / 2, '\\');
            if (backslashes % 2)
                current += '"';
            else
                quoted = !quoted;
            backslashes = 0;
            // Marks an argument as begun even without characters, so a bare pair of quotes yields
            // an empty argument.
            any = true;
            continue;
        }
        current.append(backslashes, '\\');
        backslashes = 0;
        if ((c == ' ' || c == '\t') && !quoted) {
            if (any || !current.empty())
                out.push_back(current);
            current.clear();
            any = false;
            continue;
        }
        current += c;
        any = true;
    }
    current.append(backslashes, '\\');
    if (any || !current.empty())
        out.push_back(current);
    return out;
}
} // namespace

bool shellOpen(const std::filesystem::path& program, const std::string& arguments) {
    std::vector<std::string> args = split(arguments);
    args.insert(args.begin(), program.string());
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
}

bool startInstallerWithWayBack(const std::filesystem::path&, const std::string&, const WayBack&) {
    return false; // Linux installs through its package helper and the restart service
}

} // namespace panoply::platform
