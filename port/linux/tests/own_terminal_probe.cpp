// OPENCOM, in a program run on a terminal, on each path given and then on the terminal's own name.
// It prints what became of each and of the terminal's settings, for the tests to compare whole:
//   terminal <the terminal's name>
//   <path> <1 opened, 0 refused>     (a line for each path, the terminal's own name last)
//   settings unchanged               (or: settings changed)
// It exits with 2 when its standard input is no terminal.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "serial_device.h"

namespace {

bool SameSettings(const termios &before, const termios &after) {
    return before.c_iflag == after.c_iflag && before.c_oflag == after.c_oflag &&
           before.c_cflag == after.c_cflag && before.c_lflag == after.c_lflag &&
           std::equal(std::begin(before.c_cc), std::end(before.c_cc), std::begin(after.c_cc)) &&
           cfgetispeed(&before) == cfgetispeed(&after) &&
           cfgetospeed(&before) == cfgetospeed(&after);
}

} // namespace

int main(int argc, char **argv) {
    const char *terminal = ::ttyname(STDIN_FILENO);
    termios before{};
    if (terminal == nullptr || ::tcgetattr(STDIN_FILENO, &before) != 0) {
        std::fputs("no terminal\n", stdout);
        return 2;
    }
    std::vector<std::string> paths(argv + 1, argv + argc);
    paths.emplace_back(terminal);
    std::string report = "terminal " + std::string(terminal) + "\n";
    for (const std::string &path : paths) {
        const std::unique_ptr<port::SerialDevice> device = port::MakeTermiosSerial();
        const bool opened = device->Open((path + ":9600,N,8,1").c_str());
        device->Close();
        report += path + (opened ? " 1\n" : " 0\n");
    }
    termios after{};
    const bool unchanged = ::tcgetattr(STDIN_FILENO, &after) == 0 && SameSettings(before, after);
    report += unchanged ? "settings unchanged\n" : "settings changed\n";
    std::fputs(report.c_str(), stdout);
    return 0;
}
