#include <framework/plugins/window_state.h>
