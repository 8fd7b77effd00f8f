// Reading the thread team's environment variables.
#include "team_env.h"
