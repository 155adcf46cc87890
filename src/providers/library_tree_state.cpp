#include "providers/library_tree_state.h"

#include "platform/app_root.h"
