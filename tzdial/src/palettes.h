// The program's two colour palettes, exported from the executable under
// these names for the form-helper layer.
#pragma once

#include <newt.h>

#ifdef __cplusplus
extern "C" {
#endif
extern struct newtColors myColors_default;
extern struct newtColors myColors_good;
#ifdef __cplusplus
}
#endif
