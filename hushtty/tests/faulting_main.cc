// The locker as installed (set-user-ID, the settings of the environment
// ignored), with one thing added for the virtual-machine test: the real
// memory fault of fault_hook.h.
#include "fault_hook.h"
#include "session.h"

int main(int argc, char **argv)
{
    fault_when_asked();
    hushtty_main(argc, argv);
}
