// cfgnotice: a step of the editor's build. Shows which settings of config.h
// this build uses, leaves five seconds to stop the build with the interrupt
// key, then starts make. Its status is 0 whatever make does: the build's own
// messages tell the person building what went wrong.

#include "config.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

bool gtkeditor_in_use = false;

void print_settings()
{
#if USE_DEVEL_GTK
    std::fputs("Using development GTK 1.1.x \n", stdout);
#else
    std::fputs("Using stable GTK 1.0.x \n", stdout);
#endif
#if USE_GTKEDITOR
    std::fputs("Using the GtkEditor patch \n", stdout);
    // The target follows the line shown, so the two can never disagree.
    gtkeditor_in_use = true;
#else
    std::fputs("Not using the GtkEditor patch \n", stdout);
#endif
#if USE_NETWORK
    std::fputs("Network features turned ON\n", stdout);
#else
    std::fputs("Network features turned OFF\n", stdout);
#endif
#if GO_BACKGROUND
    std::fputs("Go to the background when started\n", stdout);
#else
    std::fputs("Do not go to the background when started\n", stdout);
#endif
}

} // namespace

int main()
{
    std::fputs("\n*** Here are the settings defined in config.h\n\n", stdout);
    print_settings();
    std::fputs("\n*** If you want to modify any of these, you can halt the compile process now by "
               "pressing CTRL+C and editing config.h yourself.\n\n",
               stdout);
    std::fflush(stdout);
    sleep(5);
    // make's own outcome is reported by make; the notice never fails the step.
    (void)!std::system(gtkeditor_in_use ? "make pendit-with-gtkeditor" : "make pendit");
    return 0;
}
