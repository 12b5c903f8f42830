#include "saver.h"

// Indexed by saver number; each line below belongs to the saver it names. The
// fire saver takes no arguments.
const saver_entry saver_table[SAVER_COUNT] = {
    stars_saver,  // SAVER_STARS
    morph_saver,  // SAVER_MORPH
    [](int, char **) { fire_saver(); },  // SAVER_FIRE
    fudge_saver,  // SAVER_FUDGE
};
