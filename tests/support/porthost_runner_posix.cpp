#include <sys/wait.h>

#include <cstdio>

#include "support/harness.h"
#include "support/porthost_runner.h"
#include "support/shell_word.h"
#include "support/under_qemu.h"

namespace harness {

PorthostRun RunPorthost(const std::string &options, const std::string &calls,
                        const std::string &environment) {
    const std::string command = environment + " " + EmulatorPrefix() +
                                ShellWord(KELVAX_PORTHOST_PATH) + " " + options + " " +
                                ShellWord(ModulePath()) + " " + calls + " 2>&1";
    PorthostRun run{{}, -1};
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[512];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace harness
