#include "providers/shell_providers.h"

#include "platform/app_root.h"
