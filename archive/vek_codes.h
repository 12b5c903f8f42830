/* The decoder's code assignment for writers of the format: the sort whose
 * order of equal widths decides which symbol receives which code, on arrays
 * of the caller's (safe on any thread, unlike sortrange on sort_freq and
 * sort_org). Sorts freq[left..right] in descending order and moves org's
 * entries with them, exactly as sortrange does. */
#ifndef VEK_CODES_H
#define VEK_CODES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void vek_sort_widths(uint8_t *freq, uint16_t *org, int left, int right);

#ifdef __cplusplus
}
#endif

#endif
