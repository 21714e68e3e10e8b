#include <framework/plugins/dialog.h>
