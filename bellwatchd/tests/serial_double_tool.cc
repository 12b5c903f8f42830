// Drives the serial-driver double from a shell script (the showcases):
//   serial_double_tool DIR DEVICE init       make the state in DIR, device present
//   serial_double_tool DIR DEVICE env        print the environment that loads the double
//   serial_double_tool DIR DEVICE ring|carrier|cts|dsr|vanish|reappear
//   serial_double_tool DIR DEVICE wait-fails|wait-works   the port's wait fails at once, or works again
//   serial_double_tool DIR DEVICE wait       wait until a program waits on the device
#include <cstdio>
#include <string>

#include "serial_double_ctl.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: serial_double_tool DIR DEVICE init|env|ring|carrier|cts|dsr|vanish|reappear|wait|wait-fails|wait-works\n");
        return 2;
    }
    std::string what = argv[3];
    try {
        SerialDouble modem(argv[1], argv[2], what != "init");
        static const struct {
            const char *name;
            void (SerialDouble::*change)();
        } changes[] = {{"ring", &SerialDouble::ring},      {"carrier", &SerialDouble::carrier_change},
                       {"cts", &SerialDouble::cts_change}, {"dsr", &SerialDouble::dsr_change},
                       {"vanish", &SerialDouble::vanish},  {"reappear", &SerialDouble::reappear}};
        if (what == "init")
            return 0;
        if (what == "wait")
            return modem.wait_for_waiter() ? 0 : 1;
        if (what == "wait-fails" || what == "wait-works") {
            modem.set_wait_fails(what == "wait-fails");
            return 0;
        }
        if (what == "env") {
            for (const std::string &line : modem.environment())
                printf("%s\n", line.c_str());
            return 0;
        }
        for (const auto &change : changes) {
            if (what == change.name) {
                (modem.*change.change)();
                return 0;
            }
        }
        fprintf(stderr, "serial_double_tool: unknown command %s\n", what.c_str());
        return 2;
    } catch (const std::exception &e) {
        fprintf(stderr, "serial_double_tool: %s\n", e.what());
        return 1;
    }
}
